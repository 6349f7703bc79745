#include "VelmoraCore/Transfers/TransferHandover.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"

namespace velmora {

namespace {

// How often files that finish have the queue file written for them, at most.
constexpr std::chrono::seconds kFinishedWriteSpacing{1};

}  // namespace

TransferHandover::TransferHandover(TransferTable& table, TransferScheduler& scheduler,
                                   TransferPublisher& publisher, TransferPersistence& persistence,
                                   std::shared_ptr<TransferClock> clock, std::string claimServer)
    : table_(table),
      scheduler_(scheduler),
      publisher_(publisher),
      persistence_(persistence),
      clock_(std::move(clock)),
      partialClaims_(std::move(claimServer)) {}

void TransferHandover::persistLocked() {
    if (!table_.isRetired)
        persistence_.persistLocked(table_);
}

std::optional<FileAttributes> TransferHandover::beginRun(const TransferID& id) {
    std::optional<FileAttributes> known;
    const std::lock_guard lock(table_.mutex());
    if (TransferRecord* record = table_.find(id); record != nullptr && !record->dropped) {
        known = scheduler_.takeFreshLookupLocked(*record);
        record->task.state = TransferState::preparing;
        // Why the last run stopped, or started a file over, no longer holds.
        record->task.errorMessage.reset();
        record->task.startedOverBecause.reset();
    }
    return known;
}

void TransferHandover::planned(const TransferID& id, std::uint64_t totalBytes, int totalFiles, int skipped,
                               SkippedRemoteEntries namesSkipped) {
    {
        const std::lock_guard lock(table_.mutex());
        if (TransferRecord* record = table_.find(id); record != nullptr && !record->dropped) {
            TransferTask& task = record->task;
            // A pause that arrived during planning stays in force.
            if (task.state != TransferState::paused)
                task.state = TransferState::transferring;
            task.progress.bytesTotal = totalBytes == 0 ? std::nullopt : std::optional(totalBytes);
            task.progress.filesTotal = totalFiles;
            task.progress.filesSkipped = skipped;
            task.progress.namesSkipped = std::move(namesSkipped);
        }
    }
    publisher_.publish();
}

void TransferHandover::watch(const TransferID& id, std::shared_ptr<const TransferCounter> counter) {
    publisher_.watch(id, std::move(counter));
}

void TransferHandover::unwatch(const TransferID& id) {
    publisher_.unwatch(id);
}

void TransferHandover::leftPartialBytes(const TransferID& id, std::map<std::string, std::uint64_t> bytes) {
    const std::lock_guard lock(table_.mutex());
    if (TransferRecord* record = table_.find(id))
        record->partialBytes = std::move(bytes);
}

std::map<std::string, FinishedFile> TransferHandover::finishedFiles(const TransferID& id) {
    const std::lock_guard lock(table_.mutex());
    const TransferRecord* record = table_.find(id);
    return record == nullptr ? std::map<std::string, FinishedFile>{} : record->finishedFiles;
}

std::uint64_t TransferHandover::partialBytesLeft(const TransferID& id, const std::string& path) {
    const std::lock_guard lock(table_.mutex());
    const TransferRecord* record = table_.find(id);
    if (record == nullptr)
        return 0;
    const auto bytes = record->partialBytes.find(path);
    return bytes == record->partialBytes.end() ? 0 : bytes->second;
}

void TransferHandover::markFinished(const TransferID& id,
                                    std::vector<std::pair<std::string, FinishedFile>> files) {
    if (files.empty())
        return;
    const std::lock_guard lock(table_.mutex());
    TransferRecord* record = table_.find(id);
    if (record == nullptr)
        return;
    for (auto& [key, finished] : files)
        record->finishedFiles.insert_or_assign(std::move(key), std::move(finished));
    // Written now and then, not for every batch (each write is the whole queue): a run killed
    // in between moves again only what finished since.
    const auto now = clock_->steadyNow();
    if (!table_.isRetired &&
        (!record->finishedWrittenAt || now - *record->finishedWrittenAt >= kFinishedWriteSpacing)) {
        record->finishedWrittenAt = now;
        persistence_.persistSoonLocked(table_);
    }
}

PartialFileClaims::Claim TransferHandover::claimPartial(const TransferID& id,
                                                        const PartialFileClaims::Key& key,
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
        const std::lock_guard lock(table_.mutex());
        if (TransferRecord* record = table_.find(id); record != nullptr && !record->dropped)
            record->task.waitsForPartialFile = true;
    }
    publisher_.publish();
    std::optional<PartialFileClaims::Claim> claim = partialClaims_.acquire(key, stop);
    {
        const std::lock_guard lock(table_.mutex());
        if (TransferRecord* record = table_.find(id)) {
            record->task.waitsForPartialFile = false;
            if (claim && table_.takeOverPartial(*record, key))
                persistLocked();
        }
    }
    publisher_.publish();
    if (!claim)
        throw FileTransferError::cancelled();
    return std::move(*claim);
}

std::optional<PartialFileClaims::Claim> TransferHandover::tryClaimPartial(const TransferID& id,
                                                                          const PartialFileClaims::Key& key) {
    std::optional<PartialFileClaims::Claim> claim = partialClaims_.tryAcquire(key);
    if (!claim)
        return std::nullopt;
    bool changed = false;
    {
        const std::lock_guard lock(table_.mutex());
        if (TransferRecord* record = table_.find(id))
            changed = table_.takeOverPartial(*record, key);
        if (changed)
            persistLocked();
    }
    if (changed)
        publisher_.publish();
    return claim;
}

PartialFileResume TransferHandover::resumeFor(const TransferID& id, const PartialFileClaims::Key& key,
                                              const std::string& name, std::uint64_t offset) {
    PartialFileResume resume;
    resume.offset = offset;
    {
        const std::lock_guard lock(table_.mutex());
        if (const TransferRecord* record = table_.find(id)) {
            if (const auto found = record->partialSources.find(key.path);
                found != record->partialSources.end())
                resume.begunFrom = found->second;
        }
    }
    // Both are called on this transfer's thread, within the client's call.
    resume.begun = [this, id, path = key.path](const SourceIdentity& identity) {
        const std::lock_guard lock(table_.mutex());
        TransferRecord* record = table_.find(id);
        if (record == nullptr)
            return;
        record->partialSources.insert_or_assign(path, identity);
        // Handed to the queue writer before the first byte, which reaches the disk soon after,
        // not before. A restart in between finds no identity for this partial file (or an older
        // one the source no longer has) and begins it afresh: never continues it for another source.
        if (!table_.isRetired)
            persistence_.persistSoonLocked(table_);
    };
    resume.startedOver = [this, id, name](const std::string& reason) {
        {
            const std::lock_guard lock(table_.mutex());
            if (TransferRecord* record = table_.find(id); record != nullptr && !record->dropped) {
                record->task.startedOverBecause = reason;
                // Which file, already in the snapshot that says so.
                record->task.progress.currentFile = name;
            }
        }
        publisher_.publish();
    };
    return resume;
}

void TransferHandover::forgetPartialSource(const TransferID& id, const PartialFileClaims::Key& key) {
    const std::lock_guard lock(table_.mutex());
    if (TransferRecord* record = table_.find(id))
        record->partialSources.erase(key.path);
}

void TransferHandover::removeSupersededPartial(const TransferID& id, const PartialFileClaims::Key& key) {
    // Held while it is deleted: a transfer that reaches it meanwhile waits, then starts afresh.
    const std::optional<PartialFileClaims::Claim> claim = partialClaims_.tryAcquire(key);
    if (!claim)
        return;
    {
        const std::lock_guard lock(table_.mutex());
        if (!table_.isSuperseded(id, key))
            return;
    }
    std::error_code error;
    // Only a file: whatever else stands under that name is not ours.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(key.path, error)))
        return;
    if (std::filesystem::remove(key.path, error))
        forgetPartialSource(id, key);
}

PartialFileRemoval TransferHandover::removeLeftPartialFile(
    const TransferID& id, const std::function<void(const std::string&)>& remove) {
    // A cancelled run finishes the chunk under way and closes its file within twice the SFTP
    // answer limit; its partial file is deleted only after that.
    const auto windingDown = std::chrono::seconds(2 * SFTPChannel::answerSeconds() + 5);
    PartialFileClaims::Key key;
    std::optional<PartialFileClaims::Claim> claim;
    bool ownRun = false;
    {
        const std::lock_guard lock(table_.mutex());
        if (const auto refused = table_.partialRemovalRefusal(id, key))
            return *refused;
        // Held while it is deleted: a transfer that reaches it meanwhile waits, then starts afresh.
        claim = partialClaims_.tryAcquire(key);
        ownRun = table_.find(id)->isRunning();
    }
    if (!claim) {
        // Only the cancelled transfer's own run may be let finish; anyone else's is a refusal.
        if (!ownRun)
            return PartialFileRemoval::inUse;
        claim = partialClaims_.tryAcquireFor(key, windingDown);
        const std::lock_guard lock(table_.mutex());
        PartialFileClaims::Key again;
        if (const auto refused = table_.partialRemovalRefusal(id, again))
            return *refused;
        if (!claim || again != key)
            return PartialFileRemoval::inUse;
    }
    remove(key.path);
    const std::lock_guard lock(table_.mutex());
    if (TransferRecord* left = table_.find(id))
        left->partialSources.erase(key.path);
    table_.leftPartialSources.erase(key);
    persistLocked();
    return PartialFileRemoval::removed;
}

}  // namespace velmora
