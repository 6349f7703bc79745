#pragma once

// Which SFTP channel serves a call: the one place that decides it for a session. Browsing (the file
// panels' listings and file operations) runs on the session's browsing channel; transfers run on a
// channel of their own where the server takes another, so that a listing never waits behind a
// transfer's steps, else on the browsing channel. One channel for all transfers: every channel's
// steps take the connection's one operation lock, and large files on three channels at once moved a
// fifth slower than on one (the lock changed hands for every chunk); small files overlap within a
// channel in batches.
//
// Small files of separate transfers overlap as those of one transfer do: a batch takes the least
// busy of the transfers channel and up to two more channels of its own, opened as batches find the
// others busy where the server takes them (no new connection); large files stay on the one channel.
//
// A server may refuse the browsing channel while the connection goes on (tinysshd takes one session
// channel per connection, and the terminal holds it). Its steps then run on a second connection to
// the same server (SSHSession::openSecondConnection), decided at the first step and dropped with
// the session's clean-up. Each browsing channel holds a route for that decision (`elsewhere`).
//
// Threads: any worker thread (never the GUI thread); the first call may wait for the server while
// a channel starts or the second connection opens. The decision's state is guarded by a mutex
// never held across I/O.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class SFTPChannel;
class SSHSession;

class SFTPChannelRoute final {
public:
    enum class Use { browsing, transfers };

    /// The channel that serves `use` on `session`, made (and for transfers started) on first
    /// demand. Throws when the connection is gone.
    [[nodiscard]] static std::shared_ptr<SFTPChannel> of(const std::shared_ptr<SSHSession>& session, Use use);

    /// The channel one batch of small files runs on, held by the batch until it ends.
    class BatchLease final {
    public:
        BatchLease(std::shared_ptr<SFTPChannel> channel, std::function<void()> release, bool spread = false);
        BatchLease(const BatchLease&) = delete;
        BatchLease& operator=(const BatchLease&) = delete;
        ~BatchLease();
        [[nodiscard]] SFTPChannel& channel() const { return *channel_; }
        /// Whether the batch may start more SFTP sessions of its channel (SFTPFileBatches): only
        /// on the transfers channels, once browsing has its place and while the server takes more.
        [[nodiscard]] bool spread() const { return spread_; }

    private:
        std::shared_ptr<SFTPChannel> channel_;
        std::function<void()> release_;
        bool spread_ = false;
    };
    /// For a batch of a transfer on `channel`: where that is `session`'s channel for transfers, the
    /// least busy of it and the batch channels (one more is opened while all are busy, up to the
    /// limit, unless the server refused one); else `channel` itself.
    [[nodiscard]] static BatchLease forBatch(const std::shared_ptr<SSHSession>& session,
                                             const std::shared_ptr<SFTPChannel>& channel);

    /// A channel on a second connection, and that connection, which lives as long as it is used.
    struct SecondConnection {
        std::shared_ptr<SSHSession> session;
        std::shared_ptr<SFTPChannel> channel;
    };
    /// Opens a second connection with its channel; throws SSHError or FileTransferError.
    using SecondConnectionOpener = std::function<SecondConnection()>;

    /// Without an opener every step runs on its own channel.
    explicit SFTPChannelRoute(SecondConnectionOpener openSecond = {});
    SFTPChannelRoute(const SFTPChannelRoute&) = delete;
    SFTPChannelRoute& operator=(const SFTPChannelRoute&) = delete;

    /// The channel on the second connection that the steps of `channel` (whose route this is) go
    /// to; nullptr while they run on `channel`. At the first step it starts the SFTP session on
    /// `channel`, and opens the second connection when the server refuses the channel.
    [[nodiscard]] std::shared_ptr<SFTPChannel> elsewhere(SFTPChannel& channel);
    /// The server's refusal that moved the steps onto a second connection; nullopt while they run
    /// on their own channel.
    [[nodiscard]] std::optional<std::string> movedBecause() const;
    /// The channel on the second connection the steps went to, without deciding anything;
    /// nullptr while they run on their own channel or nothing is decided yet.
    [[nodiscard]] std::shared_ptr<SFTPChannel> movedTo() const;
    /// Whether the steps of the channel this route is for have started on its own connection.
    [[nodiscard]] bool startedHere() const;
    /// The session's clean-up, under its operation lock: the next step decides anew. Returns the
    /// second connection, let go of here.
    [[nodiscard]] std::optional<SecondConnection> release() noexcept;

private:
    const SecondConnectionOpener openSecond_;
    mutable std::mutex mutex_;  // guards the three below; never held across I/O
    bool startedHere_ = false;
    std::optional<SecondConnection> second_;
    std::optional<std::string> movedBecause_;
};

}  // namespace velmora
