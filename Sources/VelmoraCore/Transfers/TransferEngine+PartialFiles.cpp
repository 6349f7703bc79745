// Partial files: one writer at a time; what identified each one's source when it was begun (kept
// in the queue file, so that a resume after a restart continues only the same source's bytes);
// the hand-over of a partial file to a later transfer of the same destination; and the deletion
// of one a finished transfer left, or one beside a file already put in place whole, never under a
// transfer that may write it.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

PartialFileClaims::Claim TransferEngine::claimPartial(const TransferID& id, const PartialFileClaims::Key& key,
                                                      std::stop_token stop,
                                                      const std::function<void()>& beforeWaiting) {
    if (auto claim = tryClaimPartial(id, key))
        return std::move(*claim);
    if (beforeWaiting) {
        beforeWaiting();
        if (auto claim = tryClaimPartial(id, key))
            return std::move(*claim);
    }
    {
        const std::lock_guard lock(mutex_);
        if (Record* record = findLocked(id); record != nullptr && !record->dropped)
            record->task.waitsForPartialFile = true;
    }
    publish();
    std::optional<PartialFileClaims::Claim> claim = partialClaims_.acquire(key, stop);
    {
        const std::lock_guard lock(mutex_);
        if (Record* record = findLocked(id)) {
            record->task.waitsForPartialFile = false;
            if (claim && takeOverPartialLocked(*record, key) && !isRetired_)
                persistLocked();
        }
    }
    publish();
    if (!claim)
        throw FileTransferError::cancelled();
    return std::move(*claim);
}

std::optional<PartialFileClaims::Claim> TransferEngine::tryClaimPartial(const TransferID& id,
                                                                        const PartialFileClaims::Key& key) {
    std::optional<PartialFileClaims::Claim> claim = partialClaims_.tryAcquire(key);
    if (!claim)
        return std::nullopt;
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        if (Record* record = findLocked(id))
            changed = takeOverPartialLocked(*record, key);
        if (changed && !isRetired_)
            persistLocked();
    }
    if (changed)
        publish();
    return claim;
}

bool TransferEngine::takeOverPartialLocked(Record& mine, const PartialFileClaims::Key& key) {
    bool changed = false;
    if (const auto left = leftPartialSources_.find(key); left != leftPartialSources_.end()) {
        mine.partialSources.try_emplace(key.path, left->second.source);
        leftPartialSources_.erase(left);
        changed = true;
    }
    // Its own again, should it have been another's meanwhile.
    if (mine.task.progress.partialFile == key.path)
        mine.task.partialFileTakenOver = false;
    for (auto& [otherID, other] : transfers_) {
        if (&other == &mine || other.task.direction != key.direction)
            continue;
        if (const auto found = other.partialSources.find(key.path); found != other.partialSources.end()) {
            mine.partialSources.try_emplace(key.path, found->second);
            other.partialSources.erase(found);
            changed = true;
        }
        // The row of a transfer that left it (or that is paused, and left it when cancelled
        // later) must no longer offer to delete it, nor promise to continue it.
        if (!other.task.partialFileTakenOver && other.task.progress.partialFile == key.path) {
            other.task.partialFileTakenOver = true;
            changed = true;
        }
    }
    return changed;
}

PartialFileResume TransferEngine::resumeFor(const TransferID& id, const PartialFileClaims::Key& key,
                                            const std::string& name, std::uint64_t offset) {
    PartialFileResume resume;
    resume.offset = offset;
    {
        const std::lock_guard lock(mutex_);
        if (const Record* record = findLocked(id)) {
            if (const auto found = record->partialSources.find(key.path);
                found != record->partialSources.end())
                resume.begunFrom = found->second;
        }
    }
    // Both are called on this transfer's thread, within the client's call, while the run holds
    // the engine.
    resume.begun = [this, id, path = key.path](const SourceIdentity& identity) {
        const std::lock_guard lock(mutex_);
        Record* record = findLocked(id);
        if (record == nullptr)
            return;
        record->partialSources.insert_or_assign(path, identity);
        // Handed to the queue writer before the first byte, which reaches the disk soon after,
        // not before. A restart in between finds no identity for this partial file (or an older
        // one the source no longer has) and begins it afresh: never continues it for another source.
        if (!isRetired_)
            persistLocked();
    };
    resume.startedOver = [this, id, name](const std::string& reason) {
        {
            const std::lock_guard lock(mutex_);
            if (Record* record = findLocked(id); record != nullptr && !record->dropped) {
                record->task.startedOverBecause = reason;
                // Which file, already in the snapshot that says so.
                record->task.progress.currentFile = name;
            }
        }
        publish();
    };
    return resume;
}

void TransferEngine::forgetPartialSource(const TransferID& id, const PartialFileClaims::Key& key) {
    const std::lock_guard lock(mutex_);
    if (Record* record = findLocked(id))
        record->partialSources.erase(key.path);
}

void TransferEngine::removeSupersededPartial(const TransferID& id, const PartialFileClaims::Key& key) {
    // Held while it is deleted: a transfer that reaches it meanwhile waits, then starts afresh.
    const std::optional<PartialFileClaims::Claim> claim = partialClaims_.tryAcquire(key);
    if (!claim)
        return;
    {
        const std::lock_guard lock(mutex_);
        // A partial file whose source someone remembers may still be continued by them, and one
        // another row shows as its own stays for that row to continue or delete.
        if (leftPartialSources_.contains(key))
            return;
        for (const auto& [otherID, other] : transfers_) {
            if (otherID == id || other.task.direction != key.direction)
                continue;
            if (other.partialSources.contains(key.path) ||
                (other.task.progress.partialFile == key.path && !other.task.partialFileTakenOver))
                return;
        }
    }
    std::error_code error;
    // Only a file: whatever else stands under that name is not ours.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(key.path, error)))
        return;
    if (std::filesystem::remove(key.path, error))
        forgetPartialSource(id, key);
}

std::optional<TransferEngine::PartialFileRemoval> TransferEngine::partialRemovalRefusalLocked(
    const TransferID& id, PartialFileClaims::Key& key) {
    Record* left = findLocked(id);
    if (left == nullptr || left->dropped || isActive(left->task.state) || !left->task.progress.partialFile ||
        left->task.partialFileTakenOver)
        return PartialFileRemoval::takenOver;
    key = {left->task.direction, *left->task.progress.partialFile};
    for (const auto& [otherID, other] : transfers_) {
        if (&other == left || other.dropped || !isActive(other.task.state) ||
            other.task.direction != key.direction)
            continue;
        if (other.task.progress.partialFile == key.path || other.partialSources.contains(key.path) ||
            (other.request && TransferWalk::mayWrite(*other.request, key)))
            return PartialFileRemoval::inUse;
    }
    return std::nullopt;
}

TransferEngine::PartialFileRemoval TransferEngine::removeLeftPartialFile(
    const TransferID& id, const std::function<void(const std::string&)>& remove) {
    // A cancelled run finishes the chunk under way and closes its file within twice the SFTP
    // answer limit; its partial file is deleted only after that.
    const auto windingDown = std::chrono::seconds(2 * SFTPChannel::answerSeconds() + 5);
    PartialFileClaims::Key key;
    std::optional<PartialFileClaims::Claim> claim;
    bool ownRun = false;
    {
        const std::lock_guard lock(mutex_);
        if (const auto refused = partialRemovalRefusalLocked(id, key))
            return *refused;
        // Held while it is deleted: a transfer that reaches it meanwhile waits, then starts afresh.
        claim = partialClaims_.tryAcquire(key);
        ownRun = findLocked(id)->isRunning();
    }
    if (!claim) {
        // Only the cancelled transfer's own run may be let finish; anyone else's is a refusal.
        if (!ownRun)
            return PartialFileRemoval::inUse;
        claim = partialClaims_.tryAcquireFor(key, windingDown);
        const std::lock_guard lock(mutex_);
        PartialFileClaims::Key again;
        if (const auto refused = partialRemovalRefusalLocked(id, again))
            return *refused;
        if (!claim || again != key)
            return PartialFileRemoval::inUse;
    }
    remove(key.path);
    const std::lock_guard lock(mutex_);
    if (Record* left = findLocked(id))
        left->partialSources.erase(key.path);
    leftPartialSources_.erase(key);
    if (!isRetired_)
        persistLocked();
    return PartialFileRemoval::removed;
}

}  // namespace velmora
