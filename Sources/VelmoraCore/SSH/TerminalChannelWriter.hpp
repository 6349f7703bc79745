#pragma once

// The one ordered writer of a bound terminal channel: typed bytes, the emulator's answers, pasted
// text, shell hook lines and size changes queue here and reach the channel one after the other on
// the writer's own thread, so nothing is reordered or interleaved and the caller never waits for
// the channel. Failures are dropped: the end of the channel's output tells what went wrong.
// write/resize may be called from any thread; destroy it through retire() on the GUI thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora {

class BackgroundReaper;

class TerminalChannelWriter final {
public:
    using Bytes = TerminalChannel::Bytes;

    /// Bytes that may wait at once; a paste beyond it is refused rather than held without bound.
    static constexpr std::size_t pendingByteCap = 64u << 20;

    explicit TerminalChannelWriter(std::shared_ptr<TerminalChannel> channel);
    /// Runs what is queued, then joins: it may wait for the channel, so not on the GUI thread.
    ~TerminalChannelWriter();
    TerminalChannelWriter(const TerminalChannelWriter&) = delete;
    TerminalChannelWriter& operator=(const TerminalChannelWriter&) = delete;

    /// Queues bytes after everything queued before; false (nothing queued) once finished or when
    /// the bytes would pass the cap. Empty bytes are accepted and send nothing.
    bool write(Bytes bytes);
    /// Queues a size change in the same order as the bytes.
    bool resize(int cols, int rows);

    [[nodiscard]] const std::shared_ptr<TerminalChannel>& channel() const { return channel_; }

    /// Lets the writer go without waiting: a background thread closes the channel first when asked
    /// (which also wakes a write that waits for room), then runs the rest of the queue and joins.
    static void retire(std::unique_ptr<TerminalChannelWriter> writer, bool closeChannel,
                       BackgroundReaper& reaper);

private:
    // Bytes to write, or a size change when `resize` is set.
    struct Operation {
        Bytes bytes;
        bool resize = false;
        int cols = 0;
        int rows = 0;
    };

    void loop();

    const std::shared_ptr<TerminalChannel> channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Operation> queue_;
    std::size_t pendingBytes_ = 0;
    bool finished_ = false;
    std::jthread thread_;  // last: joined before the queue goes away
};

}  // namespace velmora
