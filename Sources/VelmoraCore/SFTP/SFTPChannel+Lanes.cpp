// The SFTP channel's further SFTP sessions for batches of small files: started beside its own when
// a batch is large enough, kept and ended with it.

#include <algorithm>
#include <optional>

#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatches.hpp"

namespace velmora {

namespace {

// Each is a server process; with more, loopback gained little. OpenSSH takes ten session channels
// per connection by default: the terminal, browsing and the transfers channel with its three leave
// room for a second transfers channel with its own; a refusal only ends the asking.
constexpr std::size_t kBatchSessions = SFTPFileBatches::sessionsAtMost;
// Files of a batch per further session: a batch of a few files gains nothing from another process.
constexpr std::size_t kFilesPerSession = 16;

}  // namespace

std::vector<LIBSSH2_SFTP*> SFTPChannel::batchSessionsLocked(SSHChannelHost& host, std::size_t files) {
    LIBSSH2_SFTP* const own = ensureStartedLocked(host);
    const std::size_t wanted = std::clamp<std::size_t>(files / kFilesPerSession, 1, kBatchSessions);
    while (!lanesRefused_ && lanes_.size() + 1 < wanted) {
        LIBSSH2_SFTP* const lane = startLaneLocked(host);
        if (!lane) {
            lanesRefused_ = true;
            break;
        }
        lanes_.push_back(lane);
    }
    std::vector<LIBSSH2_SFTP*> sessions{own};
    sessions.insert(sessions.end(), lanes_.begin(), lanes_.end());
    sessions.resize(std::min(sessions.size(), wanted));
    return sessions;
}

LIBSSH2_SFTP* SFTPChannel::startLaneLocked(SSHChannelHost& host) {
    LIBSSH2_SFTP* const own = sftp_;
    const auto gone = [&] { return !host.libraryLocked() || !host.isReadyLocked() || sftp_ != own; };
    std::optional<SSHChannelOpenTurn> turn;
    takeChannelOpenTurnLocked(host, turn);
    if (gone())
        throw FileTransferError::sftpUnavailable("连接已断开");
    LIBSSH2_SESSION* const session = host.libraryLocked();
    LIBSSH2_SFTP* lane = nullptr;
    for (;;) {
        forgetLastErrorLocked(host);
        lane = libssh2_sftp_init(session);
        if (lane || !wouldBlockLocked(host))
            break;
        lookLocked(host);
        const double left = std::chrono::duration<double>(answerDeadlineLocked() - now()).count();
        if (left <= 0) {
            // Let go of the open libssh2 waits for, or take the answer that just came.
            lane = dropUnansweredStartLocked(host);
            if (!lane)
                throw giveUpLocked(FileTransferError::noAnswer(noAnswerText({})));
            break;
        }
        // The channel open's answer comes to the session, not to a channel a wait could watch:
        // the wait ends as soon as another holder of the lock takes anything in.
        giveLockBackLocked(
            host, [] { return true; }, std::min(left, SSHChannelHost::socketWaitSeconds));
        if (gone())
            throw FileTransferError::sftpUnavailable("连接已断开");
    }
    if (!lane) {
        if (gone())
            throw FileTransferError::sftpUnavailable("连接已断开");
        // Refused (most often the server's limit of sessions): the batch goes on with those it has,
        // and the channel asks no more until its own session starts anew.
        forgetLastErrorLocked(host);
        return nullptr;
    }
    heardLocked();
    if (writeRequestBytes_ > 0)
        libssh2_sftp_set_max_write(lane, writeRequestBytes_);
    libssh2_sftp_set_max_read(lane, readRequestBytes_);
    return lane;
}

}  // namespace velmora
