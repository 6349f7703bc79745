#pragma once

// The SFTP channels a session's transfers run on, beside the channel that browsing uses. libssh2
// keeps one request of a kind (open, stat, rename…) in flight per SFTP channel, and every channel
// takes its steps one at a time, so files moved one by one wait for a round trip per step; files
// on separate channels of the same connection overlap theirs (the server runs each channel on its
// own). Up to `maxChannels`, made on first demand; a server that refuses another channel is asked
// no more, and its transfers share the browsing channel as before.
//
// Threads: any worker thread. A lease keeps its channel counted as busy until it goes; the next
// lease gets an idle channel, a new one, or else the least busy.

#include <memory>
#include <mutex>
#include <vector>

#include "VelmoraCore/SSH/SSHChannelHost.hpp"

namespace velmora {

class SFTPChannel;
class SSHSession;

class SFTPChannelPool final : public SSHSessionAttachment,
                              public std::enable_shared_from_this<SFTPChannelPool> {
public:
    static constexpr int maxChannels = 4;

    class Lease final {
    public:
        Lease(std::shared_ptr<SFTPChannelPool> pool, std::shared_ptr<SFTPChannel> channel);
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        [[nodiscard]] const std::shared_ptr<SFTPChannel>& channel() const { return channel_; }

    private:
        std::shared_ptr<SFTPChannelPool> pool_;
        std::shared_ptr<SFTPChannel> channel_;
    };

    /// The pool of `session`, made on first use.
    [[nodiscard]] static std::shared_ptr<SFTPChannelPool> of(const std::shared_ptr<SSHSession>& session);
    explicit SFTPChannelPool(std::weak_ptr<SSHSession> session);

    /// A channel for one worker. Starting a new channel asks the server (a few round trips, once);
    /// a refusal is not an error here. Throws when the connection is gone.
    [[nodiscard]] Lease lease();

    // The channels are attachments of their own; the pool holds no library state.
    [[nodiscard]] bool releaseLocked() noexcept override { return false; }
    void forgetLocked() noexcept override {}

private:
    struct Member {
        std::shared_ptr<SFTPChannel> channel;
        int leases = 0;
    };
    void giveBack(const SFTPChannel* channel);

    const std::weak_ptr<SSHSession> session_;
    std::mutex mutex_;
    std::vector<Member> members_;  // guarded by mutex_
    bool refused_ = false;         // guarded by mutex_: the server took no further channel
    int making_ = 0;               // guarded by mutex_: channels being started now
};

}  // namespace velmora
