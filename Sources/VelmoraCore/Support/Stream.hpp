#pragma once

// An unbounded, thread-safe, closable queue between one producer side (`Continuation`) and one
// consumer (`Stream`). The consumer blocks in `next()`; an empty result means the stream ended.
// Dropping the consumer, or calling `cancel()`, terminates the stream: the producer's yields are
// refused from then on and its termination handler runs once, so the producer can stop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmora {

enum class StreamTermination { finished, cancelled };

namespace detail {

template <typename T>
struct StreamState {
    std::mutex mutex;
    // _any so that a consumer can also wake on a stop token.
    std::condition_variable_any changed;
    std::deque<T> buffer;
    bool finished = false;
    bool cancelled = false;
    bool terminationRan = false;
    std::function<void(StreamTermination)> onTermination;

    // Called with the mutex held; returns the handler to run after unlocking, if it is due.
    std::function<void(StreamTermination)> takeTerminationLocked() {
        if (terminationRan)
            return {};
        terminationRan = true;
        return std::exchange(onTermination, {});
    }
};

}  // namespace detail

template <typename T>
class Stream;

/// The producer's side. Copyable: every copy feeds the same stream.
template <typename T>
class StreamContinuation {
public:
    StreamContinuation() = default;

    /// Appends a value. Returns false, dropping the value, once the stream has ended.
    bool yield(T value) const {
        if (!state_)
            return false;
        {
            const std::lock_guard lock(state_->mutex);
            if (state_->finished || state_->cancelled)
                return false;
            state_->buffer.push_back(std::move(value));
        }
        state_->changed.notify_all();
        return true;
    }

    /// Ends the stream: the consumer drains what is buffered, then `next()` returns empty.
    void finish() const {
        if (!state_)
            return;
        std::function<void(StreamTermination)> handler;
        {
            const std::lock_guard lock(state_->mutex);
            if (state_->finished || state_->cancelled)
                return;
            state_->finished = true;
            handler = state_->takeTerminationLocked();
        }
        state_->changed.notify_all();
        if (handler)
            handler(StreamTermination::finished);
    }

    /// Runs once when the stream ends, by `finish()` or by the consumer going away. If the stream
    /// has already ended, runs at once on the calling thread.
    void setOnTermination(std::function<void(StreamTermination)> handler) const {
        if (!state_)
            return;
        std::optional<StreamTermination> already;
        {
            const std::lock_guard lock(state_->mutex);
            if (!state_->terminationRan) {
                state_->onTermination = std::move(handler);
                return;
            }
            already = state_->cancelled ? StreamTermination::cancelled : StreamTermination::finished;
        }
        if (handler)
            handler(*already);
    }

    [[nodiscard]] bool isTerminated() const {
        if (!state_)
            return true;
        const std::lock_guard lock(state_->mutex);
        return state_->finished || state_->cancelled;
    }

private:
    friend class Stream<T>;
    explicit StreamContinuation(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StreamState<T>> state_;
};

/// The consumer's side. Move-only; destroying it cancels the stream.
template <typename T>
class Stream {
public:
    using Continuation = StreamContinuation<T>;

    /// A new stream and the continuation that feeds it.
    [[nodiscard]] static std::pair<Stream, Continuation> make() {
        auto state = std::make_shared<detail::StreamState<T>>();
        return {Stream(state), Continuation(state)};
    }

    Stream() = default;
    Stream(Stream&& other) noexcept : state_(std::exchange(other.state_, {})) {}
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::exchange(other.state_, {});
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { cancel(); }

    /// The next value, waiting as long as it takes; empty once the stream has ended and drained.
    std::optional<T> next() { return next(std::stop_token{}); }

    /// As `next()`, but also returns empty when `stop` is requested.
    std::optional<T> next(std::stop_token stop) {
        if (!state_)
            return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(
            lock, stop, [this] { return !state_->buffer.empty() || state_->finished || state_->cancelled; });
        return popLocked();
    }

    /// The next value if one arrives within `timeout`; empty on timeout or at the end (see `ended()`).
    template <typename Rep, typename Period>
    std::optional<T> nextFor(std::chrono::duration<Rep, Period> timeout) {
        if (!state_)
            return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [this] {
            return !state_->buffer.empty() || state_->finished || state_->cancelled;
        });
        return popLocked();
    }

    /// True once the stream has ended and nothing is left to read.
    [[nodiscard]] bool ended() const {
        if (!state_)
            return true;
        const std::lock_guard lock(state_->mutex);
        return state_->buffer.empty() && (state_->finished || state_->cancelled);
    }

    /// Ends the stream from the consumer's side; the producer's handler runs once.
    void cancel() {
        if (!state_)
            return;
        std::function<void(StreamTermination)> handler;
        {
            const std::lock_guard lock(state_->mutex);
            if (!state_->finished && !state_->cancelled) {
                state_->cancelled = true;
                state_->buffer.clear();
                handler = state_->takeTerminationLocked();
            }
        }
        state_->changed.notify_all();
        if (handler)
            handler(StreamTermination::cancelled);
    }

private:
    explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

    std::optional<T> popLocked() {
        if (state_->buffer.empty())
            return std::nullopt;
        T value = std::move(state_->buffer.front());
        state_->buffer.pop_front();
        return value;
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace velmora
