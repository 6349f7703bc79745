#pragma once

// Reads a bound terminal channel's output on a thread of its own and hands each chunk on, in
// order, then tells when the output ended by itself. The receiver (the GUI thread) acknowledges
// what it has shown; while more than a cap is handed on and not yet shown the pump stops reading,
// so a slow screen slows the channel's reader instead of filling the GUI's event queue.
// Construct and destroy on one thread; destruction stops the pump at once and calls nothing more.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora {

/// How many output bytes are handed on and not yet shown. Shared by the pump and its receiver.
class TerminalOutputFlow final {
public:
    /// The receiver has shown `bytes` of what it was handed.
    void consumed(std::size_t bytes);
    [[nodiscard]] std::size_t inFlight() const;

private:
    friend class TerminalOutputPump;
    void handedOn(std::size_t bytes);
    /// False when stopped first.
    bool waitForRoom(std::stop_token stop, std::size_t cap);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t inFlight_ = 0;
};

class TerminalOutputPump final {
public:
    using Bytes = TerminalChannel::Bytes;
    /// Called on the pump's thread for every chunk; the receiver later calls flow->consumed(size).
    using ChunkHandler = std::function<void(Bytes chunk, const std::shared_ptr<TerminalOutputFlow>& flow)>;
    /// Called on the pump's thread once the output ended by itself (never after a stop).
    using EndHandler = std::function<void()>;

    /// Output handed on and not yet shown before the pump waits: a few screens of heavy output.
    static constexpr std::size_t inFlightCap = 2u << 20;

    TerminalOutputPump(std::shared_ptr<TerminalChannel> channel, ChunkHandler onChunk, EndHandler onEnd);
    ~TerminalOutputPump();
    TerminalOutputPump(const TerminalOutputPump&) = delete;
    TerminalOutputPump& operator=(const TerminalOutputPump&) = delete;

    [[nodiscard]] const std::shared_ptr<TerminalOutputFlow>& flow() const { return flow_; }

private:
    void loop(std::stop_token stop);

    const std::shared_ptr<TerminalChannel> channel_;
    const std::shared_ptr<TerminalOutputFlow> flow_;
    ChunkHandler onChunk_;
    EndHandler onEnd_;
    std::jthread thread_;  // last: stopped and joined before the handlers go away
};

}  // namespace velmora
