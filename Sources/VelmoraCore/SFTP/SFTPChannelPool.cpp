/*
 * Hands out counted leases on a session's transfer channels. A request takes an idle member,
 * starts a new channel while the limit allows, or shares the least busy one; the lease's
 * destructor reports back to lower that member's count. The members, the refusal flag and the
 * number of starts under way share one mutex, which is let go while a channel starts.
 */
#include "VelmoraCore/SFTP/SFTPChannelPool.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

SFTPChannelPool::Lease::Lease(std::shared_ptr<SFTPChannelPool> pool, std::shared_ptr<SFTPChannel> channel)
    : pool_(std::move(pool)), channel_(std::move(channel)) {}

SFTPChannelPool::Lease::~Lease() {
    // A moved-from lease and one on the browsing channel hold no pool, so neither lowers a count.
    if (pool_ && channel_)
        pool_->giveBack(channel_.get());
}

std::shared_ptr<SFTPChannelPool> SFTPChannelPool::of(const std::shared_ptr<SSHSession>& session) {
    auto attachment = session->attachment(
        "sftp-pool", [&] { return std::make_shared<SFTPChannelPool>(std::weak_ptr<SSHSession>(session)); });
    return std::static_pointer_cast<SFTPChannelPool>(std::move(attachment));
}

SFTPChannelPool::SFTPChannelPool(std::weak_ptr<SSHSession> session) : session_(std::move(session)) {}

SFTPChannelPool::Lease SFTPChannelPool::lease() {
    const std::shared_ptr<SSHSession> session = session_.lock();
    if (!session)
        throw FileTransferError::notConnected();
    std::unique_lock lock(mutex_);
    const auto leastBusy =
        std::min_element(members_.begin(), members_.end(),
                         [](const Member& a, const Member& b) { return a.leases < b.leases; });
    // Starts under way count toward the limit: with a limit of 1, no members and one start
    // running, 0 + 1 < 1 is false, so a second caller gets the browsing channel below instead of
    // waiting.
    const bool canGrow = !refused_ && static_cast<int>(members_.size()) + making_ < maxChannels;
    if (leastBusy != members_.end() && (leastBusy->leases == 0 || !canGrow)) {
        ++leastBusy->leases;
        return Lease(shared_from_this(), leastBusy->channel);
    }
    if (!canGrow) {
        // Refused before any channel of our own was made: the browsing channel it is.
        lock.unlock();
        return Lease(nullptr, SFTPChannel::of(session));
    }
    ++making_;
    const int number = static_cast<int>(members_.size()) + making_;
    lock.unlock();

    // An attachment of the session from the start, so that its clean-up frees what the start makes.
    auto attachment = session->attachment("sftp-transfer-" + std::to_string(number), [&] {
        return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session));
    });
    auto channel = std::static_pointer_cast<SFTPChannel>(std::move(attachment));
    bool started = false;
    try {
        started = channel->start();
    } catch (...) {
        // An exception frees the reserved slot but leaves refused_ unset, so a later lease may try
        // again; a false result from start() ends growth for this pool.
        lock.lock();
        --making_;
        throw;
    }
    lock.lock();
    --making_;
    if (!started) {
        refused_ = true;
        lock.unlock();
        return Lease(nullptr, SFTPChannel::of(session));
    }
    // Listed only once started, with the caller's own lease already counted, so no other thread
    // finds it idle.
    members_.push_back(Member{channel, 1});
    return Lease(shared_from_this(), std::move(channel));
}

void SFTPChannelPool::giveBack(const SFTPChannel* channel) {
    const std::lock_guard lock(mutex_);
    for (Member& member : members_) {
        if (member.channel.get() == channel) {
            --member.leases;
            return;
        }
    }
}

}  // namespace velmora
