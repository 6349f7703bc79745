#include "VelmoraCore/SFTP/SFTPChannelRoute.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

namespace {

// Channels small-file batches run on at once: the transfers channel and two more. Each is an SFTP
// session (a server process) of its own; more gained nothing on loopback.
constexpr std::size_t kBatchChannels = 3;

// The session's channel for transfers: started, or the browsing channel where the server took no
// other; and the channels batches of small files share with it. The channels are attachments of
// their own; this one holds no library state.
class TransferChannelHolder final : public SSHSessionAttachment {
public:
    [[nodiscard]] bool releaseLocked() noexcept override { return false; }
    void forgetLocked() noexcept override {}

    std::mutex mutex;
    std::shared_ptr<SFTPChannel> channel;  // guarded by mutex

    // The batch channels, the transfers channel first, with the batches running on each.
    struct BatchChannel {
        std::shared_ptr<SFTPChannel> channel;
        int batches = 0;
    };
    std::mutex batchMutex;  // guards the two below; held while a channel starts
    std::vector<BatchChannel> batchChannels;
    // The server refused a channel (or the transfers channel is the browsing one): no more.
    bool noMoreChannels = false;
};

std::shared_ptr<SFTPChannel> browsingChannel(const std::shared_ptr<SSHSession>& session) {
    auto attachment = session->attachment("sftp", [&] {
        SFTPChannelRoute::SecondConnectionOpener openSecond = [weak = std::weak_ptr<SSHSession>(session)] {
            const std::shared_ptr<SSHSession> first = weak.lock();
            if (!first)
                throw FileTransferError::notConnected();
            constexpr double kConnectSeconds = 30;
            SFTPChannelRoute::SecondConnection second;
            second.session = first->openSecondConnection(kConnectSeconds);
            // No second connection of its own: a refusal there is the answer.
            second.channel = std::static_pointer_cast<SFTPChannel>(second.session->attachment("sftp", [&] {
                return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(second.session));
            }));
            return second;
        };
        return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session), std::move(openSecond));
    });
    return std::static_pointer_cast<SFTPChannel>(std::move(attachment));
}

std::shared_ptr<TransferChannelHolder> transferChannelHolder(const std::shared_ptr<SSHSession>& session) {
    return std::static_pointer_cast<TransferChannelHolder>(
        session->attachment("sftp-transfers", [] { return std::make_shared<TransferChannelHolder>(); }));
}

std::shared_ptr<SFTPChannel> transferChannel(const std::shared_ptr<SSHSession>& session) {
    const auto holder = transferChannelHolder(session);
    // Held while the channel starts: a second transfer waits for the answer instead of asking too.
    const std::lock_guard lock(holder->mutex);
    if (holder->channel)
        return holder->channel;
    // An attachment of the session from the start, so that its clean-up frees what the start makes.
    auto channel = std::static_pointer_cast<SFTPChannel>(session->attachment("sftp-transfer", [&] {
        return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session));
    }));
    holder->channel = channel->start() ? std::move(channel) : browsingChannel(session);
    return holder->channel;
}

}  // namespace

std::shared_ptr<SFTPChannel> SFTPChannelRoute::of(const std::shared_ptr<SSHSession>& session, Use use) {
    return use == Use::transfers ? transferChannel(session) : browsingChannel(session);
}

SFTPChannelRoute::BatchLease::BatchLease(std::shared_ptr<SFTPChannel> channel, std::function<void()> release,
                                         bool spread)
    : channel_(std::move(channel)), release_(std::move(release)), spread_(spread) {}

SFTPChannelRoute::BatchLease::~BatchLease() {
    if (release_)
        release_();
}

SFTPChannelRoute::BatchLease SFTPChannelRoute::forBatch(const std::shared_ptr<SSHSession>& session,
                                                        const std::shared_ptr<SFTPChannel>& channel) {
    const auto holder = transferChannelHolder(session);
    {
        const std::lock_guard lock(holder->mutex);
        if (holder->channel != channel)
            return BatchLease(channel, {});
    }
    const std::lock_guard lock(holder->batchMutex);
    auto& channels = holder->batchChannels;
    const std::shared_ptr<SFTPChannel> browsing = browsingChannel(session);
    if (channels.empty()) {
        channels.push_back({channel, 0});
        // Where the server took no channel for transfers, it takes no other either.
        holder->noMoreChannels = channel == browsing;
    }
    std::size_t chosen = 0;
    for (std::size_t index = 1; index < channels.size(); ++index) {
        if (channels[index].batches < channels[chosen].batches)
            chosen = index;
    }
    // Only once the browsing channel has its place on this connection: a server that takes few
    // sessions keeps them for browsing, which has nowhere else to go on it.
    if (channels[chosen].batches > 0 && browsing->route_.startedHere() && !holder->noMoreChannels &&
        channels.size() < kBatchChannels) {
        auto more = std::static_pointer_cast<SFTPChannel>(session->attachment(
            "sftp-batch-" + std::to_string(channels.size()),
            [&] { return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session)); }));
        if (more->start()) {
            channels.push_back({std::move(more), 0});
            chosen = channels.size() - 1;
        } else {
            holder->noMoreChannels = true;
        }
    }
    ++channels[chosen].batches;
    // A batch's further SFTP sessions on its channel, likewise; each channel stops asking for them
    // at the server's first refusal.
    const bool spread = browsing->route_.startedHere() && channels.front().channel != browsing;
    return BatchLease(
        channels[chosen].channel,
        [holder, chosen] {
            const std::lock_guard released(holder->batchMutex);
            --holder->batchChannels[chosen].batches;
        },
        spread);
}

SFTPChannelRoute::SFTPChannelRoute(SecondConnectionOpener openSecond) : openSecond_(std::move(openSecond)) {}

std::shared_ptr<SFTPChannel> SFTPChannelRoute::elsewhere(SFTPChannel& channel) {
    if (!openSecond_)
        return nullptr;
    const auto decided = [this]() -> std::optional<std::shared_ptr<SFTPChannel>> {
        const std::lock_guard lock(mutex_);
        if (second_)
            return second_->channel;
        if (startedHere_)
            return std::shared_ptr<SFTPChannel>();
        return std::nullopt;
    };
    if (auto known = decided())
        return *known;
    // The lane keeps every other step of the channel waiting until it is decided where they run.
    const SFTPChannel::Asking asked = channel.asking();
    const FIFOLock::Guard lane(channel.lane_);
    if (auto known = decided())
        return *known;
    std::string refusal;
    {
        const std::shared_ptr<SSHChannelHost> host = channel.host_.lock();
        if (!host)
            throw FileTransferError::notConnected();
        const SSHOperationHold operation(*host);
        // Nothing to decide without a connection: the step fails here as it always did.
        if (!host->libraryLocked() || !host->isReadyLocked())
            return nullptr;
        channel.beginStepLocked(asked);
        if (channel.stale_)
            channel.retireLocked(*host);
        const SFTPChannel::ReadTimeoutLift lift(channel, *host);
        try {
            (void)channel.ensureStartedLocked(*host);
            const std::lock_guard lock(mutex_);
            startedHere_ = true;
            return nullptr;
        } catch (const FileTransferError& error) {
            if (!channel.openRefused_)
                throw;
            refusal = error.text();
        }
    }
    std::fprintf(stderr, "velmora: sftp: the server refused the SFTP channel; opening a second connection\n");
    SecondConnection second;
    try {
        second = openSecond_();
    } catch (const SSHError& error) {
        throw FileTransferError::sftpUnavailable(refusal + "；改用第二条连接也未成功：" + error.message());
    } catch (const FileTransferError& error) {
        throw FileTransferError::sftpUnavailable(refusal + "；改用第二条连接也未成功：" + error.text());
    }
    const std::shared_ptr<SSHChannelHost> host = channel.host_.lock();
    if (host) {
        // Under the first connection's lock: its clean-up, which drops the second connection,
        // comes either before (and this one is refused) or after.
        const SSHOperationHold operation(*host);
        if (host->libraryLocked() && host->isReadyLocked()) {
            const std::lock_guard lock(mutex_);
            second_ = second;
            movedBecause_ = refusal;
            return second.channel;
        }
    }
    second.session->disconnect();
    throw FileTransferError::notConnected();
}

std::shared_ptr<SFTPChannel> SFTPChannelRoute::movedTo() const {
    const std::lock_guard lock(mutex_);
    return second_ ? second_->channel : nullptr;
}

bool SFTPChannelRoute::startedHere() const {
    const std::lock_guard lock(mutex_);
    return startedHere_;
}

std::optional<std::string> SFTPChannelRoute::movedBecause() const {
    const std::lock_guard lock(mutex_);
    return movedBecause_;
}

std::optional<SFTPChannelRoute::SecondConnection> SFTPChannelRoute::release() noexcept {
    const std::lock_guard lock(mutex_);
    startedHere_ = false;
    movedBecause_.reset();
    return std::exchange(second_, std::nullopt);
}

}  // namespace velmora
