#pragma once

// The output of a terminal channel on its way to the view: a byte queue with a bound. The
// channel's reader waits while the view is `capacity` bytes behind, so a program writing faster
// than the view can show waits on its pseudo-terminal (local) or the SSH window (remote) instead of
// filling memory; nothing is dropped and the order stays. Typing is a separate path and never
// waits here, so Ctrl+C reaches the program while its output is held back.
//
// One producer (`TerminalOutputFeed`, copyable, held by the reader) and one consumer (this
// class, move-only; destroying it cancels the stream). Safe between threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace velmora {

class TerminalOutputFeed;

class TerminalOutput final {
public:
    using Bytes = std::vector<std::uint8_t>;

    // A few milliseconds of output at the speed a view shows it: the reader refills the queue far
    // faster than the view drains it, so more only costs resident memory (the freed chunks stay
    // with the reader thread's allocator).
    static constexpr std::size_t defaultCapacity = std::size_t{256} << 10;

    /// A new queue and the feed that fills it.
    [[nodiscard]] static std::pair<TerminalOutput, TerminalOutputFeed> make(
        std::size_t capacity = defaultCapacity);

    TerminalOutput() = default;
    TerminalOutput(TerminalOutput&& other) noexcept;
    TerminalOutput& operator=(TerminalOutput&& other) noexcept;
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;
    ~TerminalOutput();

    /// The next chunk as it was pushed, waiting as long as it takes; empty once the stream ended
    /// and everything was read.
    std::optional<Bytes> next();
    /// As `next()`, but also returns empty when `stop` is requested.
    std::optional<Bytes> next(std::stop_token stop);
    /// As `next()`, giving up after `timeout` (see `ended()` to tell the two apart).
    std::optional<Bytes> nextFor(std::chrono::milliseconds timeout);
    /// Up to `limit` bytes at once, joined across chunks, without waiting; empty when none are
    /// queued.
    Bytes take(std::size_t limit);

    /// Runs on the producer's thread when bytes arrive in an empty queue and when the stream ends,
    /// so that a consumer on an event loop can schedule a drain. The consumer drains until `take`
    /// comes back empty; after that the next arrival calls again. Replacing the handler waits for
    /// a call in progress, so after `setReadyHandler({})` it is never called again.
    void setReadyHandler(std::function<void()> handler);

    /// True once the stream has ended and nothing is left to read.
    [[nodiscard]] bool ended() const;
    [[nodiscard]] std::size_t queuedBytes() const;
    [[nodiscard]] std::size_t capacity() const;

    /// Ends the stream from the consumer's side: queued bytes go, the producer stops waiting.
    void cancel();

private:
    friend class TerminalOutputFeed;
    struct State;
    explicit TerminalOutput(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::optional<Bytes> popLocked(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<State> state_;
};

class TerminalOutputFeed final {
public:
    using Bytes = TerminalOutput::Bytes;

    TerminalOutputFeed() = default;

    /// Appends `bytes`, first waiting until they fit under the bound (a chunk larger than the
    /// bound waits for an empty queue). False, dropping them, once the stream has ended or when
    /// `stop` is requested while waiting.
    bool push(Bytes bytes, std::stop_token stop = {}) const;

    /// Ends the stream: the consumer reads what is queued, then `next()` returns empty.
    void finish() const;

    [[nodiscard]] bool isTerminated() const;

private:
    friend class TerminalOutput;
    explicit TerminalOutputFeed(std::shared_ptr<TerminalOutput::State> state) : state_(std::move(state)) {}
    void notifyReady() const;
    std::shared_ptr<TerminalOutput::State> state_;
};

}  // namespace velmora
