/*
 * Carries out remote file and folder operations on an SSH session's SFTP channel, and spares the
 * server questions by remembering which folders exist. Listing and folder making fill that memory,
 * while renames and tree removal clear the affected part before they ask the server for anything.
 * Batches of small files run on a leased channel, which is registered under a mutex while it is in
 * use so that activity on it can be counted. Failures reach the caller as exceptions, except that
 * folder making treats notFound as a cue to create or to start again.
 */
#include "VelmoraCore/SFTP/SFTPClient.hpp"

#include <algorithm>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPChannelRoute.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatches.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

// The channel is looked up through the member session_, as the parameter has been moved from by
// then. This relies on session_ being declared before channel_.
SFTPClient::SFTPClient(std::shared_ptr<SSHSession> session)
    : session_(std::move(session)),
      channel_(SFTPChannelRoute::of(session_, SFTPChannelRoute::Use::browsing)),
      known_(std::make_shared<KnownRemoteFolders>()) {}

SFTPClient::SFTPClient(std::shared_ptr<SSHSession> session, std::shared_ptr<SFTPChannel> channel,
                       std::shared_ptr<KnownRemoteFolders> known)
    : session_(std::move(session)),
      channel_(std::move(channel)),
      known_(known ? std::move(known) : std::make_shared<KnownRemoteFolders>()) {}

// Registers a channel for exactly as long as the object lives, so a batch that throws is
// unregistered too.
class SFTPClient::RunningBatch final {
public:
    RunningBatch(BatchChannels& channels, const SFTPChannel& channel)
        : channels_(channels), channel_(&channel) {
        const std::lock_guard lock(channels_.mutex);
        channels_.running.push_back(channel_);
    }
    // A copy would add no entry of its own, yet its destructor would erase one.
    RunningBatch(const RunningBatch&) = delete;
    RunningBatch& operator=(const RunningBatch&) = delete;
    ~RunningBatch() {
        const std::lock_guard lock(channels_.mutex);
        // Two batches on one channel leave two equal entries; this erases one and the other batch
        // stays registered.
        channels_.running.erase(std::ranges::find(channels_.running, channel_));
    }

private:
    BatchChannels& channels_;
    const SFTPChannel* channel_;
};

void SFTPClient::putFiles(std::span<SFTPSmallUpload> batch, std::stop_token stop) {
    // The lease must be declared before the registration: locals are destroyed in reverse, so the
    // raw pointer leaves the list before the lease that keeps its channel is given up.
    const SFTPChannelRoute::BatchLease lease = SFTPChannelRoute::forBatch(session_, channel_);
    const RunningBatch running(*batchChannels_, lease.channel());
    SFTPFileBatches(lease.channel(), lease.spread()).put(batch, std::move(stop));
}

void SFTPClient::getFiles(std::span<SFTPSmallDownload> batch, std::stop_token stop,
                          const SFTPDownloadArrival& arrived) {
    const SFTPChannelRoute::BatchLease lease = SFTPChannelRoute::forBatch(session_, channel_);
    const RunningBatch running(*batchChannels_, lease.channel());
    SFTPFileBatches(lease.channel(), lease.spread()).get(batch, std::move(stop), arrived);
}

std::uint64_t SFTPClient::serverHeard() const {
    std::uint64_t heard = channel_->heardCount();
    // Held through the whole sum: a batch that is ending needs this mutex to unregister, so its
    // channel stays leased until the loop is done.
    const std::lock_guard lock(batchChannels_->mutex);
    for (const SFTPChannel* channel : batchChannels_->running) {
        // A batch may run on channel_ itself, whose count is already in the sum.
        if (channel != channel_.get())
            heard += channel->heardCount();
    }
    return heard;
}

// The worker shares the session and the remembered folders but gets a batch list of its own, so
// this client's serverHeard does not include the worker's batches.
std::unique_ptr<SFTPTransferring> SFTPClient::makeWorker() {
    return std::make_unique<SFTPClient>(
        session_, SFTPChannelRoute::of(session_, SFTPChannelRoute::Use::transfers), known_);
}

const std::string& SFTPClient::host() const {
    return session_->host();
}

RemotePath SFTPClient::homeDirectory() {
    return channel_->homeDirectory();
}

RemoteListing SFTPClient::list(const RemotePath& folder, bool includeHidden) {
    RemoteListing listed = channel_->list(folder, includeHidden);
    // Reached only when the listing succeeded, which shows that the folder exists.
    known_->remember(folder);
    known_->forgetUnlisted(folder, listed.entries, includeHidden);
    return listed;
}

FileAttributes SFTPClient::attributes(const RemotePath& path) {
    return channel_->attributes(path, true);
}

void SFTPClient::makeDirectory(const RemotePath& path, bool recursive) {
    if (!recursive) {
        channel_->createDirectory(path);
        known_->remember(path);
        return;
    }
    if (path.isRoot())
        return;
    // The folder itself is asked about even when remembered: it may have gone behind our back.
    if (known_->knows(path)) {
        try {
            if (!channel_->attributes(path, true).isDirectory)
                throw FileTransferError::alreadyExists(path.raw());
            return;
        } catch (const FileTransferError& error) {
            // Only notFound goes on to making the folder; the alreadyExists thrown above for a
            // non-folder passes through here to the caller.
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
        }
        // Must come before deepestKnown: were path still remembered, it could come back as the
        // start, and makeBelow would have nothing left to make.
        known_->forgetUnder(path);
    }
    const std::optional<RemotePath> start = known_->deepestKnown(path);
    if (!start) {
        makeBelow(std::nullopt, path);
        return;
    }
    try {
        makeBelow(start, path);
    } catch (const FileTransferError& error) {
        // makeBelow handles a notFound from its own questions, so one arriving here comes from a
        // create whose parent is missing. The second attempt runs from the root and its failure
        // goes to the caller.
        if (error.kind() != FileTransferError::Kind::notFound)
            throw;
        // A folder remembered above it is gone too: forget what is known and ask from the root.
        known_->forgetAll();
        makeBelow(std::nullopt, path);
    }
}

// Sends nothing for a remembered folder, so unlike makeDirectory it does not notice one that has
// since gone.
void SFTPClient::makeDirectoryUnlessKnown(const RemotePath& path) {
    if (!known_->knows(path))
        makeDirectory(path, true);
}

void SFTPClient::makeBelow(const std::optional<RemotePath>& start, const RemotePath& path) {
    RemotePath current = start.value_or(RemotePath::root());
    const std::vector<std::string> components = path.components();
    // Begins at the first component below the start: for /a/b/c with /a known, index starts at 1,
    // and /a/b and then /a/b/c are asked about.
    for (std::size_t index = current.components().size(); index < components.size(); ++index) {
        current = RemotePath(current.raw() + "/" + components[index]);
        bool found = false;
        try {
            if (!channel_->attributes(current, true).isDirectory)
                throw FileTransferError::alreadyExists(current.raw());
            found = true;
        } catch (const FileTransferError& error) {
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
        }
        if (!found) {
            try {
                channel_->createDirectory(current);
            } catch (const FileTransferError& error) {
                // The folder it goes into is what is missing.
                if (error.kind() == FileTransferError::Kind::notFound)
                    throw FileTransferError::notFound(current.parent().raw());
                throw;
            }
        }
        // Remembered one level at a time, so a failure further down keeps what was confirmed above
        // it.
        known_->remember(current);
    }
}

void SFTPClient::removeFile(const RemotePath& path) {
    channel_->removeFile(path);
}

void SFTPClient::rename(const RemotePath& source, const RemotePath& target) {
    // Forgotten before the request, so no outcome leaves a stale folder remembered; if the rename
    // fails, the cost is only a few more questions later.
    known_->forgetUnder(source);
    channel_->rename(source, target);
}

void SFTPClient::renameWithoutReplacing(const RemotePath& source, const RemotePath& target) {
    known_->forgetUnder(source);
    channel_->renameWithoutReplacing(source, target);
}

void SFTPClient::setPermissions(const RemotePath& path, std::uint16_t mode) {
    channel_->setPermissions(path, mode);
}

// Works depth first: files and links go as they are met, a folder once all its entries are done.
// For a folder holding file x and folder d, x is removed, d is pushed, emptied and removed, and
// then the folder itself goes.
void SFTPClient::removeTree(const RemotePath& path) {
    known_->forgetUnder(path);
    // An explicit stack instead of recursion: a server decides how deep its tree is.
    struct Folder {
        RemotePath path;
        std::vector<RemoteEntry> entries;
        // Index of the first entry not yet handled; it keeps the place while subfolders are worked
        // on above this one.
        std::size_t next = 0;
    };
    auto removeOrDescend = [this](const RemotePath& entryPath, bool isFolder, std::vector<Folder>& stack) {
        if (!isFolder) {
            channel_->removeFile(entryPath);
            return;
        }
        RemoteListing listed = channel_->list(entryPath, true);
        // Entries no request can name would stay behind and fail the folder's removal with the
        // server's bare "failure" once everything else in it is gone: say why before removing any.
        if (!listed.skipped.empty())
            throw FileTransferError::invalidPath(entryPath.raw() + " 中有 " +
                                                 std::to_string(listed.skipped.count()) +
                                                 " 个名称无法使用的条目，无法删除该目录");
        stack.push_back(Folder{entryPath, std::move(listed.entries), 0});
    };

    std::vector<Folder> stack;
    // Links are not followed, so a link to a folder is removed as a single entry and its target is
    // left alone. For anything but a folder the stack stays empty and the loop is skipped.
    removeOrDescend(path, channel_->attributes(path, false).isDirectory, stack);
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.entries.size()) {
            channel_->removeDirectory(top.path);
            stack.pop_back();
            continue;
        }
        // Advanced before the entry is handled, because pushing a subfolder may reallocate the
        // stack and leave top dangling.
        const RemoteEntry& entry = top.entries[top.next++];
        // The listing's attributes are the entry itself (links are not followed), but only a
        // fresh lstat is sure: ask again, as a removal of the entry alone would.
        const RemotePath entryPath = entry.path;
        removeOrDescend(entryPath, channel_->attributes(entryPath, false).isDirectory, stack);
    }
}

}  // namespace velmora
