// The SFTP channel: turns and waits, starting the library's SFTP session, the handle table, and
// the folder and attribute steps. Every step holds the lane for one library exchange; while the
// library would block it waits for the server without the operation lock, so the terminal of the
// same connection keeps flowing, and it gives up when the server leaves it without an answer.

#include "VelmoraCore/SFTP/SFTPChannel.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>

#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

// Entries asked for per locked turn: a big folder holds up the terminal for one batch at most.
constexpr int kListBatchEntries = 128;
// A listing bigger than this is refused rather than held in memory.
constexpr std::size_t kListEntryLimit = 50'000;
// The longest entry name the listing accepts is one byte less (names on common servers stop at
// 255 bytes); longer ones are left out.
constexpr std::size_t kNameBufferBytes = 1024;
// A longer name is read only to step past it: as much as the library takes in any other answer.
constexpr std::size_t kLongestListedName = 256 * 1024;
constexpr long kNewFolderMode = 0755;
// The most bytes of a resolved path that are asked for.
constexpr std::size_t kRealPathBytes = 4096;
constexpr unsigned long kStatusUnsupported = LIBSSH2_FX_OP_UNSUPPORTED;
// Bytes coming in on the connection that count as hearing the server, whatever channel they are
// for: more than the connection's own chatter brings within any limit (keepalive answers and the
// server's checks that we are alive, tens of bytes each and a few a minute), so an SFTP server
// that stopped is still given up on; a slow link's data passes it within seconds.
constexpr std::uint64_t kLinkBusyBytes = 4096;

using Clock = std::chrono::steady_clock;

// The failure of a step given up on at the limit: the text names the limit.
std::string limitText() {
    return SFTPChannel::noAnswerText(Clock::duration::zero());
}

FileAttributes makeAttributes(const LIBSSH2_SFTP_ATTRIBUTES& record) {
    FileAttributes attributes;
    if (record.flags & LIBSSH2_SFTP_ATTR_SIZE)
        attributes.size = record.filesize;
    if (record.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        attributes.uid = static_cast<std::uint32_t>(record.uid);
        attributes.gid = static_cast<std::uint32_t>(record.gid);
    }
    if (record.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        attributes.permissions = static_cast<std::uint16_t>(record.permissions & 07777);
        attributes.isDirectory = (record.permissions & 0170000) == 0040000;
        attributes.isSymlink = (record.permissions & 0170000) == 0120000;
        const unsigned long type = record.permissions & 0170000;
        attributes.isSpecial = type != 0 && type != 0100000 && type != 0040000 && type != 0120000;
    }
    if (record.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        attributes.modifiedAt = std::chrono::system_clock::time_point(std::chrono::seconds(record.mtime));
    return attributes;
}

}  // namespace

// MARK: - Turns and waits

int SFTPChannel::answerSeconds() {
    return NumberParsing::environmentSeconds("VELMORA_SFTP_ANSWER_SECONDS", 30);
}

std::string SFTPChannel::noAnswerText(Clock::duration waited) {
    // The transfer fails and can resume.
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    const long shown = seconds >= 1 ? static_cast<long>(seconds) : answerSeconds();
    return "服务器 " + std::to_string(shown) + " 秒没有回应，已中止";
}

Clock::time_point SFTPChannel::now() const {
    return clock_ ? clock_() : Clock::now();
}

SFTPChannel::Asking SFTPChannel::asking() const {
    return Asking{now(), silentGiveUps_.load(std::memory_order_relaxed)};
}

void SFTPChannel::beginStepLocked(const Asking& asked) {
    // Waiting for the turn is no silence of the server toward this step, unless the step it
    // waited behind heard nothing: then it gives up with that one, not a whole limit later.
    const bool waitedBehindSilence = silentGiveUps_.load(std::memory_order_relaxed) != asked.silentGiveUps;
    stepFrom_ = waitedBehindSilence ? asked.at : now();
}

void SFTPChannel::heardLocked() {
    heardAt_ = now();
    heard_.fetch_add(1, std::memory_order_relaxed);
}

void SFTPChannel::lookLocked(SSHChannelHost& host) {
    Look look;
    look.channel = sftp_ && host.libraryLocked() ? libssh2_sftp_get_channel(sftp_) : nullptr;
    if (look.channel) {
        // A batch's further sessions count as the channel's own: their answers are its answers.
        for (LIBSSH2_SFTP* const sftp : lanes_) {
            LIBSSH2_CHANNEL* const channel = libssh2_sftp_get_channel(sftp);
            unsigned long queued = 0;
            look.readWindow += libssh2_channel_window_read_ex(channel, &queued, nullptr);
            look.queued += queued;
            look.writeWindow += libssh2_channel_window_write(channel);
        }
        unsigned long queued = 0;
        look.readWindow += libssh2_channel_window_read_ex(look.channel, &queued, nullptr);
        look.queued += queued;
        look.writeWindow += libssh2_channel_window_write(look.channel);
    }
    // A new SFTP session is no news from the server.
    if (look.channel && look.channel == lastLook_.channel && look != lastLook_) {
        // Bytes coming in, or room the server made for more of ours, hold off the answer limit
        // too: on a slow link one large answer takes longer than the limit to arrive. Bytes of
        // ours going out are no sign of the server.
        if (look.queued != lastLook_.queued || look.readWindow != lastLook_.readWindow ||
            look.writeWindow > lastLook_.writeWindow)
            heardLocked();
        else
            heard_.fetch_add(1, std::memory_order_relaxed);
    }
    lastLook_ = look;
    // The other channels' bytes come first on the link: a download keeps megabytes of answers on
    // their way, which a slow link takes longer than the limit to bring before this step's.
    const std::uint64_t received = host.bytesReceivedLocked();
    const Clock::time_point silentFrom = std::max(stepFrom_, heardAt_);
    if (silentFrom != linkSilentFrom_ || received < linkBytesFrom_) {
        linkSilentFrom_ = silentFrom;
        linkBytesFrom_ = received;
    } else if (received - linkBytesFrom_ >= kLinkBusyBytes) {
        heardLocked();
        linkSilentFrom_ = heardAt_;
        linkBytesFrom_ = received;
    }
}

std::uint64_t SFTPChannel::heardCount() const {
    if (const std::shared_ptr<SFTPChannel> second = route_.movedTo())
        return second->heardCount();
    return heard_.load(std::memory_order_relaxed);
}

Clock::time_point SFTPChannel::answerDeadlineLocked() const {
    return std::max(stepFrom_, heardAt_) + std::chrono::seconds(answerSeconds());
}

SFTPChannel::SFTPChannel(std::weak_ptr<SSHChannelHost> host,
                         SFTPChannelRoute::SecondConnectionOpener openSecond, SteadyClock clock)
    : host_(std::move(host)),
      clock_(std::move(clock)),
      route_(std::move(openSecond)),
      pathBuffer_(kRealPathBytes) {}

SFTPChannel::Turn SFTPChannel::turn() {
    const Asking asked = asking();
    FIFOLock::Guard lane(lane_);
    std::shared_ptr<SSHChannelHost> host = host_.lock();
    if (!host)
        throw FileTransferError::notConnected();
    SSHOperationHold operation(*host);
    SSHChannelHost& held = *host;
    beginStepLocked(asked);
    forgetLastErrorLocked(held);
    if (stale_)
        retireLocked(held);
    return Turn{std::move(lane), std::move(host), std::move(operation), {*this, held}};
}

SFTPChannel::ReadTimeoutLift::ReadTimeoutLift(SFTPChannel& channel, SSHChannelHost& host)
    : channel_(channel), host_(host) {
    channel_.liftReadTimeoutLocked(host_);
}

SFTPChannel::ReadTimeoutLift::~ReadTimeoutLift() {
    (void)channel_.lowerReadTimeoutLocked(host_);
}

void SFTPChannel::liftReadTimeoutLocked(SSHChannelHost& host) {
    LIBSSH2_SESSION* const session = host.libraryLocked();
    if (!session || liftedSession_)
        return;
    // The library counts from its request and hears only this channel: an answer waiting behind
    // other channels' bytes on a slow link, which hold the step's own limit off, would be given up
    // on by it. Far past any limit (300 s at most), so that the limit decides.
    constexpr long floor = 24L * 60 * 60;
    const long own = libssh2_session_get_read_timeout(session);
    if (own >= floor)
        return;
    liftedSession_ = session;
    keptReadTimeout_ = own;
    libssh2_session_set_read_timeout(session, floor);
}

bool SFTPChannel::lowerReadTimeoutLocked(SSHChannelHost& host) noexcept {
    LIBSSH2_SESSION* const session = std::exchange(liftedSession_, nullptr);
    if (!session)
        return false;
    if (host.libraryLocked() == session)
        libssh2_session_set_read_timeout(session, keptReadTimeout_);
    return true;
}

void SFTPChannel::giveLockBackLocked(SSHChannelHost& host, std::function<bool()> arrived, double seconds) {
    const bool lifted = lowerReadTimeoutLocked(host);
    host.waitGivingLockBackLocked(std::move(arrived), seconds);
    if (lifted)
        liftReadTimeoutLocked(host);
}

void SFTPChannel::runGivingLockBackLocked(SSHChannelHost& host, const std::function<void()>& work) {
    LIBSSH2_SFTP* const sftp = sftp_;
    const bool lifted = lowerReadTimeoutLocked(host);
    host.releaseOperation();
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    host.acquireOperation();
    if (lifted)
        liftReadTimeoutLocked(host);
    if (failure)
        std::rethrow_exception(failure);
    if (!host.libraryLocked() || sftp_ != sftp)
        throw FileTransferError::sftpUnavailable("连接已断开");
}

void SFTPChannel::forgetLastErrorLocked(const SSHChannelHost& host) noexcept {
    if (LIBSSH2_SESSION* const session = host.libraryLocked())
        (void)libssh2_session_set_last_error(session, LIBSSH2_ERROR_NONE, nullptr);
}

FileTransferError SFTPChannel::giveUpLocked(FileTransferError failure) {
    if (sftp_)
        stale_ = true;
    if (failure.kind() == FileTransferError::Kind::noAnswer)
        silentGiveUps_.fetch_add(1, std::memory_order_relaxed);
    return failure;
}

bool SFTPChannel::wouldBlockLocked(const SSHChannelHost& host) const {
    LIBSSH2_SESSION* const session = host.libraryLocked();
    return session && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN;
}

void SFTPChannel::waitLocked(SSHChannelHost& host) {
    waitLocked(host, answerDeadlineLocked());
}

void SFTPChannel::waitLocked(SSHChannelHost& host, Clock::time_point deadline) {
    lookLocked(host);
    const auto left = std::chrono::duration<double>(deadline - now()).count();
    if (left <= 0)
        throw giveUpLocked(FileTransferError::noAnswer(limitText()));
    const double seconds = std::min(left, SSHChannelHost::socketWaitSeconds);
    LIBSSH2_SFTP* const sftp = sftp_;
    LIBSSH2_CHANNEL* const channel = sftp ? libssh2_sftp_get_channel(sftp) : nullptr;
    // The channels of the SFTP sessions, the channel's own first, with their write windows.
    std::vector<std::pair<LIBSSH2_CHANNEL*, unsigned long>> watched;
    if (channel) {
        watched.emplace_back(channel, libssh2_channel_window_write(channel));
        for (LIBSSH2_SFTP* const lane : lanes_) {
            LIBSSH2_CHANNEL* const laneChannel = libssh2_sftp_get_channel(lane);
            watched.emplace_back(laneChannel, libssh2_channel_window_write(laneChannel));
        }
    }
    // Checked by another holder of the lock: a clean-up meanwhile releases the channels first, so
    // the pointers are compared before they are used.
    giveLockBackLocked(
        host,
        [this, sftp, lanes = lanes_, watched = std::move(watched)] {
            if (sftp_ != sftp || lanes_ != lanes || watched.empty())
                return true;
            return std::any_of(watched.begin(), watched.end(), [](const auto& entry) {
                return libssh2_poll_channel_read(entry.first, 0) != 0 ||
                       libssh2_channel_window_write(entry.first) != entry.second;
            });
        },
        seconds);
    if (!host.libraryLocked() || sftp_ != sftp)
        throw FileTransferError::sftpUnavailable("连接已断开");
    lookLocked(host);
}

// MARK: - Channel and handle table

LIBSSH2_SFTP* SFTPChannel::ensureStartedLocked(SSHChannelHost& host) {
    if (!retired_.empty())
        awaitRetiredLocked(host);
    if (sftp_)
        return sftp_;
    LIBSSH2_SESSION* const session = host.libraryLocked();
    if (!host.isReadyLocked() || !session)
        throw FileTransferError::notConnected();
    openRefused_ = false;
    std::optional<SSHChannelOpenTurn> turn;
    takeChannelOpenTurnLocked(host, turn);
    LIBSSH2_SFTP* sftp = nullptr;
    try {
        sftp = retryHandleLocked(host, [&] { return libssh2_sftp_init(session); });
    } catch (const FileTransferError& failure) {
        if (failure.kind() != FileTransferError::Kind::noAnswer || !host.libraryLocked())
            throw;
        sftp = dropUnansweredStartLocked(host);
        if (!sftp)
            throw;
    }
    if (!sftp) {
        const SSHError cause = host.lastError("初始化 SFTP 子系统", SSHError::Kind::channel);
        if (!host.libraryLocked() || !host.isReadyLocked())
            throw FileTransferError::sftpUnavailable("连接已断开");
        if (cause.code() != LIBSSH2_ERROR_CHANNEL_FAILURE)
            throw FileTransferError::sftpUnavailable(cause.message());
        // libssh2 words the two refusals of its start this way.
        if (cause.message().find("Unable to startup channel") == std::string::npos)
            throw FileTransferError::sftpUnavailable("服务器拒绝启动 SFTP 子系统（" + cause.message() + "）");
        openRefused_ = true;
        throw FileTransferError::sftpUnavailable("服务器拒绝在这条连接上再开 SFTP 通道（" +
                                                 channelRefusalLocked(host) + "）");
    }
    sftp_ = sftp;
    lanesRefused_ = false;
    takeServerLimitsLocked(host, sftp);
    return sftp;
}

void SFTPChannel::takeChannelOpenTurnLocked(SSHChannelHost& host, std::optional<SSHChannelOpenTurn>& turn) {
    // The wait for the turn gives the lock back.
    const bool lifted = lowerReadTimeoutLocked(host);
    try {
        turn.emplace(host);
    } catch (const SSHError&) {
        throw FileTransferError::sftpUnavailable("连接已断开");
    }
    if (lifted)
        liftReadTimeoutLocked(host);
}

void SFTPChannel::takeServerLimitsLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp) {
    // Below what libssh2 takes in as one packet (256 KiB), and what OpenSSH's server says it takes.
    constexpr libssh2_uint64_t kLargestRequest = 255 * 1024;
    libssh2_uint64_t maxPacket = 0;
    libssh2_uint64_t maxRead = 0;
    libssh2_uint64_t maxWrite = 0;
    libssh2_uint64_t maxHandles = 0;
    readRequestBytes_ = kLibraryReadRequestBytes;
    writeRequestBytes_ = 0;
    const int rc = retryLocked(
        host, [&] { return libssh2_sftp_limits(sftp, &maxPacket, &maxRead, &maxWrite, &maxHandles); });
    if (rc != 0) {
        // A server that does not say keeps libssh2's requests, which every server takes.
        forgetLastErrorLocked(host);
        return;
    }
    if (maxWrite > 0) {
        writeRequestBytes_ = static_cast<std::size_t>(std::min(maxWrite, kLargestRequest));
        libssh2_sftp_set_max_write(sftp, writeRequestBytes_);
    }
    if (maxRead > 0) {
        readRequestBytes_ = static_cast<std::size_t>(std::min(maxRead, kLargestRequest));
        libssh2_sftp_set_max_read(sftp, readRequestBytes_);
    }
}

namespace {

// libssh2 keeps the channel open it waits for in the session, where the next open of any kind
// would take over its answer. Its own time-out lets go of it: one more call with the shortest one
// does that now, or finds the answer that just came (the call's result).
template <typename Call>
auto callOnceMoreExpiring(LIBSSH2_SESSION* session, Call&& call) -> decltype(call()) {
    const long readTimeout = libssh2_session_get_read_timeout(session);
    libssh2_session_set_read_timeout(session, 1);
    auto late = call();
    libssh2_session_set_read_timeout(session, readTimeout);
    return late;
}

}  // namespace

LIBSSH2_SFTP* SFTPChannel::dropUnansweredStartLocked(SSHChannelHost& host) {
    LIBSSH2_SESSION* const session = host.libraryLocked();
    return callOnceMoreExpiring(session, [&] { return libssh2_sftp_init(session); });
}

std::string SFTPChannel::channelRefusalLocked(SSHChannelHost& host) {
    LIBSSH2_SESSION* const session = host.libraryLocked();
    const auto open = [&] {
        return libssh2_channel_open_ex(session, "session", sizeof "session" - 1,
                                       LIBSSH2_CHANNEL_WINDOW_DEFAULT, LIBSSH2_CHANNEL_PACKET_DEFAULT,
                                       nullptr, 0);
    };
    LIBSSH2_CHANNEL* probe = nullptr;
    try {
        probe = retryHandleLocked(host, open);
    } catch (const FileTransferError&) {
        if (!host.libraryLocked())
            return "服务器没有回应";
        probe = callOnceMoreExpiring(session, open);
        if (!probe)
            return "服务器没有回应";
    }
    if (!probe)
        return host.lastError("打开通道", SSHError::Kind::channel).message();
    // Taken this time after all: let it go again; the first refusal stands.
    try {
        (void)retryLocked(host, [&] { return libssh2_channel_close(probe); });
        (void)retryLocked(host, [&] { return libssh2_channel_free(probe); });
    } catch (const FileTransferError&) {
        // The session's clean-up frees it.
    }
    return "Unable to startup channel";
}

bool SFTPChannel::start() {
    if (const auto second = route_.elsewhere(*this))
        return second->start();
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    try {
        (void)ensureStartedLocked(host);
        return true;
    } catch (const FileTransferError&) {
        if (!host.libraryLocked() || !host.isReadyLocked())
            throw;
        return false;
    }
}

bool SFTPChannel::shutdownLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp) noexcept {
    // The channel's EOF and close go out whole before anything else is sent (a packet cut short
    // would swallow the next one); then the close waits for the server's own, which a server that
    // stopped answering sends only when it wakes.
    int rc = libssh2_sftp_shutdown(sftp);
    for (int round = 0; rc == LIBSSH2_ERROR_EAGAIN && host.outboundPendingLocked() && round < 300; ++round) {
        host.waitLocked(0.1);
        rc = libssh2_sftp_shutdown(sftp);
    }
    return rc != LIBSSH2_ERROR_EAGAIN;
}

void SFTPChannel::retireLocked(SSHChannelHost& host) noexcept {
    stale_ = false;
    // Handles of the old session mean nothing to the new one: their callers' next steps fail.
    handles_.clear();
    readAhead_.clear();
    writeBehind_.clear();
    LIBSSH2_SFTP* const old = std::exchange(sftp_, nullptr);
    std::vector<LIBSSH2_SFTP*> lanes = std::exchange(lanes_, {});
    if (!old || !host.libraryLocked())
        return;
    std::fprintf(stderr, "velmora: sftp: a step was given up on; the SFTP session starts anew\n");
    // A batch's further sessions may hold unanswered requests as well: they end with it.
    lanes.push_back(old);
    for (LIBSSH2_SFTP* const ending : lanes) {
        if (shutdownLocked(host, ending))
            heardLocked();  // its close was answered
        else
            retired_.push_back(ending);
    }
}

void SFTPChannel::reapRetiredLocked(SSHChannelHost& host) noexcept {
    if (std::erase_if(retired_, [&](LIBSSH2_SFTP* old) { return shutdownLocked(host, old); }) > 0)
        heardLocked();
}

void SFTPChannel::awaitRetiredLocked(SSHChannelHost& host) {
    // A server that wakes still runs what the old session had queued (an open that empties a
    // partial file, a rename): nothing new starts until it has answered the close, which it does
    // after the last of them.
    constexpr double kPollSeconds = 0.2;
    for (;;) {
        reapRetiredLocked(host);
        if (retired_.empty())
            return;
        lookLocked(host);
        const double left = std::chrono::duration<double>(answerDeadlineLocked() - now()).count();
        if (left <= 0)
            throw giveUpLocked(FileTransferError::noAnswer(limitText()));
        giveLockBackLocked(
            host, [] { return false; }, std::min(left, kPollSeconds));
        if (!host.libraryLocked())
            throw FileTransferError::sftpUnavailable("连接已断开");
    }
}

bool SFTPChannel::releaseLocked() noexcept {
    if (const std::optional<SFTPChannelRoute::SecondConnection> second = route_.release())
        second->session->disconnect();
    // A close that has sent its request answers "would block" and keeps the handle allocated
    // until the reply; it stays listed, and the SFTP session (which the handle points into) stays
    // too, so that the session's second round, with the socket shut, makes the close fail and free.
    std::erase_if(handles_, [](const auto& entry) {
        return libssh2_sftp_close_handle(entry.second) != LIBSSH2_ERROR_EAGAIN;
    });
    if (!handles_.empty())
        return true;
    readAhead_.clear();
    writeBehind_.clear();
    const auto shutDown = [](LIBSSH2_SFTP* old) {
        return libssh2_sftp_shutdown(old) != LIBSSH2_ERROR_EAGAIN;
    };
    std::erase_if(retired_, shutDown);
    std::erase_if(lanes_, shutDown);
    if (!sftp_)
        return !retired_.empty() || !lanes_.empty();
    if (libssh2_sftp_shutdown(sftp_) == LIBSSH2_ERROR_EAGAIN)
        return true;  // still set: the session repeats once the socket is shut
    sftp_ = nullptr;
    stale_ = false;
    return !retired_.empty() || !lanes_.empty();
}

void SFTPChannel::forgetLocked() noexcept {
    (void)route_.release();
    handles_.clear();
    readAhead_.clear();
    writeBehind_.clear();
    retired_.clear();
    lanes_.clear();
    sftp_ = nullptr;
    stale_ = false;
}

FileTransferError SFTPChannel::failureLocked(const SSHChannelHost& host, const std::string& context,
                                             const std::optional<std::string>& path, int rc,
                                             LIBSSH2_SFTP* sftp) {
    if (!sftp_)
        return FileTransferError::notConnected();
    LIBSSH2_SESSION* const session = host.libraryLocked();
    // This call's own code: the session keeps the last code any call set, which may be an earlier
    // step's time-out or status.
    const int code = rc != 0 ? rc : session ? libssh2_session_last_errno(session) : 0;
    // The library gave up waiting for the answer itself: the server is silent, not the channel
    // broken. A broken channel's step is tried again, which would wait a whole limit more.
    if (session && code == LIBSSH2_ERROR_TIMEOUT)
        return giveUpLocked(FileTransferError::noAnswer(noAnswerText(now() - std::max(stepFrom_, heardAt_))));
    // libssh2 keeps the status of the last reply it saw, so it means something only when this
    // failure was an SFTP status reply; a dropped connection would otherwise read as a stale
    // "no such file".
    unsigned long status = LIBSSH2_FX_OK;
    if (session && code == LIBSSH2_ERROR_SFTP_PROTOCOL)
        status = libssh2_sftp_last_error(sftp ? sftp : sftp_);
    const std::string where = path.value_or("远端路径");
    switch (status) {
        case LIBSSH2_FX_OK:
            // No answer of the server's: the library may have given up half way through a request.
            return giveUpLocked(FileTransferError::sftpUnavailable(
                host.lastError(context, SSHError::Kind::channel).message()));
        case LIBSSH2_FX_NO_SUCH_FILE:
        case LIBSSH2_FX_NO_SUCH_PATH:
            return FileTransferError::notFound(where);
        case LIBSSH2_FX_PERMISSION_DENIED:
        case LIBSSH2_FX_WRITE_PROTECT:
            return FileTransferError::permissionDenied(where);
        case LIBSSH2_FX_FILE_ALREADY_EXISTS:
            return FileTransferError::alreadyExists(where);
        case LIBSSH2_FX_NO_CONNECTION:
        case LIBSSH2_FX_CONNECTION_LOST:
            return FileTransferError::sftpUnavailable("连接已断开");
        default:
            return FileTransferError::remote(static_cast<std::uint32_t>(status), context, message(status));
    }
}

std::string SFTPChannel::message(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "文件不存在";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "权限不足";
        case LIBSSH2_FX_FAILURE:
            return "远端操作失败";
        case LIBSSH2_FX_OP_UNSUPPORTED:
            return "服务端不支持该操作";
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
            return "远端磁盘空间不足";
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return "超出远端配额";
        case LIBSSH2_FX_DIR_NOT_EMPTY:
            return "目录不为空";
        case LIBSSH2_FX_NOT_A_DIRECTORY:
            return "目标不是目录";
        default:
            return "远端返回状态码 " + std::to_string(status);
    }
}

LIBSSH2_SFTP_HANDLE* SFTPChannel::handleLocked(const Uuid& handle, const char* goneText) {
    const auto found = handles_.find(handle);
    if (found == handles_.end())
        throw FileTransferError::sftpUnavailable(goneText);
    return found->second;
}

// MARK: - Folders and attributes

RemoteListing SFTPChannel::list(const RemotePath& folder, bool includeHidden, std::stop_token stop) {
    if (const auto second = route_.elsewhere(*this))
        return second->list(folder, includeHidden, std::move(stop));
    const Uuid handle = openDirectory(folder);
    RemoteListing listed;
    // "." and ".." once each are every folder's; any more count like entries, so that a server
    // that never ends a folder cannot keep the listing going.
    std::size_t namesRead = 0;
    try {
        for (;;) {
            if (stop.stop_requested())
                throw FileTransferError::cancelled();
            SFTPDirectoryBatch batch = readDirectoryBatch(handle, folder, kListBatchEntries);
            namesRead += static_cast<std::size_t>(batch.namesRead);
            const std::size_t kept = listed.entries.size() +
                                     static_cast<std::size_t>(listed.skipped.count()) + batch.entries.size() +
                                     static_cast<std::size_t>(batch.skipped.count());
            if (kept > kListEntryLimit || namesRead > kListEntryLimit + 2)
                throw FileTransferError::sftpUnavailable("目录条目超过 " + std::to_string(kListEntryLimit) +
                                                         " 上限，已中止列举");
            std::move(batch.entries.begin(), batch.entries.end(), std::back_inserter(listed.entries));
            listed.skipped.add(batch.skipped);
            if (batch.reachedEnd)
                break;
        }
    } catch (...) {
        try {
            closeHandle(handle);
        } catch (...) {
            // The step's own failure is the one worth reporting.
        }
        throw;
    }
    closeHandle(handle);
    if (!includeHidden)
        std::erase_if(listed.entries, [](const RemoteEntry& entry) { return entry.name.starts_with('.'); });
    listed.entries = RemoteEntry::sorted(std::move(listed.entries));
    return listed;
}

Uuid SFTPChannel::openDirectory(const RemotePath& folder) {
    if (const auto second = route_.elsewhere(*this))
        return second->openDirectory(folder);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = folder.raw();
    LIBSSH2_SFTP_HANDLE* handle = retryHandleLocked(host, [&] {
        return libssh2_sftp_open_ex(sftp, text.data(), static_cast<unsigned>(text.size()), 0, 0,
                                    LIBSSH2_SFTP_OPENDIR);
    });
    if (!handle)
        throw failureLocked(host, "打开远端目录", text);
    const Uuid id = Uuid::random();
    handles_.emplace(id, handle);
    return id;
}

SFTPDirectoryBatch SFTPChannel::readDirectoryBatch(const Uuid& handle, const RemotePath& folder,
                                                   int maxEntries) {
    if (const auto second = route_.elsewhere(*this))
        return second->readDirectoryBatch(handle, folder, maxEntries);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP_HANDLE* library = handleLocked(handle, "目录句柄已失效");
    SFTPDirectoryBatch batch;
    if (maxEntries <= 0)
        return batch;
    char name[kNameBufferBytes];
    // Only for a name that does not fit `name`.
    std::vector<char> longName;
    // The library answers 0 both for the end of the folder and for an entry whose name is empty;
    // only for the entry does it write the name's closing NUL.
    constexpr char untouched = '\x01';
    while (batch.namesRead < maxEntries) {
        LIBSSH2_SFTP_ATTRIBUTES record{};
        std::memset(name, 0, sizeof name);
        name[0] = untouched;
        const char* read = name;
        // No buffer for the long "ls -l" line: the library would fail the whole read when one of
        // those lines is longer than the buffer, and nothing here reads it.
        int rc = libssh2_sftp_readdir_ex(library, name, sizeof name, nullptr, 0, &record);
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
            // The library keeps that entry for the next call (it came with the last answer, so no
            // request is made): read it whole, to step past it.
            if (longName.empty())
                longName.resize(kLongestListedName);
            longName[0] = untouched;
            record = {};
            rc = libssh2_sftp_readdir_ex(library, longName.data(), longName.size(), nullptr, 0, &record);
            if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL)
                throw FileTransferError::invalidPath(folder.raw() + " 中有条目的名称超过 " +
                                                     std::to_string(kLongestListedName - 1) +
                                                     " 字节或无法解析，无法读取该目录");
            read = longName.data();
        }
        if (rc == 0 && read[0] == untouched) {
            batch.reachedEnd = true;
            return batch;
        }
        if (rc < 0) {
            // Returned, not recorded in the session: the session's code may be an earlier call's.
            if (rc == LIBSSH2_ERROR_EAGAIN) {
                waitLocked(host);
                continue;
            }
            throw failureLocked(host, "读取远端目录", std::nullopt, rc);
        }
        heardLocked();
        ++batch.namesRead;
        const std::string_view listed(read, static_cast<std::size_t>(rc));
        if (listed == "." || listed == "..")
            continue;
        if (listed.size() >= kNameBufferBytes) {
            batch.skipped.add(SkippedRemoteEntries::Reason::nameTooLong, listed);
            continue;
        }
        // The path keeps the listed bytes: a cleaned name could reach another file ("x " and "x").
        std::optional<RemotePath> path = folder.exactChild(listed);
        if (!path) {
            batch.skipped.add(SkippedRemoteEntries::Reason::invalidName, listed);
            continue;
        }
        batch.entries.push_back(
            RemoteEntry{Utf8::repairing(listed), std::move(*path), makeAttributes(record)});
    }
    return batch;
}

FileAttributes SFTPChannel::attributes(const RemotePath& path, bool followSymlink) {
    if (const auto second = route_.elsewhere(*this))
        return second->attributes(path, followSymlink);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = path.raw();
    LIBSSH2_SFTP_ATTRIBUTES record{};
    const int rc = retryLocked(host, [&] {
        return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                    followSymlink ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &record);
    });
    if (rc != 0)
        throw failureLocked(host, "读取远端属性", text, rc);
    return makeAttributes(record);
}

void SFTPChannel::createDirectory(const RemotePath& path) {
    if (const auto second = route_.elsewhere(*this))
        return second->createDirectory(path);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = path.raw();
    const int rc = retryLocked(host, [&] {
        return libssh2_sftp_mkdir_ex(sftp, text.data(), static_cast<unsigned>(text.size()), kNewFolderMode);
    });
    if (rc == 0)
        return;
    FileTransferError failure = failureLocked(host, "创建远端目录", text, rc);
    if (failure.kind() == FileTransferError::Kind::alreadyExists)
        return;
    // OpenSSH answers a mkdir of an existing folder with a plain failure (4), not "already
    // exists" (11): look again, and a folder there now (ours or a concurrent creator's) is success.
    if (failure.kind() != FileTransferError::Kind::sftpUnavailable &&
        failure.kind() != FileTransferError::Kind::noAnswer &&
        failure.kind() != FileTransferError::Kind::notConnected) {
        LIBSSH2_SFTP_ATTRIBUTES record{};
        const int statRC = retryLocked(host, [&] {
            return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                        LIBSSH2_SFTP_STAT, &record);
        });
        if (statRC == 0 && makeAttributes(record).isDirectory)
            return;
    }
    throw failure;
}

void SFTPChannel::remove(const RemotePath& path, const char* context,
                         int (*call)(LIBSSH2_SFTP*, const char*, unsigned)) {
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = path.raw();
    const int rc =
        retryLocked(host, [&] { return call(sftp, text.data(), static_cast<unsigned>(text.size())); });
    if (rc != 0)
        throw failureLocked(host, context, text, rc);
}

void SFTPChannel::removeFile(const RemotePath& path) {
    if (const auto second = route_.elsewhere(*this))
        return second->removeFile(path);
    remove(path, "删除远端文件", libssh2_sftp_unlink_ex);
}

void SFTPChannel::removeDirectory(const RemotePath& path) {
    if (const auto second = route_.elsewhere(*this))
        return second->removeDirectory(path);
    remove(path, "删除远端目录", libssh2_sftp_rmdir_ex);
}

void SFTPChannel::performRename(const RemotePath& source, const RemotePath& target, bool posix) {
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& from = source.raw();
    const std::string& to = target.raw();
    const int rc = retryLocked(host, [&] {
        if (posix)
            return libssh2_sftp_posix_rename_ex(sftp, from.data(), from.size(), to.data(), to.size());
        return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                      static_cast<unsigned>(to.size()), 0);
    });
    if (rc == 0)
        return;
    // libssh2 refuses the extension itself when the server did not offer it, without asking
    // the server: it returns the protocol's "unsupported" status as its own error code.
    if (posix && rc == static_cast<int>(kStatusUnsupported))
        throw FileTransferError::remote(kStatusUnsupported, "重命名远端文件", message(kStatusUnsupported));
    throw failureLocked(host, "重命名远端文件", to, rc);
}

void SFTPChannel::rename(const RemotePath& source, const RemotePath& target) {
    if (const auto second = route_.elsewhere(*this))
        return second->rename(source, target);
    try {
        performRename(source, target, true);
        return;
    } catch (const FileTransferError& error) {
        if (error.kind() != FileTransferError::Kind::remote || error.code() != kStatusUnsupported)
            throw;
    }
    bool targetExists = true;
    try {
        (void)attributes(target, false);
    } catch (const FileTransferError& error) {
        if (error.kind() != FileTransferError::Kind::notFound)
            throw;
        targetExists = false;
    }
    if (targetExists) {
        try {
            removeFile(target);
        } catch (const FileTransferError& error) {
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
        }
    }
    performRename(source, target, false);
}

void SFTPChannel::renameWithoutReplacing(const RemotePath& source, const RemotePath& target) {
    if (const auto second = route_.elsewhere(*this))
        return second->renameWithoutReplacing(source, target);
    performRename(source, target, false);
}

void SFTPChannel::setPermissions(const RemotePath& path, std::uint16_t mode) {
    if (const auto second = route_.elsewhere(*this))
        return second->setPermissions(path, mode);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = path.raw();
    LIBSSH2_SFTP_ATTRIBUTES record{};
    record.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    record.permissions = mode & 07777;
    const int rc = retryLocked(host, [&] {
        return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                    LIBSSH2_SFTP_SETSTAT, &record);
    });
    if (rc != 0)
        throw failureLocked(host, "修改远端权限", text, rc);
}

RemotePath SFTPChannel::realPathLocked(SSHChannelHost& host, std::string_view path) {
    if (!sftp_)
        throw FileTransferError::notConnected();
    char* buffer = pathBuffer_.data();
    const std::string text(path);
    int rc = 0;
    for (;;) {
        rc = libssh2_sftp_symlink_ex(sftp_, text.data(), static_cast<unsigned>(text.size()), buffer,
                                     kRealPathBytes, LIBSSH2_SFTP_REALPATH);
        if (rc == LIBSSH2_ERROR_EAGAIN) {
            waitLocked(host);
            continue;
        }
        heardLocked();
        break;
    }
    if (rc <= 0)
        throw failureLocked(host, "解析远端路径", text, rc);
    const std::string resolved = Utf8::repairing(std::string_view(buffer, static_cast<std::size_t>(rc)));
    try {
        return RemotePath(resolved);
    } catch (const RemotePathError&) {
        throw FileTransferError::invalidPath(resolved);
    }
}

RemotePath SFTPChannel::homeDirectory() {
    if (const auto second = route_.elsewhere(*this))
        return second->homeDirectory();
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    ensureStartedLocked(host);
    return realPathLocked(host, ".");
}

}  // namespace velmora
