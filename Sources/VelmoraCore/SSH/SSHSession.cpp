#include "VelmoraCore/SSH/SSHSession.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <limits>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/rand.h>

#include "VelmoraCore/SSH/ProxyTunnel.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// libssh2's disconnect reason "by application" (SSH_DISCONNECT_BY_APPLICATION).
constexpr int disconnectByApplication = 11;

struct RuntimeState {
    std::mutex lock;
    bool initialized = false;
    std::optional<int> failedCode;
};

RuntimeState& runtimeState() {
    static RuntimeState state;
    return state;
}

double sanitizedInterval(double interval) {
    return std::isnan(interval) || interval < 0 ? 0 : interval;
}

}  // namespace

std::string_view toString(SessionState state) {
    switch (state) {
        case SessionState::idle:
            return "idle";
        case SessionState::connecting:
            return "connecting";
        case SessionState::awaitingHostKeyTrust:
            return "awaitingHostKeyTrust";
        case SessionState::connected:
            return "connected";
        case SessionState::authenticating:
            return "authenticating";
        case SessionState::ready:
            return "ready";
        case SessionState::closed:
            return "closed";
    }
    return "closed";
}

int SSHSession::answerSeconds() {
    return NumberParsing::environmentSeconds("VELMORA_SSH_ANSWER_SECONDS", 30);
}

bool Libssh2Runtime::initialize() {
    RuntimeState& state = runtimeState();
    const std::lock_guard lock(state.lock);
    if (state.initialized)
        return true;
    if (state.failedCode)
        return false;
    // OpenSSL frees each thread's random generator when the thread ends, but only until its
    // clean-up at exit, which runs before the exit handlers of whatever was made after the
    // generator: started here, before the program's long-lived threads, it outlives them.
    (void)RAND_status();
    const int rc = libssh2_init(0);
    if (rc == 0) {
        state.initialized = true;
        return true;
    }
    state.failedCode = rc;
    return false;
}

std::shared_ptr<SSHSession> SSHSession::make(std::string host, std::uint16_t port, std::string username,
                                             HostKeyStore hostKeyStore, double keepaliveInterval,
                                             KeyboardInteractiveResponder keyboardInteractiveResponder) {
    return std::make_shared<SSHSession>(Token{}, std::move(host), port, std::move(username),
                                        std::move(hostKeyStore), keepaliveInterval,
                                        std::move(keyboardInteractiveResponder));
}

SSHSession::SSHSession(Token, std::string host, std::uint16_t port, std::string username,
                       HostKeyStore hostKeyStore, double keepaliveInterval,
                       KeyboardInteractiveResponder keyboardInteractiveResponder)
    : host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      hostKeyStore_(std::move(hostKeyStore)),
      keepaliveInterval_(sanitizedInterval(keepaliveInterval)),
      keyboardResponder(std::move(keyboardInteractiveResponder)) {}

SSHSession::~SSHSession() {
    // Nobody else can reach the session now, so the operation lock is not needed.
    cleanupLocked();
    forgetSignInCredential();
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(mutex_);
        threads = std::move(retiredThreads);
    }
    for (std::jthread& thread : threads) {
        // The keepalive thread may have dropped the last reference itself; it ends right after.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
    }
}

void SSHSession::interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    if (interruptibleSocket_)
        interruptibleSocket_->shutdown();
}

SessionState SSHSession::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::optional<HostKeyInfo> SSHSession::hostKey() const {
    const std::lock_guard lock(mutex_);
    return hostKey_;
}

std::optional<std::string> SSHSession::abandonReason() const {
    const std::lock_guard lock(mutex_);
    return abandonReason_;
}

Stream<SessionState> SSHSession::stateUpdates() {
    auto [stream, continuation] = Stream<SessionState>::make();
    const Uuid id = Uuid::random();
    continuation.setOnTermination([weak = weak_from_this(), id](StreamTermination) {
        if (const auto self = weak.lock()) {
            const std::lock_guard lock(self->mutex_);
            self->stateObservers.erase(id);
        }
    });
    const std::lock_guard lock(mutex_);
    // Yielding under the mutex keeps the first value and later states in order; a yield never
    // calls back into the session.
    continuation.yield(state_);
    stateObservers.emplace(id, continuation);
    return std::move(stream);
}

void SSHSession::setState(SessionState state) {
    const std::lock_guard lock(mutex_);
    state_ = state;
    for (const auto& [id, continuation] : stateObservers)
        continuation.yield(state);
}

void SSHSession::connect(double timeout, std::shared_ptr<ProxyTunnel> via) {
    auto guard = operation();
    const double seconds = std::isnan(timeout) ? 0 : std::clamp(timeout, -1.0, 1e9);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    const SessionState current = state();
    if (current == SessionState::connected || current == SessionState::ready)
        return;
    if (current == SessionState::awaitingHostKeyTrust && session) {
        if (const std::optional<HostKeyInfo> key = hostKey()) {
            const HostKeyStatus status = hostKeyStore_.verify(*key, session);
            resolveHostKeyStatusLocked(status, *key);
            return;
        }
    }

    setState(SessionState::connecting);
    {
        const std::lock_guard lock(mutex_);
        abandonReason_.reset();
    }
    try {
        // A libssh2 session left behind (a half-finished earlier attempt) would otherwise leak.
        if (session)
            cleanupLocked();
        if (!via) {
            socket = SocketTransport::connect(host_, port_, timeout);
            // SSH packets are whole writes; a channel open and the data behind it must not wait
            // for the server's delayed acknowledgement.
            socket->sendWithoutDelay();
        } else {
            SocketTransport::ignoreBrokenPipeSignal();
            tunnel = via;
            SocketTransport::prepareDescriptor(via->localFD());
            socket = std::make_shared<SocketTransport>(via->localFD());
        }
        {
            const std::lock_guard lock(mutex_);
            if (interrupted_)
                throw SSHError(SSHError::Kind::socket, ECANCELED, "连接", "连接已停止");
            interruptibleSocket_ = socket;
        }
        if (!Libssh2Runtime::initialize())
            throw SSHError(SSHError::Kind::handshake, -1, "libssh2 初始化", "libssh2_init 失败");
        context = std::make_unique<SSHSessionContext>();
        context->tcp = !via;
        session = libssh2_session_init_ex(nullptr, nullptr, nullptr, context.get());
        if (!session)
            throw SSHError(SSHError::Kind::handshake, -1, "创建 SSH 会话", "libssh2_session_init_ex 返回空");
        ++generation;
        libssh2_session_set_blocking(session, 0);
        libssh2_session_callback_set2(
            session, LIBSSH2_CALLBACK_RECV,
            reinterpret_cast<libssh2_cb_generic*>(&SSHSession::inboundRecvCallback));
        handshakeLocked(deadline);
        if (keepaliveInterval_ > 0)
            libssh2_keepalive_config(session, 1,
                                     GlobalRequestLedger::libraryKeepaliveSeconds(keepaliveInterval_));
        const HostKeyInfo key = readHostKeyLocked();
        {
            const std::lock_guard lock(mutex_);
            hostKey_ = key;
        }
        const HostKeyStatus status = hostKeyStore_.verify(key, session);
        resolveHostKeyStatusLocked(status, key);
    } catch (...) {
        if (state() != SessionState::awaitingHostKeyTrust) {
            cleanupLocked();
            setState(SessionState::closed);
        }
        guard.unlock();
        joinRetiredThreads();
        throw;
    }
}

void SSHSession::handshakeLocked(Clock::time_point deadline) {
    if (!session || !socket)
        throw SSHError(SSHError::Kind::handshake, -1, "SSH 握手", "socket 或会话不存在");
    while (true) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            throw SSHError(SSHError::Kind::timeout, -1, "SSH 握手", "握手超时，连接已中止");
        const int rc = libssh2_session_handshake(session, socket->fileDescriptor());
        if (rc == 0)
            return;
        if (rc != LIBSSH2_ERROR_EAGAIN)
            throw lastError("SSH 握手", SSHError::Kind::handshake);
        // A silent server ends the handshake after one full wait even when more time is left.
        using std::chrono::milliseconds;
        const auto wait =
            std::clamp(std::min(std::chrono::duration_cast<milliseconds>(left), milliseconds(30'000)),
                       milliseconds(1000), milliseconds(3'600'000));
        waitLocked(static_cast<double>(wait.count()) / 1000);
    }
}

HostKeyInfo SSHSession::readHostKeyLocked() {
    if (!session)
        throw SSHError(SSHError::Kind::hostKey, -1, "读取主机密钥", "会话不存在");
    std::size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    if (!key)
        throw SSHError(SSHError::Kind::hostKey, -1, "读取主机密钥", "libssh2_session_hostkey 返回空");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(key);
    return HostKeyInfo{host_, port_, std::vector<std::uint8_t>(bytes, bytes + length), type};
}

void SSHSession::resolveHostKeyStatusLocked(const HostKeyStatus& status, const HostKeyInfo& info) {
    switch (status.kind) {
        case HostKeyStatus::Kind::trusted:
            setState(SessionState::connected);
            return;
        case HostKeyStatus::Kind::unknown:
            setState(SessionState::awaitingHostKeyTrust);
            throw SSHError::hostKeyUnknown(info);
        case HostKeyStatus::Kind::mismatch:
            cleanupLocked();
            setState(SessionState::closed);
            throw SSHError::hostKeyMismatch(info, status.expected, status.file, status.line);
        case HostKeyStatus::Kind::revoked:
            cleanupLocked();
            setState(SessionState::closed);
            throw SSHError::hostKeyRevoked(info, status.file);
        case HostKeyStatus::Kind::failure:
            cleanupLocked();
            setState(SessionState::closed);
            throw SSHError(SSHError::Kind::hostKey, -1, "主机密钥校验", status.text, info);
    }
}

void SSHSession::trustHostKey() {
    // Unlike a bare read of the key, the check uses the libssh2 session, which a concurrent
    // disconnect could free: take the operation lock.
    const auto guard = operation();
    const std::optional<HostKeyInfo> key = hostKey();
    if (!key || !session)
        throw SSHError(SSHError::Kind::hostKey, -1, "信任主机密钥", "当前没有可信任的服务器密钥");
    const HostKeyStatus status = hostKeyStore_.verify(*key, session);
    switch (status.kind) {
        case HostKeyStatus::Kind::unknown:
            hostKeyStore_.trust(*key);
            setState(SessionState::connected);
            return;
        case HostKeyStatus::Kind::trusted:
            setState(SessionState::connected);
            return;
        case HostKeyStatus::Kind::mismatch:
            throw SSHError::hostKeyMismatch(*key, status.expected, status.file, status.line);
        case HostKeyStatus::Kind::revoked:
            throw SSHError::hostKeyRevoked(*key, status.file);
        case HostKeyStatus::Kind::failure:
            throw SSHError(SSHError::Kind::hostKey, -1, "信任主机密钥", status.text, *key);
    }
}

void SSHSession::disconnect() {
    {
        const auto guard = operation();
        cleanupLocked();
        setState(SessionState::closed);
    }
    forgetSignInCredential();
    joinRetiredThreads();
}

std::optional<int> SSHSession::socketFileDescriptor() const {
    if (!socket)
        return std::nullopt;
    return socket->fileDescriptor();
}

bool SSHSession::socketHasRoomNow() const {
    const auto fd = socketFileDescriptor();
    if (!fd)
        return false;
    pollfd entry{*fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

bool SSHSession::peerHungUpNow() const {
    const auto fd = socketFileDescriptor();
    if (!fd)
        return false;
    pollfd entry{*fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void SSHSession::releaseOperation() noexcept {
    // The next holder (a terminal, the keepalive), and a clean-up on the way out, read the socket
    // whenever they ask.
    if (context)
        context->reads = SSHSessionContext::Reads::always;
    bool ended = false;
    if (outboundPendingLocked()) {
        abandonConnectionLocked("连接中断：有数据包未能发送完整");
        ended = true;
    }
    checkNoticesLocked();
    operationLock.release();
    if (ended)
        joinRetiredThreads();
}

std::shared_ptr<InboundNotice> SSHSession::makeInboundNotice() {
    auto notice = std::make_shared<InboundNotice>();
    const std::lock_guard lock(noticesMutex);
    std::erase_if(notices, [](const std::weak_ptr<InboundNotice>& entry) { return entry.expired(); });
    notices.push_back(notice);
    return notice;
}

void SSHSession::checkNoticesLocked() noexcept {
    bool tookIn = std::exchange(noticesDue, false) || session == nullptr;
    if (context) {
        const std::lock_guard lock(context->lock);
        tookIn = std::exchange(context->received, false) || tookIn;
    }
    if (!tookIn)
        return;
    // Whatever came in may hold keepalive answers; out of the queue, they can neither hide a
    // channel's data from the probes nor pass for a listen request's answer.
    globalRequests.settleReplies();
    const std::lock_guard lock(noticesMutex);
    for (const std::weak_ptr<InboundNotice>& entry : notices) {
        if (const auto notice = entry.lock())
            notice->check();
    }
}

bool SSHSession::outboundPendingLocked() const {
    return session != nullptr &&
           (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

std::uint64_t SSHSession::bytesReceivedLocked() const {
    if (!context)
        return 0;
    const std::lock_guard lock(context->lock);
    return context->receivedBytes;
}

void SSHSession::waitLocked(double timeout) {
    if (!session || !socket)
        throw SSHError(SSHError::Kind::socket, -1, "等待 socket", "连接已关闭");
    const int directions = libssh2_session_block_directions(session);
    const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0;
    const bool outbound = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    short events = POLLIN | POLLOUT;
    if (inbound && !outbound)
        events = POLLIN;
    else if (outbound && !inbound)
        events = POLLOUT;
    socket->wait(events, timeout);
    // Whatever the wait found must be read by the next call.
    if (context && context->reads == SSHSessionContext::Reads::never)
        context->reads = SSHSessionContext::Reads::untilEmpty;
}

void SSHSession::readSocketOnceLocked() {
    if (context)
        context->reads = SSHSessionContext::Reads::untilEmpty;
}

SSHError SSHSession::lastError(const std::string& context, SSHError::Kind kind) const {
    if (!session)
        return SSHError(kind, -1, context, "SSH 会话不存在");
    char* message = nullptr;
    int length = 0;
    const int reported = libssh2_session_last_error(session, &message, &length, 0);
    int code = libssh2_session_last_errno(session);
    if (code == 0)
        code = reported;
    std::string text = message && length > 0 ? std::string(message, static_cast<std::size_t>(length)) : "";
    // A server that said why it hung up: its words say more than the library's "socket disconnect".
    if (code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_SOCKET_RECV) {
        if (std::optional<std::string> goodbye = goodbyeText())
            text = std::move(*goodbye);
    }
    return SSHError(kind, code, context, text.empty() ? "未知错误" : text);
}

std::optional<std::string> SSHSession::goodbyeText() const {
    if (!context)
        return std::nullopt;
    const std::lock_guard lock(context->lock);
    if (!context->serverDisconnect)
        return std::nullopt;
    const std::string& words = context->serverDisconnect->second;
    return words.empty() ? "服务器已关闭连接" : "服务器已关闭连接（" + words + "）";
}

void SSHSession::startKeepaliveLocked() {
    retireKeepaliveLocked();
    if (keepaliveInterval_ <= 0)
        return;
    const auto interval = std::chrono::duration<double>(keepaliveInterval_);
    keepaliveTask = std::jthread([weak = weak_from_this(), interval](std::stop_token stop) {
        std::mutex sleepMutex;
        std::condition_variable_any sleeping;
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(sleepMutex);
                // Wakes early only when stop is requested.
                sleeping.wait_for(lock, stop, interval, [] { return false; });
            }
            if (stop.stop_requested())
                return;
            const std::shared_ptr<SSHSession> self = weak.lock();
            if (!self)
                return;
            self->sendKeepaliveLocked();
        }
    });
}

void SSHSession::sendKeepaliveLocked() {
    const auto guard = operation();
    if (state() != SessionState::ready || !session)
        return;
    reapClosingChannelsLocked();
    // Without a terminal (a connection kept for file transfer, a jump host) nothing reads the
    // socket between steps: what came is read here, so that the answers to earlier keepalives feed
    // the silence check and a server that hung up is heard with the reason it gave.
    if (!ptyChannel) {
        if (std::optional<std::string> ended = takeInPendingLocked()) {
            abandonConnectionLocked(std::move(*ended));
            return;
        }
    }
    if (context) {
        Clock::time_point lastInbound;
        {
            const std::lock_guard lock(context->lock);
            lastInbound = context->inboundTimestamp;
        }
        const auto silenceLimit = std::chrono::duration<double>(3 * keepaliveInterval_);
        if (lastInbound + std::chrono::duration_cast<Clock::duration>(silenceLimit) < Clock::now()) {
            abandonConnectionLocked("连接静默超时：连续 " +
                                    std::to_string(static_cast<long long>(3 * keepaliveInterval_)) +
                                    " 秒没有收到服务器数据");
            return;
        }
    }
    // libssh2 gives up on a keepalive the socket cannot take at once but keeps its bytes half
    // sent, and only that call could finish them; every other send would then wait for a time-out.
    // So send one only when nothing is half sent and the socket has room for the small packet.
    if (outboundPendingLocked() || !socketHasRoomNow())
        return;
    int secondsToNext = 0;
    const unsigned long before = libssh2_session_next_sent_sequence(session);
    const int rc = libssh2_keepalive_send(session, &secondsToNext);
    if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        abandonConnectionLocked("保活失败：服务器已不响应");
        return;
    }
    // Whether the call sent one (it sends only once its interval has passed): then the keepalive
    // is the last packet out, and its answer is owed.
    if (libssh2_session_next_sent_sequence(session) != before)
        globalRequests.noteKeepaliveSent();
    // A listener the server granted after its asker gave up waits no longer than this.
    forwarding_.cancelOrphanListenersLocked();
}

std::optional<std::string> SSHSession::takeInPendingLocked() {
    bool hungUp = peerHungUpNow();
    std::optional<std::string> failure;
    try {
        globalRequests.readReplies("读取服务器数据");
    } catch (const SSHError& error) {
        failure = error.description();
        hungUp = hungUp || error.code() == LIBSSH2_ERROR_SOCKET_RECV ||
                 error.code() == LIBSSH2_ERROR_SOCKET_DISCONNECT;
    }
    if (std::optional<std::string> goodbye = goodbyeText())
        return goodbye;
    if (hungUp)
        return "服务器已关闭连接";
    return failure;
}

void SSHSession::abandonConnectionLocked(std::string reason) {
    {
        const std::lock_guard lock(mutex_);
        abandonReason_ = reason;
    }
    ptyAbortReason = std::move(reason);
    cleanupLocked();
    setState(SessionState::closed);
}

void SSHSession::retireKeepaliveLocked() {
    if (!keepaliveTask.joinable())
        return;
    keepaliveTask.request_stop();
    const std::lock_guard lock(mutex_);
    retiredThreads.push_back(std::move(keepaliveTask));
}

void SSHSession::joinRetiredThreads() {
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(mutex_);
        threads = std::move(retiredThreads);
        retiredThreads.clear();
    }
    for (std::jthread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the keepalive thread itself, on its way out
        else if (thread.joinable())
            thread.join();
    }
}

void SSHSession::cleanupLocked() {
    // A read skipped as in a batch pass would answer "would block" to the frees below even with
    // the socket shut, and they would leave the session allocated.
    if (context)
        context->reads = SSHSessionContext::Reads::always;
    retireKeepaliveLocked();
    // In non-blocking mode a free may answer "would block" without freeing anything. Then shut the
    // socket down so that the library's pending I/O fails at once, and repeat the call: it
    // completes without waiting. Doing it per step keeps a later free from releasing what an
    // earlier one still holds.
    bool socketShut = false;
    const auto shutSocket = [&] {
        if (!socketShut && socket)
            ::shutdown(socket->fileDescriptor(), SHUT_RDWR);
        socketShut = true;
    };
    const auto finish = [&](auto&& call) {
        if (call() != LIBSSH2_ERROR_EAGAIN)
            return;
        shutSocket();
        // With the socket shut nothing waits, but the library may still answer "would block" once
        // for each step it had under way (a channel's close, then the next channel's): each call
        // moves one on. Four or five were seen after a step given up on; a session left half
        // freed would stay allocated.
        constexpr int kShutRounds = 64;
        for (int round = 0; round < kShutRounds && call() == LIBSSH2_ERROR_EAGAIN; ++round) {
        }
    };
    if (LIBSSH2_CHANNEL* channel = std::exchange(ptyChannel, nullptr)) {
        (void)libssh2_channel_send_eof(channel);
        (void)libssh2_channel_close(channel);
        finish([&] { return libssh2_channel_free(channel); });
    }
    for (LIBSSH2_CHANNEL* const channel : std::exchange(closingChannels, {}))
        finish([&] { return libssh2_channel_free(channel); });
    releaseAttachmentsLocked(shutSocket);
    if (LIBSSH2_SESSION* handle = std::exchange(session, nullptr)) {
        (void)libssh2_session_disconnect_ex(handle, disconnectByApplication, "bye", "");
        finish([&] { return libssh2_session_free(handle); });
    }
    context.reset();
    authMethods.reset();
    globalRequests.forgetAll();
    channelOpenBusy = false;
    {
        const std::lock_guard lock(mutex_);
        interruptibleSocket_.reset();
    }
    if (socket) {
        socket->close();
        socket.reset();
    }
    if (tunnel) {
        tunnel->shutdown();
        tunnel.reset();
    }
}

void SSHSession::releaseAttachmentsLocked(const std::function<void()>& shutSocket) {
    std::vector<std::shared_ptr<SSHSessionAttachment>> held;
    {
        const std::lock_guard lock(attachmentsMutex);
        for (const auto& [key, attachment] : attachments)
            held.push_back(attachment);
    }
    for (const auto& attachment : held) {
        if (!attachment->releaseLocked())
            continue;
        shutSocket();
        // Cannot fail again with the socket shut; never keep pointers into a freed session.
        if (attachment->releaseLocked())
            attachment->forgetLocked();
    }
}

std::shared_ptr<SSHSessionAttachment> SSHSession::attachment(
    const std::string& key, const std::function<std::shared_ptr<SSHSessionAttachment>()>& make) {
    const std::lock_guard lock(attachmentsMutex);
    for (const auto& [name, attachment] : attachments) {
        if (name == key)
            return attachment;
    }
    auto made = make();
    attachments.emplace_back(key, made);
    return made;
}

void SSHSession::waitGivingLockBackLocked(std::function<bool()> arrived, double seconds) {
    // Only the call that started a packet can finish it: wait for the socket with the lock kept.
    if (outboundPendingLocked() || !session || !socket) {
        waitLocked(seconds);
        return;
    }
    // Another holder of the lock may take in what the caller waits for (its reply, or a window
    // adjustment) while reading for the terminal; the notice then ends the wait.
    const std::uint64_t made = generation;
    const auto notice = makeInboundNotice();
    notice->arm(
        [this, made, arrived = std::move(arrived)] { return generation != made || !session || arrived(); });
    const int directions = libssh2_session_block_directions(session);
    short events = POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
        events = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 ? POLLIN | POLLOUT : POLLOUT;
    pollfd entries[2] = {{socket->fileDescriptor(), events, 0}, {notice->fd(), POLLIN, 0}};
    releaseOperation();
    (void)::poll(entries, 2, static_cast<int>(std::ceil(seconds * 1000)));
    notice->disarm();
    acquireOperation();
}

void SSHSession::beginChannelOpenLocked() {
    const std::uint64_t made = generation;
    while (channelOpenBusy) {
        const auto notice = makeInboundNotice();
        notice->arm([this, made] { return !channelOpenBusy || generation != made || !session; });
        pollfd entry{notice->fd(), POLLIN, 0};
        releaseOperation();
        // Woken when the open under way ends; the slice only bounds a missed wake-up.
        (void)::poll(&entry, 1, 1000);
        notice->disarm();
        acquireOperation();
        if (generation != made || !session)
            throw SSHError(SSHError::Kind::socket, -1, "等待 socket", "连接已关闭");
    }
    channelOpenBusy = true;
}

void SSHSession::endChannelOpenLocked() noexcept {
    channelOpenBusy = false;
    // Whoever waits for the turn hears of it when the lock goes back.
    noticesDue = true;
}

ssize_t SSHSession::inboundRecvCallback(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                                        void** abstract) {
    auto* context = abstract ? static_cast<SSHSessionContext*>(*abstract) : nullptr;
    // libssh2 reads only when it has no whole packet left in its buffer, so after a read that found
    // the socket empty, one now could only return what came since; the caller's next wait sees it.
    if (context && context->reads == SSHSessionContext::Reads::never)
        return -EAGAIN;
    const ssize_t n = ::recv(fd, buffer, length, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && context &&
        context->reads == SSHSessionContext::Reads::untilEmpty)
        context->reads = SSHSessionContext::Reads::never;
    if (n > 0 && context) {
        if (context->tcp) {
            // Acknowledge what came at once. A server that holds small writes back until the bytes
            // before them are acknowledged (the end of a stream, a channel's close) otherwise waited
            // for our delayed acknowledgement, 40 ms each. The kernel drops the flag again by itself.
            const int on = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        const std::lock_guard lock(context->lock);
        context->inboundTimestamp = Clock::now();
        context->received = true;
        context->receivedBytes += static_cast<std::uint64_t>(n);
    }
    if (n < 0)
        return errno == EINTR ? -EAGAIN : -errno;
    return n;
}

}  // namespace velmora
