#pragma once

// Copies bytes both ways between one connected non-blocking local socket and one SSH channel,
// reached only through the operations it is given, until both sides have ended and every byte was
// delivered, the local socket fails, or a stop is requested. It never drops a byte: what the
// channel's window does not take now stays pending and is written on later passes, and no
// operation is expected to hold the session's lock across a window wait. Each side's end of
// stream is passed on once, after every byte before it (a half-close each way: the local socket's
// sending side is shut down). It closes nothing. Runs on the calling thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "VelmoraCore/SSH/ForwardChannel.hpp"

namespace velmora::ChannelPump {

/// Bytes read from either side in one step; a busy connection holds the session lock briefly.
inline constexpr std::size_t chunkBytes = 32'768;

/// What the pump waits for when a pass moved nothing.
struct Wait {
    bool localReadable = false;   // the pump would read the local socket
    bool localWritable = false;   // bytes wait for the local socket
    bool remoteReadable = false;  // the pump would read the channel
    bool remoteWritable = false;  // bytes wait for the channel's window
    int wakeFD = -1;              // readable once a stop is requested
};

struct Operations {
    /// One read from the channel; never waits.
    std::function<ForwardReadResult()> readRemote;
    /// Writes what the channel takes now and returns the count (0 when its window is full).
    std::function<std::size_t(std::span<const std::uint8_t>)> writeRemote;
    std::function<void()> sendEOFToRemote;
    /// Waits, bounded, until something in `wait` or the session socket may move.
    std::function<void(const Wait& wait)> waitForActivity;
    /// Optional trace lines.
    std::function<void(const std::string&)> log;
};

/// Returns when the exchange ended or `stop` was requested; rethrows what an operation throws.
void run(int localFD, const Operations& operations, std::stop_token stop = {});

}  // namespace velmora::ChannelPump
