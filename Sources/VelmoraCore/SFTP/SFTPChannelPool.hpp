#pragma once

// The SFTP channels a session's transfers run on, beside the channel that browsing uses, so that a
// listing never waits behind a transfer's steps. Made on first demand, up to `maxChannels`; a
// server that refuses another channel is asked no more, and its transfers share the browsing
// channel as before. One is enough today: every channel's steps take the connection's one
// operation lock, and large files on three channels at once moved a fifth slower than on one
// (the lock changed hands for every chunk); small files overlap within a channel in batches.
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
    static constexpr int maxChannels = 1;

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
