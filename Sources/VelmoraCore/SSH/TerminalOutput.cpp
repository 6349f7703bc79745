/*
 * Moves byte chunks from a producer to a consumer through one mutex-guarded state that both
 * handles share. A push blocks until its bytes fit, and each read that removes bytes wakes it
 * again. A ready handler is called when an empty queue gets bytes or the stream finishes, after
 * the queue mutex is released, so the handler can drain the queue itself. Finishing leaves queued
 * bytes readable while cancelling discards them, and whichever happens first wins.
 */
#include "VelmoraCore/SSH/TerminalOutput.hpp"

#include <algorithm>

namespace velmora {

struct TerminalOutput::State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    mutable std::mutex mutex;
    std::condition_variable_any changed;  // _any so that waits can also end on a stop token
    std::deque<Bytes> chunks;
    // After 4 bytes are taken from a 10-byte first chunk this is 4 and the chunk stays in place,
    // so small reads need not shift the rest.
    std::size_t frontOffset = 0;  // bytes of the first chunk already taken
    // Unread bytes over all chunks, without those counted in frontOffset. Empty chunks are never
    // stored, so a value above zero means a first chunk exists.
    std::size_t queued = 0;
    bool finished = false;
    bool cancelled = false;

    // Held while the handler runs, so that replacing it waits for a call in progress.
    std::mutex handlerMutex;
    std::function<void()> readyHandler;
};

std::pair<TerminalOutput, TerminalOutputFeed> TerminalOutput::make(std::size_t capacity) {
    auto state = std::make_shared<State>(std::max<std::size_t>(capacity, 1));
    return {TerminalOutput(state), TerminalOutputFeed(state)};
}

// The source is left without a state, so its destructor cannot cancel the stream that moved here.
TerminalOutput::TerminalOutput(TerminalOutput&& other) noexcept : state_(std::exchange(other.state_, {})) {}

TerminalOutput& TerminalOutput::operator=(TerminalOutput&& other) noexcept {
    if (this != &other) {
        // The stream being replaced is cancelled first; otherwise its producer could stay blocked
        // in push with no consumer left.
        cancel();
        state_ = std::exchange(other.state_, {});
    }
    return *this;
}

TerminalOutput::~TerminalOutput() {
    cancel();
}

std::optional<TerminalOutput::Bytes> TerminalOutput::next() {
    return next(std::stop_token{});
}

std::optional<TerminalOutput::Bytes> TerminalOutput::next(std::stop_token stop) {
    if (!state_)
        return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, stop,
                         [this] { return state_->queued > 0 || state_->finished || state_->cancelled; });
    return popLocked(lock);
}

std::optional<TerminalOutput::Bytes> TerminalOutput::nextFor(std::chrono::milliseconds timeout) {
    if (!state_)
        return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout,
                             [this] { return state_->queued > 0 || state_->finished || state_->cancelled; });
    return popLocked(lock);
}

// Expects the lock to be held and releases it before notifying. Zero queued bytes here means that
// the wait ended by finish, cancel, stop or timeout, and all of them give an empty result.
std::optional<TerminalOutput::Bytes> TerminalOutput::popLocked(std::unique_lock<std::mutex>& lock) {
    if (state_->queued == 0)
        return std::nullopt;
    Bytes chunk = std::move(state_->chunks.front());
    state_->chunks.pop_front();
    // A chunk partly read by take loses its read prefix before its size is subtracted: with 4 of
    // 10 bytes taken, 6 are returned and queued drops by 6.
    if (state_->frontOffset > 0)
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(state_->frontOffset));
    state_->frontOffset = 0;
    state_->queued -= chunk.size();
    lock.unlock();
    state_->changed.notify_all();
    return chunk;
}

TerminalOutput::Bytes TerminalOutput::take(std::size_t limit) {
    Bytes out;
    if (!state_ || limit == 0)
        return out;
    {
        const std::lock_guard lock(state_->mutex);
        auto& chunks = state_->chunks;
        // A whole first chunk that fits moves out without a copy.
        if (!chunks.empty() && state_->frontOffset == 0 && chunks.front().size() <= limit) {
            out = std::move(chunks.front());
            chunks.pop_front();
        }
        // With a limit of 8 and chunks of 5 and 6 bytes, the first moves out whole, then 3 bytes
        // are copied from the second. That leaves frontOffset at 3 and queued at 3.
        while (!chunks.empty() && out.size() < limit) {
            Bytes& front = chunks.front();
            const std::size_t count = std::min(limit - out.size(), front.size() - state_->frontOffset);
            const auto start = front.begin() + static_cast<std::ptrdiff_t>(state_->frontOffset);
            out.insert(out.end(), start, start + static_cast<std::ptrdiff_t>(count));
            state_->frontOffset += count;
            if (state_->frontOffset == front.size()) {
                chunks.pop_front();
                state_->frontOffset = 0;
            }
        }
        state_->queued -= out.size();
    }
    if (!out.empty())
        state_->changed.notify_all();
    return out;
}

void TerminalOutput::setReadyHandler(std::function<void()> handler) {
    if (!state_)
        return;
    bool due = false;
    {
        const std::lock_guard lock(state_->mutex);
        due = state_->queued > 0 || state_->finished;
    }
    {
        const std::lock_guard lock(state_->handlerMutex);
        state_->readyHandler = std::move(handler);
    }
    // Bytes that came before the handler are announced now.
    if (due)
        TerminalOutputFeed(state_).notifyReady();
}

bool TerminalOutput::ended() const {
    if (!state_)
        return true;
    const std::lock_guard lock(state_->mutex);
    return state_->queued == 0 && (state_->finished || state_->cancelled);
}

std::size_t TerminalOutput::queuedBytes() const {
    if (!state_)
        return 0;
    const std::lock_guard lock(state_->mutex);
    return state_->queued;
}

std::size_t TerminalOutput::capacity() const {
    return state_ ? state_->capacity : 0;
}

void TerminalOutput::cancel() {
    if (!state_)
        return;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->cancelled)
            return;
        state_->cancelled = true;
        state_->chunks.clear();
        state_->frontOffset = 0;
        state_->queued = 0;
    }
    state_->changed.notify_all();
    // Waits for a handler call in progress, then drops the handler along with whatever it
    // captured.
    const std::lock_guard lock(state_->handlerMutex);
    state_->readyHandler = {};
}

bool TerminalOutputFeed::push(Bytes bytes, std::stop_token stop) const {
    if (!state_)
        return false;
    if (bytes.empty())
        return !isTerminated();
    bool wasEmpty = false;
    {
        std::unique_lock lock(state_->mutex);
        const std::size_t size = bytes.size();
        // With a capacity of 100 and 60 queued, 40 bytes go in at once but 41 wait. A chunk of 150
        // could never fit, so it is let in when the queue is empty.
        state_->changed.wait(lock, stop, [&] {
            return state_->finished || state_->cancelled || state_->queued == 0 ||
                   state_->queued + size <= state_->capacity;
        });
        // A requested stop refuses the bytes even when there is room.
        if (state_->finished || state_->cancelled || stop.stop_requested())
            return false;
        // Read before the size is added, since only the step from empty to filled is announced;
        // later pushes rely on the consumer still draining.
        wasEmpty = state_->queued == 0;
        state_->queued += size;
        state_->chunks.push_back(std::move(bytes));
    }
    state_->changed.notify_all();
    if (wasEmpty)
        notifyReady();
    return true;
}

void TerminalOutputFeed::finish() const {
    if (!state_)
        return;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->cancelled)
            return;
        state_->finished = true;
    }
    state_->changed.notify_all();
    // Called even with nothing queued, so that an event-driven consumer learns of the end.
    notifyReady();
}

bool TerminalOutputFeed::isTerminated() const {
    if (!state_)
        return true;
    const std::lock_guard lock(state_->mutex);
    return state_->finished || state_->cancelled;
}

// The handler runs with handlerMutex held, so it must not call setReadyHandler or cancel on the
// same stream, which lock that mutex too.
void TerminalOutputFeed::notifyReady() const {
    const std::lock_guard lock(state_->handlerMutex);
    if (state_->readyHandler)
        state_->readyHandler();
}

}  // namespace velmora
