#pragma once

// The SFTP channel a session's transfers run on, beside the channel that browsing uses, so that a
// listing never waits behind a transfer's steps. Made on first demand; a server that refuses
// another channel is asked no more, and its transfers share the browsing channel as before. One
// channel for all transfers: every channel's steps take the connection's one operation lock, and
// large files on three channels at once moved a fifth slower than on one (the lock changed hands
// for every chunk); small files overlap within a channel in batches.
//
// Threads: any worker thread; the first call may wait for the server while it starts the channel.

#include <memory>
#include <mutex>

#include "VelmoraCore/SSH/SSHChannelHost.hpp"

namespace velmora {

class SFTPChannel;
class SSHSession;

class SFTPTransferChannel final : public SSHSessionAttachment {
public:
    /// The channel for the transfers of `session`: its own, or the browsing channel where the
    /// server took no other. Throws when the connection is gone.
    [[nodiscard]] static std::shared_ptr<SFTPChannel> of(const std::shared_ptr<SSHSession>& session);

    // The channel is an attachment of its own; this one holds no library state.
    [[nodiscard]] bool releaseLocked() noexcept override { return false; }
    void forgetLocked() noexcept override {}

private:
    std::mutex mutex_;
    std::shared_ptr<SFTPChannel> channel_;  // guarded by mutex_: started, or the browsing channel
};

}  // namespace velmora
