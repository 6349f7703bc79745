#pragma once

// Forwarding on one session: server-side listeners, direct TCP/IP channels, reads, writes, end of
// stream and close of forwarding channels, and the waits of the channel pump. A handle is valid
// only for the libssh2 session that made it: a stale one reads as end of stream, and writing to it
// fails.
//
// Threads: blocking calls for worker threads (never the GUI thread). Each takes its session's
// operation lock on entry and gives it back on every way out; members whose names end in `Locked`
// run only while their caller holds it. No call keeps the lock across a wait for a channel's
// window. Owned by its session, whose libssh2 handle, socket and generation it reaches as a friend.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <libssh2.h>

#include "VelmoraCore/SSH/ChannelPump.hpp"
#include "VelmoraCore/SSH/ForwardChannel.hpp"
#include "VelmoraCore/SSH/InboundNotice.hpp"

namespace velmora {

class SSHSession;

class SSHForwarding final {
public:
    explicit SSHForwarding(SSHSession& session) : session_(session) {}
    SSHForwarding(const SSHForwarding&) = delete;
    SSHForwarding& operator=(const SSHForwarding&) = delete;

    /// A server-side listener (tcpip-forward) on host:port, as given.
    [[nodiscard]] std::shared_ptr<RemoteListenerHandle> openRemoteListener(const std::string& host,
                                                                           std::uint16_t port);
    /// A direct TCP/IP channel to a target the server reaches, announced as from 127.0.0.1:0.
    [[nodiscard]] std::shared_ptr<ForwardChannelHandle> openForwardChannel(const std::string& targetHost,
                                                                           std::uint16_t targetPort);
    /// One accept without waiting: a forwarded channel, or nullptr when none is queued.
    [[nodiscard]] std::shared_ptr<ForwardChannelHandle> acceptForward(RemoteListenerHandle& listener);
    /// Cancels the listener on the server once; later cancels and accepts never reach the library.
    void cancelRemoteListener(RemoteListenerHandle& listener);
    [[nodiscard]] ForwardReadResult readForward(ForwardChannelHandle& channel);
    /// Writes what the channel's window takes now, without waiting for more; returns the count.
    [[nodiscard]] std::size_t writeForwardSome(ForwardChannelHandle& channel,
                                               std::span<const std::uint8_t> bytes);
    /// Writes every byte, giving the lock back while it waits for the window.
    void writeForward(ForwardChannelHandle& channel, std::span<const std::uint8_t> bytes);
    void sendForwardEOF(ForwardChannelHandle& channel);
    /// Sends end of stream, closes and frees the channel, once.
    void closeForwardChannel(ForwardChannelHandle& channel);
    /// The pump's idle wait on the local socket, the session socket and the wake descriptor, with
    /// the lock given back and `timeout` clamped to 1...5 seconds. With a `notice` (from
    /// makeInboundNotice) it also ends once another reader took in what `channel` waits for.
    void waitForwardActivity(int localFD, const ChannelPump::Wait& wait, double timeout,
                             const ForwardChannelHandle* channel = nullptr, InboundNotice* notice = nullptr);
    /// Waits (lock given back, 1...5 seconds) for the session socket or `wakeFD`.
    void waitForwardSocket(double timeout, int wakeFD = -1);

    /// Asks the server to close the listeners it opened for requests given up on.
    void cancelOrphanListenersLocked() noexcept;

private:
    /// Asks the server to close `listener` and frees it with what was queued on it.
    void cancelListenerLocked(LIBSSH2_LISTENER* listener) noexcept;

    SSHSession& session_;
};

}  // namespace velmora
