#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

#include "VelmoraCore/SSH/SSHForwarding.hpp"

#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

namespace {

// Connections the server may queue on one of our listeners before we accept them.
constexpr int kRemoteListenQueue = 16;
// Activity waits are bounded so a stop or a dropped session is noticed within seconds.
constexpr double kMinimumActivityWaitSeconds = 1;
constexpr double kMaximumActivityWaitSeconds = 5;

int activityWaitMilliseconds(double timeout) {
    double seconds = std::isnan(timeout) ? kMinimumActivityWaitSeconds : timeout;
    seconds = std::clamp(seconds, kMinimumActivityWaitSeconds, kMaximumActivityWaitSeconds);
    return static_cast<int>(seconds * 1000);
}

short eventsFor(LIBSSH2_SESSION* session) {
    const int directions = libssh2_session_block_directions(session);
    const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0;
    const bool outbound = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    if (outbound && inbound)
        return POLLIN | POLLOUT;
    if (outbound)
        return POLLOUT;
    return POLLIN;
}

void pollIgnoringOutcome(pollfd* entries, nfds_t count, int milliseconds) {
    // Readiness, time-out and failure all mean the same here: look again.
    (void)::poll(entries, count, milliseconds);
}

// A handle made in an earlier libssh2 session (or after teardown) must never reach the library.
bool isCurrent(const LIBSSH2_SESSION* session, std::uint64_t generation, std::uint64_t handleGeneration) {
    return session != nullptr && handleGeneration == generation;
}

// The server's refusal of a channel in our words. libssh2 1.11.1 keeps the reason code of the
// refusal only in its English text; the text stays after ours, as the server's answer.
SSHError refusedChannel(const SSHError& error) {
    if (error.code() != LIBSSH2_ERROR_CHANNEL_FAILURE)
        return error;
    static const std::pair<const char*, const char*> reasons[] = {
        {"administratively prohibited", "服务器禁止此转发"},
        {"connect failed", "服务器连不上目标"},
        {"unknown channel type", "服务器不支持转发通道"},
        {"resource shortage", "服务器资源不足"},
    };
    std::string words = "服务器拒绝打开转发通道";
    for (const auto& [english, chinese] : reasons)
        if (error.message().find(english) != std::string::npos)
            words = chinese;
    return SSHError(error.kind(), error.code(), error.context(), words + "（" + error.message() + "）");
}

}  // namespace

std::shared_ptr<RemoteListenerHandle> SSHForwarding::openRemoteListener(const std::string& host,
                                                                        std::uint16_t port) {
    const auto guard = session_.operation();
    if (session_.state() != SessionState::ready || !session_.session)
        throw SSHError(SSHError::Kind::notReady, -1, "远端转发监听", "SSH 会话尚未认证");
    const std::string context = "在远端监听 " + host + ":" + std::to_string(port);
    session_.globalRequests.settleReplies();
    cancelOrphanListenersLocked();
    const std::shared_ptr<ListenRequest> request =
        session_.globalRequests.sendListenRequest(host, port, context);
    const int seconds = session_.answerSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::uint64_t made = session_.generation;
    using Outcome = ListenRequest::Outcome;
    while (request->outcome == Outcome::pending) {
        session_.globalRequests.readReplies(context);
        if (request->outcome != Outcome::pending)
            break;
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // Given up alone: the connection and everything on it go on, and a late answer still
            // finds this request (a late grant is cancelled again).
            request->abandoned = true;
            throw SSHError(
                SSHError::Kind::timeout, -1, context,
                "服务器 " + std::to_string(seconds) + " 秒没有应答监听请求，已放弃（连接不受影响）");
        }
        // The terminal and the rest of the connection go on meanwhile; whoever reads the answer in
        // hands it to this request.
        session_.waitGivingLockBackLocked([request] { return request->outcome != Outcome::pending; },
                                          std::min(left, SSHChannelHost::socketWaitSeconds));
        if (session_.generation != made || !session_.session)
            request->outcome = Outcome::lost;
    }
    switch (request->outcome) {
        case Outcome::granted:
            return std::make_shared<RemoteListenerHandle>(request->listener, request->boundPort,
                                                          session_.generation);
        case Outcome::refused:
            // The protocol's refusal carries no reason.
            throw SSHError(SSHError::Kind::channel, LIBSSH2_ERROR_REQUEST_DENIED, context,
                           port != 0 && port < 1024
                               ? "服务器拒绝监听：1024 以下的端口通常只有 root 能监听"
                               : "服务器拒绝监听，常见原因是端口已被占用或不允许远端转发");
        case Outcome::unimplemented:
            throw SSHError(SSHError::Kind::channel, LIBSSH2_ERROR_REQUEST_DENIED, context,
                           "服务器不支持远端转发（对监听请求回答“未实现”）");
        case Outcome::pending:
        case Outcome::lost:
            break;
    }
    throw SSHError(SSHError::Kind::socket, -1, context, "连接已关闭");
}

std::shared_ptr<ForwardChannelHandle> SSHForwarding::openForwardChannel(const std::string& targetHost,
                                                                        std::uint16_t targetPort) {
    const auto guard = session_.operation();
    if (session_.state() != SessionState::ready || !session_.session)
        throw SSHError(SSHError::Kind::notReady, -1, "打开转发通道", "SSH 会话尚未认证");
    LIBSSH2_CHANNEL* channel = session_.openChannelInTurnLocked([&] {
        return libssh2_channel_direct_tcpip_ex(session_.session, targetHost.c_str(), targetPort, "127.0.0.1",
                                               0);
    });
    if (!channel)
        throw refusedChannel(session_.lastError(
            "打开转发通道 " + targetHost + ":" + std::to_string(targetPort), SSHError::Kind::channel));
    return std::make_shared<ForwardChannelHandle>(channel, session_.generation);
}

std::shared_ptr<ForwardChannelHandle> SSHForwarding::acceptForward(RemoteListenerHandle& listener) {
    const auto guard = session_.operation();
    // A cancelled listener was freed by the library; it must never be used again.
    if (listener.cancelled_)
        throw SSHError(SSHError::Kind::channel, -1, "接受远端转发连接", "监听已取消");
    if (session_.state() != SessionState::ready ||
        !isCurrent(session_.session, session_.generation, listener.generation_))
        throw SSHError(SSHError::Kind::notReady, -1, "接受远端转发连接", "SSH 会话尚未认证");
    LIBSSH2_CHANNEL* channel = libssh2_channel_forward_accept(listener.pointer_);
    if (channel)
        return std::make_shared<ForwardChannelHandle>(channel, session_.generation);
    if (libssh2_session_last_errno(session_.session) == LIBSSH2_ERROR_EAGAIN)
        return nullptr;
    throw session_.lastError("接受远端转发连接", SSHError::Kind::channel);
}

void SSHForwarding::cancelRemoteListener(RemoteListenerHandle& listener) {
    const auto guard = session_.operation();
    if (std::exchange(listener.cancelled_, true))
        return;
    if (session_.state() != SessionState::ready ||
        !isCurrent(session_.session, session_.generation, listener.generation_))
        return;
    cancelListenerLocked(listener.pointer_);
}

void SSHForwarding::cancelOrphanListenersLocked() noexcept {
    for (LIBSSH2_LISTENER* listener : session_.globalRequests.takeOrphanListeners()) {
        if (!session_.session)
            return;  // the session's teardown freed them
        cancelListenerLocked(listener);
    }
}

void SSHForwarding::cancelListenerLocked(LIBSSH2_LISTENER* listener) noexcept {
    // libssh2 1.11.1 frees the connections still queued on a listener while cancelling it, and
    // each of those frees reads from the socket; a connection the server forwards during such a
    // read is queued on the dying listener and leaked. Take the queue out first: with nothing
    // queued, the cancel only sends its request.
    constexpr int kMaximumDrained = 64;
    std::vector<LIBSSH2_CHANNEL*> drained;
    while (drained.size() < kMaximumDrained) {
        LIBSSH2_CHANNEL* queued = libssh2_channel_forward_accept(listener);
        if (!queued)
            break;
        drained.push_back(queued);
    }
    try {
        // Repeated until sent: a cancel that stopped at "would block" leaves the server listening.
        (void)session_.retryingEAGAINLocked([&] { return libssh2_channel_forward_cancel(listener); });
    } catch (const SSHError&) {
        // The session is failing; its teardown frees the listener.
    }
    for (LIBSSH2_CHANNEL* channel : drained)
        session_.closeChannelLocked(channel);
}

ForwardReadResult SSHForwarding::readForward(ForwardChannelHandle& channel) {
    const auto guard = session_.operation();
    if (channel.closed_ || !isCurrent(session_.session, session_.generation, channel.generation_))
        return ForwardReadResult::eof();
    const std::size_t capacity = std::min(session_.readBuffer.capacity(), ChannelPump::chunkBytes);
    ssize_t n = libssh2_channel_read_ex(channel.pointer_, 0, session_.readBuffer.chars(), capacity);
    // A read may have started a window adjustment that the socket could not take yet; finish it
    // before giving the lock back.
    while (n == LIBSSH2_ERROR_EAGAIN && session_.outboundPendingLocked()) {
        session_.waitLocked();
        n = libssh2_channel_read_ex(channel.pointer_, 0, session_.readBuffer.chars(), capacity);
    }
    if (n > 0)
        return ForwardReadResult::data(
            std::vector<std::uint8_t>(session_.readBuffer.data(), session_.readBuffer.data() + n));
    if (n == LIBSSH2_ERROR_EAGAIN)
        return ForwardReadResult::wouldBlock();
    if (n == 0)
        return libssh2_channel_eof(channel.pointer_) == 1 ? ForwardReadResult::eof()
                                                          : ForwardReadResult::wouldBlock();
    throw session_.lastError("读取转发通道", SSHError::Kind::channel);
}

std::size_t SSHForwarding::writeForwardSome(ForwardChannelHandle& channel,
                                            std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return 0;
    const auto guard = session_.operation();
    if (channel.closed_ || !isCurrent(session_.session, session_.generation, channel.generation_))
        throw SSHError(SSHError::Kind::socket, -1, "写入转发通道", "连接已关闭");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = libssh2_channel_write_ex(channel.pointer_, 0,
                                                   reinterpret_cast<const char*>(bytes.data() + written),
                                                   bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        // A full window (0) or a busy socket: give the lock back; the caller keeps the rest and
        // offers it again from the same byte, as the library expects.
        if (n == LIBSSH2_ERROR_EAGAIN && session_.outboundPendingLocked()) {
            // A packet half on the wire must be finished by this call before anyone else sends.
            session_.waitLocked();
            continue;
        }
        if (n == 0 || n == LIBSSH2_ERROR_EAGAIN)
            break;
        throw session_.lastError("写入转发通道", SSHError::Kind::channel);
    }
    return written;
}

void SSHForwarding::writeForward(ForwardChannelHandle& channel, std::span<const std::uint8_t> bytes) {
    auto lastProgress = std::chrono::steady_clock::now();
    const auto stallLimit = std::chrono::duration<double>(SSHChannelHost::socketWaitSeconds);
    while (!bytes.empty()) {
        const std::size_t written = writeForwardSome(channel, bytes);
        bytes = bytes.subspan(written);
        if (written > 0) {
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastProgress > stallLimit)
            throw SSHError(SSHError::Kind::timeout, -1, "写入转发通道", "操作超时");
        waitForwardSocket(kMinimumActivityWaitSeconds);
    }
}

void SSHForwarding::sendForwardEOF(ForwardChannelHandle& channel) {
    const auto guard = session_.operation();
    if (channel.closed_ || channel.eofSent_ ||
        !isCurrent(session_.session, session_.generation, channel.generation_))
        return;
    channel.eofSent_ = true;
    try {
        // Repeated until sent: a peer that never hears the end of stream waits forever.
        (void)session_.retryingEAGAINLocked([&] { return libssh2_channel_send_eof(channel.pointer_); });
    } catch (const SSHError&) {
        // The session is failing; the channel ends with it.
    }
}

void SSHForwarding::closeForwardChannel(ForwardChannelHandle& channel) {
    const auto guard = session_.operation();
    if (std::exchange(channel.closed_, true) ||
        !isCurrent(session_.session, session_.generation, channel.generation_))
        return;
    // The close sends the end of stream first when it was not sent yet.
    session_.closeChannelLocked(std::exchange(channel.pointer_, nullptr));
}

void SSHForwarding::waitForwardActivity(int localFD, const ChannelPump::Wait& wait, double timeout,
                                        const ForwardChannelHandle* channel, InboundNotice* notice) {
    // The session socket matters only when the pump will call into the library next (a read or a
    // write, which also drain the socket); polling it otherwise would spin on unread data.
    const bool wantsSession = wait.remoteReadable || wait.remoteWritable;
    int sessionFD = -1;
    short sessionEvents = 0;
    bool armed = false;
    {
        const auto guard = session_.operation();
        if (!session_.session || !session_.socket)
            throw SSHError(SSHError::Kind::socket, -1, "等待转发通道", "连接已关闭");
        if (channel && !channel->closed_ &&
            isCurrent(session_.session, session_.generation, channel->generation_)) {
            // Another reader of the session may already have taken in what this channel waits
            // for; the socket would not show it, so do not wait for it, and have the notice tell
            // when it happens during the wait.
            const bool readable = wait.remoteReadable;
            const bool writable = wait.remoteWritable;
            const auto movable = [this, channel, readable, writable] {
                if (channel->closed_ ||
                    !isCurrent(session_.session, session_.generation, channel->generation_))
                    return true;
                if (readable && (libssh2_poll_channel_read(channel->pointer_, 0) > 0 ||
                                 libssh2_channel_eof(channel->pointer_) == 1))
                    return true;
                return writable && libssh2_channel_window_write(channel->pointer_) > 0;
            };
            if (movable())
                return;
            if (notice && wantsSession) {
                notice->arm(movable);
                armed = true;
            }
        }
        if (wantsSession) {
            sessionFD = session_.socket->fileDescriptor();
            sessionEvents = eventsFor(session_.session);
        }
    }
    const short localEvents =
        static_cast<short>((wait.localReadable ? POLLIN : 0) | (wait.localWritable ? POLLOUT : 0));
    pollfd entries[4] = {{localEvents != 0 ? localFD : -1, localEvents, 0},
                         {sessionFD, sessionEvents, 0},
                         {wait.wakeFD, POLLIN, 0},
                         {armed ? notice->fd() : -1, POLLIN, 0}};
    pollIgnoringOutcome(entries, 4, activityWaitMilliseconds(timeout));
    if (armed)
        notice->disarm();
}

void SSHForwarding::waitForwardSocket(double timeout, int wakeFD) {
    int sessionFD = -1;
    short sessionEvents = 0;
    {
        const auto guard = session_.operation();
        if (!session_.session || !session_.socket)
            return;
        sessionFD = session_.socket->fileDescriptor();
        sessionEvents = eventsFor(session_.session);
    }
    pollfd entries[2] = {{sessionFD, sessionEvents, 0}, {wakeFD, POLLIN, 0}};
    pollIgnoringOutcome(entries, 2, activityWaitMilliseconds(timeout));
}

}  // namespace velmora
