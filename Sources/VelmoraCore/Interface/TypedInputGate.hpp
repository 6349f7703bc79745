#pragma once

// What the user types into a remote tab, on its way to the shell. Keys and pastes wait here, in
// order, while the shell may not take them yet: while the tab's connection is made and while a line
// of the program's own is pending or runs, so that line never lands inside a command the user has
// begun. What waited then goes out as it was typed, not in one burst: up to and including the
// first line end, and the rest only once the shell has taken that line, so that keys meant for the
// command the line starts reach that command and not the line editor before it. A paste stays one
// paste, typed bracketed or not as the program reading it asks at the time it goes out. Display-free;
// its owner uses it on one thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora {

class TypedInputGate final {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;

    /// Keys that may wait at once; a paste beyond it is refused rather than held without bound.
    static constexpr std::size_t heldByteCap = 16u << 20;

    /// What goes to the shell in one write.
    struct Portion {
        Bytes bytes;
        /// It ends a line, or is a key the shell or its program acts on at once (interrupt, end of
        /// file, suspend, quit): what follows waits until the shell has taken it.
        bool endsLine = false;
    };

    /// From now on typed keys wait until `release` or `discard`.
    void hold();
    [[nodiscard]] bool isHolding() const { return holding_; }
    /// Keys typed now go straight to the shell: nothing holds them, nothing waits before them, and
    /// the shell has taken the last line let go of.
    [[nodiscard]] bool passesNow() const { return !holding_ && waiting_.empty() && !awaitsTake_; }
    /// Something waits to be let go of, or the last line let go of is not taken yet.
    [[nodiscard]] bool isReleasing() const { return !waiting_.empty() || awaitsTake_; }
    /// When the first key that waits now was typed; none while nothing waits.
    [[nodiscard]] std::optional<Clock::time_point> heldSince() const { return heldSince_; }

    /// Typed bytes, to wait while keys do not pass (`passesNow`). False when they would pass the cap
    /// and are refused.
    [[nodiscard]] bool keep(const Bytes& bytes, Clock::time_point now);
    /// A paste's text (line ends as Return), to wait the same way as one paste.
    [[nodiscard]] bool keepPaste(const Bytes& text, Clock::time_point now);
    /// Stops holding: what waited goes out by `nextPortion`.
    void release();
    /// Stops holding and forgets what waited: the shell it was meant for never came or is gone.
    void discard();
    /// While not holding, what goes to the shell now: what waited up to and including its first line
    /// end (all of it when there is none), once `lastLineTaken` says the shell took the line let go
    /// of before. `bracketedPaste`: the program reading now asked for pastes in bracketed-paste marks.
    /// Nothing while holding, while the last line is not taken, or when nothing waits.
    [[nodiscard]] std::optional<Portion> nextPortion(bool lastLineTaken, bool bracketedPaste);

private:
    struct Waiting {
        bool paste = false;
        Bytes bytes;
    };

    [[nodiscard]] bool wait(const Bytes& bytes, bool paste, Clock::time_point now);

    bool holding_ = false;
    std::deque<Waiting> waiting_;
    std::size_t waitingBytes_ = 0;
    std::optional<Clock::time_point> heldSince_;
    bool awaitsTake_ = false;
};

}  // namespace velmora
