/*
 * Runs a loop that waits for room, takes the next chunk from the channel and hands it to the
 * receiver, whose acknowledgements lower the shared in-flight count and let the loop go on.
 */
#include "VelmoraCore/SSH/TerminalOutputPump.hpp"

#include <algorithm>

namespace velmora {

void TerminalOutputFlow::consumed(std::size_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        // Clamped so that acknowledging too much gives zero instead of wrapping the unsigned
        // count.
        inFlight_ -= std::min(bytes, inFlight_);
    }
    changed_.notify_all();
}

std::size_t TerminalOutputFlow::inFlight() const {
    const std::lock_guard lock(mutex_);
    return inFlight_;
}

void TerminalOutputFlow::handedOn(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    inFlight_ += bytes;
}

bool TerminalOutputFlow::waitForRoom(std::stop_token stop, std::size_t cap) {
    std::unique_lock lock(mutex_);
    // Tested before the next chunk's size is known, so the count can pass the cap by one chunk.
    return changed_.wait(lock, stop, [&] { return inFlight_ <= cap; });
}

TerminalOutputPump::TerminalOutputPump(std::shared_ptr<TerminalChannel> channel, ChunkHandler onChunk,
                                       EndHandler onEnd)
    : channel_(std::move(channel)),
      flow_(std::make_shared<TerminalOutputFlow>()),
      onChunk_(std::move(onChunk)),
      onEnd_(std::move(onEnd)),
      thread_([this](std::stop_token stop) { loop(stop); }) {}

TerminalOutputPump::~TerminalOutputPump() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void TerminalOutputPump::loop(std::stop_token stop) {
    for (;;) {
        if (!flow_->waitForRoom(stop, inFlightCap))
            return;
        auto chunk = channel_->output().next(stop);
        if (!chunk) {
            if (!stop.stop_requested() && onEnd_)
                onEnd_();
            return;
        }
        // Counted before the handler runs, because the receiver may acknowledge from another
        // thread before it returns; that early acknowledgement would be clamped away and the count
        // would stay too high.
        flow_->handedOn(chunk->size());
        if (onChunk_)
            onChunk_(std::move(*chunk), flow_);
    }
}

}  // namespace velmora
