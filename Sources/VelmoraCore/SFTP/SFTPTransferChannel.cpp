#include "VelmoraCore/SFTP/SFTPTransferChannel.hpp"

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

std::shared_ptr<SFTPChannel> SFTPTransferChannel::of(const std::shared_ptr<SSHSession>& session) {
    const auto holder = std::static_pointer_cast<SFTPTransferChannel>(
        session->attachment("sftp-transfers", [] { return std::make_shared<SFTPTransferChannel>(); }));
    // Held while the channel starts: a second transfer waits for the answer instead of asking too.
    const std::lock_guard lock(holder->mutex_);
    if (holder->channel_)
        return holder->channel_;
    // An attachment of the session from the start, so that its clean-up frees what the start makes.
    auto channel = std::static_pointer_cast<SFTPChannel>(session->attachment("sftp-transfer", [&] {
        return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session));
    }));
    holder->channel_ = channel->start() ? std::move(channel) : SFTPChannel::of(session);
    return holder->channel_;
}

}  // namespace velmora
