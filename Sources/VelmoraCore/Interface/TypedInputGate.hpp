#pragma once

// What the user types into a remote tab, on its way to the shell. Keys wait here, in order, while
// the shell may not take them yet: while the tab's first connection is made and while the
// program's own line for the shell is pending, so that line never lands inside a command the user
// has begun. It also follows whether the user's line at the shell is empty, for lines the program
// types later. Display-free; its owner uses it on one thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

class TypedInputGate final {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;

    /// Keys that may wait at once; a paste beyond it is refused rather than held without bound.
    static constexpr std::size_t heldByteCap = 16u << 20;

    /// From now on typed keys wait until `release` or `discard`.
    void hold();
    [[nodiscard]] bool isHolding() const { return holding_; }
    /// When the first key that waits now was typed; none while nothing waits.
    [[nodiscard]] std::optional<Clock::time_point> heldSince() const { return heldSince_; }

    /// Typed keys: while holding they wait (true, nothing to pass on now; false when they would
    /// pass the cap and are refused). Otherwise they are to be passed on at once (`pass`).
    [[nodiscard]] bool keep(const Bytes& bytes, Clock::time_point now);
    /// Stops holding; answers the keys that waited, in order, to be passed on now.
    [[nodiscard]] Bytes release();
    /// Stops holding and forgets the keys that waited: the shell they were meant for never came.
    void discard();

    /// Keys reaching the shell: they decide whether the user's line is empty.
    void pass(const Bytes& bytes);
    /// A new shell starts on an empty line.
    void startLine();
    /// No key reached the shell since the line was last ended (Return, a line feed or Ctrl+C).
    [[nodiscard]] bool lineIsEmpty() const { return lineIsEmpty_; }

private:
    bool holding_ = false;
    Bytes held_;
    std::optional<Clock::time_point> heldSince_;
    bool lineIsEmpty_ = true;
};

}  // namespace velmora
