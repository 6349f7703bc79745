#pragma once

// The SFTP channel of one SSH session: the libssh2 SFTP session (started on first use), the table
// of open remote handles, their read-ahead and write-behind buffers, and the folder, attribute and
// chunk steps; small files in flight together are SFTPFileBatches', which may spread a large batch
// over more SFTP sessions of the channel's own, kept and ended with its first. A session has a
// browsing one, shared by every client of that session, and one for transfers
// (SFTPChannelRoute::of).
//
// Threads: any worker thread (never the GUI thread). Each step takes the channel's lane and then
// the session's fair operation lock, for one library exchange (one chunk, one batch of a
// listing). While a step waits for the server it gives the operation lock back (the terminal and
// forwarding go on) and keeps the lane, so no other SFTP step resumes the library's SFTP state
// meanwhile. A step that hears nothing for `answerSeconds` once it has its turn fails (bytes
// arriving for any channel of the connection count: its answer may wait behind them on the
// link), and so does any step the library left half way; the next step then ends that SFTP
// session (its handles with it) and starts a new one once the server has ended the old, because
// the library matches an unfinished request's late answer to the next request of the same kind
// (an open would get another file's handle), and a server that wakes still runs what the old
// session had queued. Callers hold handle identifiers, never library handles; a handle stays open
// until closed or until the session cleans up, which releases everything here first. Failures:
// FileTransferError, or SSHError when the connection itself fails.
//
// Which channel serves a call, and whether a browsing channel's steps run on a second connection
// because the server refused it beside the terminal, is SFTPChannelRoute's to decide.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemoteListing.hpp"
#include "VelmoraCore/SFTP/SFTPChannelRoute.hpp"
#include "VelmoraCore/SFTP/SFTPDirectoryBatch.hpp"
#include "VelmoraCore/SFTP/SFTPLinkPace.hpp"
#include "VelmoraCore/SSH/FIFOLock.hpp"
#include "VelmoraCore/SSH/SSHChannelHost.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class SSHSession;

class SFTPChannel final : public SSHSessionAttachment {
public:
    /// How long a step waits for the server before it gives up: 30 s, or whole seconds from 1 to
    /// 300 in VELMORA_SFTP_ANSWER_SECONDS (read at every step).
    [[nodiscard]] static int answerSeconds();

    /// The failure text of a step the server left without an answer after `waited`: the whole
    /// seconds waited, or the limit in force when the wait was shorter than one.
    [[nodiscard]] static std::string noAnswerText(std::chrono::steady_clock::duration waited);

    /// The steady clock the answer limit is measured on.
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    /// A channel on `host`, held weakly: steps fail as not connected once it is gone. With
    /// `openSecond`, a refused channel moves to the connection it opens. `clock` is the real
    /// steady clock unless given.
    explicit SFTPChannel(std::weak_ptr<SSHChannelHost> host,
                         SFTPChannelRoute::SecondConnectionOpener openSecond = {}, SteadyClock clock = {});
    SFTPChannel(const SFTPChannel&) = delete;
    SFTPChannel& operator=(const SFTPChannel&) = delete;

    /// Starts the SFTP session now rather than at the first step. False when the server refused
    /// it and the connection goes on; throws when the connection is gone.
    [[nodiscard]] bool start();

    /// The folder's entries, and those left out because their names cannot name a file.
    [[nodiscard]] RemoteListing list(const RemotePath& folder, bool includeHidden, std::stop_token stop = {});
    [[nodiscard]] Uuid openDirectory(const RemotePath& folder);
    [[nodiscard]] SFTPDirectoryBatch readDirectoryBatch(const Uuid& handle, const RemotePath& folder,
                                                        int maxEntries);
    [[nodiscard]] FileAttributes attributes(const RemotePath& path, bool followSymlink);
    /// An existing folder counts as success.
    void createDirectory(const RemotePath& path);
    void removeFile(const RemotePath& path);
    void removeDirectory(const RemotePath& path);
    /// Replaces an existing file at `target`.
    void rename(const RemotePath& source, const RemotePath& target);
    /// The protocol's plain rename, which a server must refuse when `target` exists.
    void renameWithoutReplacing(const RemotePath& source, const RemotePath& target);
    void setPermissions(const RemotePath& path, std::uint16_t mode);
    /// Opens a remote file with libssh2's open flags and creation mode, positioned at `offset`.
    [[nodiscard]] Uuid openFile(const RemotePath& path, unsigned long flags, std::uint64_t offset, long mode);
    [[nodiscard]] Uuid openRead(const RemotePath& path, std::uint64_t offset);
    /// 1 to 65,536 bytes; nullopt at the end of the file.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> readChunk(const Uuid& handle, int maxBytes);
    /// Queues `data` behind the handle's earlier writes; returns the file offset below which the
    /// server has acknowledged every byte (later bytes may still be on their way).
    std::uint64_t writeChunk(const Uuid& handle, std::span<const std::uint8_t> data);
    /// An identifier that is not registered is ignored.
    void closeHandle(const Uuid& handle);
    /// The server's real path of ".", the folder SFTP starts in.
    [[nodiscard]] RemotePath homeDirectory();
    /// The Chinese text for an SFTP status code.
    [[nodiscard]] static std::string message(unsigned long status);
    /// Where this channel's steps run: here, or on a second connection (and why).
    [[nodiscard]] const SFTPChannelRoute& route() const { return route_; }
    /// Moves each time the channel where the steps run shows the server at work: a whole answer,
    /// bytes of one still coming in (a large answer over a slow link takes seconds), bytes of ours
    /// taken, or, while a step waits, bytes coming in for other channels that its answer may be
    /// behind. Read from any thread, without a turn: the callers waiting for theirs learn through
    /// it what the step in turn hears.
    [[nodiscard]] std::uint64_t heardCount() const;

    // SSHSessionAttachment: the session's clean-up, under its operation lock.
    [[nodiscard]] bool releaseLocked() noexcept override;
    void forgetLocked() noexcept override;

private:
    /// While it lives (the operation lock held), the library's read time-out of the session is far
    /// past the answer limit, so the library never gives up on a step before the limit does; the
    /// session's own time-out (the limit of its other requests) is back whenever the lock is given
    /// back.
    class ReadTimeoutLift {
    public:
        ReadTimeoutLift(SFTPChannel& channel, SSHChannelHost& host);
        ~ReadTimeoutLift();
        ReadTimeoutLift(const ReadTimeoutLift&) = delete;
        ReadTimeoutLift& operator=(const ReadTimeoutLift&) = delete;

    private:
        SFTPChannel& channel_;
        SSHChannelHost& host_;
    };

    /// The lane, then the session (kept alive), its operation lock and the lifted read time-out;
    /// released in reverse.
    struct Turn {
        FIFOLock::Guard lane;
        std::shared_ptr<SSHChannelHost> host;
        SSHOperationHold operation;
        ReadTimeoutLift lift;
    };
    [[nodiscard]] Turn turn();

    /// Per open remote file, bytes [next, end): read ahead and not yet handed out, or written and
    /// not yet acknowledged by the server.
    struct HandleBuffer {
        std::vector<std::uint8_t> bytes;
        std::size_t next = 0;
        std::size_t end = 0;
        /// Written files: the offset below which the server has acknowledged every byte.
        std::uint64_t acknowledged = 0;
        /// How fast the link moves this file's bytes, which holds what it keeps on their way.
        SFTPLinkPace pace;
    };

    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    /// When a step asked for its turn, and how many steps of the channel had been given up on for
    /// the server's silence by then.
    struct Asking {
        std::chrono::steady_clock::time_point at;
        std::uint64_t silentGiveUps = 0;
    };
    [[nodiscard]] Asking asking() const;
    /// The current step's turn began: its wait for the server counts from now, or from its asking
    /// when a step it waited behind was given up on for silence (that server has been silent as
    /// long for it too).
    void beginStepLocked(const Asking& asked);
    /// The server answered: the wait for its next answer starts now.
    void heardLocked();
    /// Counts as heard any change of the library's channel since the last look: bytes queued for
    /// it or taken in, ours sent (the link takes them only as the server's side acknowledges
    /// them) or more room for them; and bytes coming in on the connection for any channel. While a
    /// wait gives the lock back, whoever holds it may read for the channel.
    void lookLocked(SSHChannelHost& host);
    /// When the current step gives up waiting for the server.
    [[nodiscard]] std::chrono::steady_clock::time_point answerDeadlineLocked() const;

    // Decides at the first step whether the steps run here; it starts the SFTP session within
    // this channel's lane.
    friend class SFTPChannelRoute;
    // Small files in flight together: its steps run within this channel's turns.
    friend class SFTPFileBatches;
    /// Why the server refused the SFTP session's channel, asked with one plain channel open:
    /// libssh2's SFTP start keeps none of the server's answer.
    [[nodiscard]] std::string channelRefusalLocked(SSHChannelHost& host);
    /// After the start got no answer in time: has libssh2 let go of the channel open it waited for
    /// (the answer that came meanwhile, if any, is the result).
    [[nodiscard]] LIBSSH2_SFTP* dropUnansweredStartLocked(SSHChannelHost& host);

    // Every member below ending in Locked runs within a turn.
    /// Starts the SFTP session on first use (only when the session is signed in), and anew after a
    /// step was given up on.
    LIBSSH2_SFTP* ensureStartedLocked(SSHChannelHost& host);
    /// The SFTP sessions a batch of `files` small files spreads its opens and renames over: the
    /// channel's own first, then for a large batch more of the channel's own, each a server process
    /// of its own, started on first demand while the server takes them. libssh2 keeps one open and
    /// one rename in flight per session, so a tree of small files otherwise moves one round trip
    /// per file. They end with the channel's own session (retired with it, released before it).
    [[nodiscard]] std::vector<LIBSSH2_SFTP*> batchSessionsLocked(SSHChannelHost& host, std::size_t files);
    /// Waits, the lock given back, for the connection's turn to open a channel, held in `turn`.
    void takeChannelOpenTurnLocked(SSHChannelHost& host, std::optional<SSHChannelOpenTurn>& turn);
    /// One more SFTP session beside the started one; nullptr when the server refused it.
    [[nodiscard]] LIBSSH2_SFTP* startLaneLocked(SSHChannelHost& host);
    /// Ends the current SFTP session without waiting for the server: its handles are forgotten and
    /// freed, and its channel closes in the background (see reapRetiredLocked).
    void retireLocked(SSHChannelHost& host) noexcept;
    /// Waits (the operation lock given back) until every retired SFTP session has ended; throws
    /// no-answer when they have not within the limit.
    void awaitRetiredLocked(SSHChannelHost& host);
    /// Moves the closes of retired SFTP sessions on; those the server has answered are gone.
    void reapRetiredLocked(SSHChannelHost& host) noexcept;
    /// One call of libssh2_sftp_shutdown(), sent whole; false while it waits for the server.
    [[nodiscard]] bool shutdownLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp) noexcept;
    /// The failure of a step given up on: the session may hold an unanswered request.
    [[nodiscard]] FileTransferError giveUpLocked(FileTransferError failure);
    /// Waits for the server with the operation lock given back, until the socket or the channel
    /// may have something. Throws once the step's answer deadline passed, and when the session
    /// cleaned up meanwhile.
    void waitLocked(SSHChannelHost& host);
    /// The same with a deadline of the caller's own.
    void waitLocked(SSHChannelHost& host, std::chrono::steady_clock::time_point deadline);
    /// host.waitGivingLockBackLocked() with the session's own read time-out while the lock is away.
    void giveLockBackLocked(SSHChannelHost& host, std::function<bool()> arrived, double seconds);
    /// Runs `work` with the operation lock given back and the lane kept, as a wait would. Answers
    /// that came meanwhile are taken in by the next step, before it waits. Throws when the
    /// connection or this SFTP session went meanwhile, after `work`.
    void runGivingLockBackLocked(SSHChannelHost& host, const std::function<void()>& work);
    /// Raises the session's read time-out far past the answer limit (see ReadTimeoutLift);
    /// lowerReadTimeoutLocked() puts it back and tells whether it had raised it.
    void liftReadTimeoutLocked(SSHChannelHost& host);
    bool lowerReadTimeoutLocked(SSHChannelHost& host) noexcept;
    /// Clears the library's last error: a code read after the next call is that call's.
    static void forgetLastErrorLocked(const SSHChannelHost& host) noexcept;
    template <typename Call>
    int retryLocked(SSHChannelHost& host, Call&& call);
    template <typename Call>
    auto retryHandleLocked(SSHChannelHost& host, Call&& call) -> decltype(call());
    [[nodiscard]] bool wouldBlockLocked(const SSHChannelHost& host) const;
    /// What a failed library call means. `rc` is the call's own code; 0 for a call that returns
    /// a null handle, whose code is read from the session (cleared before the call).
    /// `sftp` is the SFTP session the call went to (a batch's may be another than the channel's own).
    [[nodiscard]] FileTransferError failureLocked(const SSHChannelHost& host, const std::string& context,
                                                  const std::optional<std::string>& path, int rc = 0,
                                                  LIBSSH2_SFTP* sftp = nullptr);
    [[nodiscard]] LIBSSH2_SFTP_HANDLE* handleLocked(const Uuid& handle, const char* goneText);
    /// The server's real path of `path`, normalised; the channel must be started.
    [[nodiscard]] RemotePath realPathLocked(SSHChannelHost& host, std::string_view path);
    void remove(const RemotePath& path, const char* context,
                int (*call)(LIBSSH2_SFTP*, const char*, unsigned));
    void performRename(const RemotePath& source, const RemotePath& target, bool posix);
    /// Reads and writes as large as the server says it takes, where it says.
    void takeServerLimitsLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp);
    void finishPendingReadLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library, HandleBuffer& ahead);
    void pushWritesLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library, HandleBuffer& pending,
                          std::size_t keep);
    /// Drops the unacknowledged writes, cuts the file back to the acknowledged bytes (best
    /// effort) and throws `failure`.
    [[noreturn]] void failWritesLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library,
                                       HandleBuffer& pending, const FileTransferError& failure);

    // libssh2's largest read request where the server says nothing (MAX_SFTP_READ_SIZE).
    static constexpr std::size_t kLibraryReadRequestBytes = 30000;

    const std::weak_ptr<SSHChannelHost> host_;
    const SteadyClock clock_;
    FIFOLock lane_;  // taken before the session's operation lock, see turn()
    SFTPChannelRoute route_;

    // Set by ensureStartedLocked() when the server refused the channel itself (not the subsystem).
    bool openRefused_ = false;

    // Guarded by the session's operation lock. Raw libssh2 pointers into the session's library
    // handle: releaseLocked() is their one owner, because the session must free them in order.
    LIBSSH2_SFTP* sftp_ = nullptr;
    // Set when a step gave up with a request of sftp_ perhaps unanswered: sftp_ is not trusted for
    // another step.
    bool stale_ = false;
    // The largest read request sftp_ sends: libssh2's own unless the server said more.
    std::size_t readRequestBytes_ = kLibraryReadRequestBytes;
    // The largest write request the server said it takes; 0 keeps libssh2's own.
    std::size_t writeRequestBytes_ = 0;
    // Batches' further SFTP sessions beside sftp_ (batchSessionsLocked), and whether the server
    // refused one since sftp_ started: no more are asked for then.
    std::vector<LIBSSH2_SFTP*> lanes_;
    bool lanesRefused_ = false;
    // The session whose read time-out a ReadTimeoutLift raised, and the time-out it had.
    LIBSSH2_SESSION* liftedSession_ = nullptr;
    long keptReadTimeout_ = 0;
    // SFTP sessions given up on whose channels are still closing.
    std::vector<LIBSSH2_SFTP*> retired_;
    // When the current step's wait for the server began (beginStepLocked), and when the server last
    // answered a step of this channel: a step waits for the server until the limit after the later
    // of the two.
    std::chrono::steady_clock::time_point stepFrom_{};
    std::chrono::steady_clock::time_point heardAt_{};
    // Steps given up on because the server left them unanswered; read by steps asking for a turn.
    std::atomic<std::uint64_t> silentGiveUps_{0};
    // The connection's received bytes when the server's silence toward the current step last
    // began (at that silence's start), for lookLocked.
    std::uint64_t linkBytesFrom_ = 0;
    std::chrono::steady_clock::time_point linkSilentFrom_{};
    // What the last look saw of the library's channel: its read window, the bytes queued for it and
    // its write window.
    struct Look {
        LIBSSH2_CHANNEL* channel = nullptr;
        unsigned long readWindow = 0;
        unsigned long queued = 0;
        unsigned long writeWindow = 0;
        bool operator==(const Look&) const = default;
    };
    Look lastLook_;
    std::atomic<std::uint64_t> heard_{0};
    std::unordered_map<Uuid, LIBSSH2_SFTP_HANDLE*> handles_;
    std::unordered_map<Uuid, HandleBuffer> readAhead_;
    std::unordered_map<Uuid, HandleBuffer> writeBehind_;
    std::vector<char> pathBuffer_;
};

template <typename Call>
inline int SFTPChannel::retryLocked(SSHChannelHost& host, Call&& call) {
    while (true) {
        const int rc = static_cast<int>(call());
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            heardLocked();
            return rc;
        }
        waitLocked(host);
    }
}

template <typename Call>
inline auto SFTPChannel::retryHandleLocked(SSHChannelHost& host, Call&& call) -> decltype(call()) {
    while (true) {
        forgetLastErrorLocked(host);
        auto handle = call();
        if (handle || !wouldBlockLocked(host)) {
            heardLocked();
            return handle;
        }
        waitLocked(host);
    }
}

}  // namespace velmora
