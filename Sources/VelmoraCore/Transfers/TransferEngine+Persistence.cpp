// The engine's side of the persisted queue: what it writes (its unfinished, persistent tasks,
// stamped with its owner id), how a new engine takes over entries whose engine is gone, and the
// value that removes a stopped engine's entries later.

#include <algorithm>
#include <iterator>

#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace {

// The finished files an entry keeps: every file is read and written whole with the file, by every
// tab on the server. Beyond these a run after a restart moves the others again.
constexpr std::size_t kFinishedFilesKept = 5000;

std::map<std::string, FinishedFile> keptFinishedFiles(const std::map<std::string, FinishedFile>& files) {
    if (files.size() <= kFinishedFilesKept)
        return files;
    return {files.begin(), std::next(files.begin(), static_cast<std::ptrdiff_t>(kFinishedFilesKept))};
}

}  // namespace

std::set<Uuid> TransferEngine::ownedIDsLocked() const {
    std::set<Uuid> owned = adoptedEntryIDs_;
    for (const auto& [id, record] : transfers_) {
        if (!record.dropped)
            owned.insert(id.raw);
    }
    return owned;
}

void TransferEngine::persistLocked() {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    const auto now = clock_->wallNow();
    std::vector<TransferQueueEntry> entries;
    for (const auto& task : snapshotLocked()) {
        const Record& record = transfers_.at(task.id);
        if (!isActive(task.state) || !record.persistent || !record.request)
            continue;
        entries.push_back(
            TransferQueueEntry::make(*record.request, record.paused, queueOwnerID_, task.id.raw, now));
        entries.back().partialSources = record.partialSources;
        entries.back().finishedFiles = keptFinishedFiles(record.finishedFiles);
    }
    std::vector<TransferQueueEntry> left = leftPartialEntriesLocked(now);
    entries.insert(entries.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    writer_->submit({std::move(entries), ownedIDsLocked(), queueOwnerID_, *endpointKey_});
}

std::vector<TransferQueueEntry> TransferEngine::leftPartialEntriesLocked(
    std::chrono::system_clock::time_point now) const {
    std::map<PartialFileClaims::Key, LeftPartial> left = leftPartialSources_;
    for (const auto& [id, record] : transfers_) {
        if (isActive(record.task.state) || !record.persistent || record.dropped)
            continue;
        for (const auto& [path, identity] : record.partialSources)
            left.try_emplace(PartialFileClaims::Key{record.task.direction, path},
                             LeftPartial{identity, record.finishedAt.value_or(now)});
    }
    // They age with the queue's other entries, from when they were left, not from this write.
    const auto oldest = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(configuration_.persistedEntryMaxAge));
    std::vector<std::pair<PartialFileClaims::Key, const LeftPartial*>> kept;
    for (const auto& [key, partial] : left) {
        if (partial.leftAt >= oldest)
            kept.emplace_back(key, &partial);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second->leftAt > b.second->leftAt; });
    if (kept.size() > kLeftPartialsKept)
        kept.resize(kLeftPartialsKept);
    std::map<std::pair<TransferDirection, std::chrono::system_clock::time_point>,
             std::map<std::string, SourceIdentity>>
        grouped;
    for (const auto& [key, partial] : kept)
        grouped[{key.direction, partial->leftAt}].try_emplace(key.path, partial->source);
    std::vector<TransferQueueEntry> entries;
    for (auto& [when, sources] : grouped)
        entries.push_back(TransferQueueEntry::leftPartials(when.first, std::move(sources), queueOwnerID_,
                                                           Uuid::random(), when.second));
    return entries;
}

void TransferEngine::discardPersistedEntriesLocked() {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    // The queue goes; the partial files stay, and so does what continues them.
    writer_->submit(
        {leftPartialEntriesLocked(clock_->wallNow()), ownedIDsLocked(), queueOwnerID_, *endpointKey_});
}

void TransferEngine::waitForPendingWrites() {
    if (writer_)
        writer_->waitIdle();
}

std::optional<TransferEngine::QueueDiscarder> TransferEngine::queueDiscarder() const {
    if (!endpointKey_ || !queueStore_)
        return std::nullopt;
    const std::lock_guard lock(mutex_);
    return QueueDiscarder{queueStore_, *endpointKey_, ownedIDsLocked(), queueOwnerID_};
}

void TransferEngine::QueueDiscarder::discard() const {
    if (!store)
        return;
    try {
        // The queue goes; what continues the partial files left stays.
        std::vector<TransferQueueEntry> left;
        for (auto& entry : store->entries(endpoint)) {
            if (entry.leftPartialFiles && entry.ownerID == ownerID)
                left.push_back(std::move(entry));
        }
        store->save(left, ownedIDs, ownerID, endpoint);
    } catch (const TransferQueueStoreError&) {
        // Nothing to do about it here; the entries age out at a later restore.
    }
}

void TransferEngine::restorePersisted() {
    {
        const std::lock_guard lock(mutex_);
        if (didRestore_)
            return;
        didRestore_ = true;
        if (!endpointKey_ || !queueStore_)
            return;
    }
    // File work happens outside the engine's mutex; the three steps are separate locked steps.
    (void)queueStore_->migrateLegacyKeys(*endpointKey_);
    queueStore_->prune(configuration_.persistedEntryMaxAge);
    std::vector<TransferQueueEntry> kept;
    for (auto& entry : queueStore_->entries(*endpointKey_)) {
        // Another live tab on the same server keeps its own transfers.
        if (!entry.ownerID || !TransferQueueOwners::shared().isLive(*entry.ownerID))
            kept.push_back(std::move(entry));
    }
    if (kept.empty())
        return;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& entry : kept)
            adoptedEntryIDs_.insert(entry.id);
        const auto now = clock_->wallNow();
        for (std::size_t position = 0; position < kept.size(); ++position) {
            const auto& entry = kept[position];
            if (entry.leftPartialFiles) {
                for (const auto& [path, identity] : entry.partialSources)
                    leftPartialSources_.try_emplace(PartialFileClaims::Key{entry.direction, path},
                                                    LeftPartial{identity, entry.queuedAt});
                continue;
            }
            TransferRequest request;
            try {
                request = entry.request();
            } catch (const RemotePathError&) {
                // Left out; being adopted, it disappears from the file at the next write.
                continue;
            }
            const TransferID id = TransferID::make();
            Record& record = transfers_[id];
            record.task.id = id;
            record.task.direction = request.direction;
            record.task.state = entry.paused ? TransferState::paused : TransferState::queued;
            // One millisecond apart, so restored tasks keep the file's order.
            record.task.createdAt = now + std::chrono::milliseconds(position);
            record.firstItem = firstItemName(request);
            record.request = std::move(request);
            record.paused = entry.paused;
            record.partialSources = entry.partialSources;
            record.finishedFiles = entry.finishedFiles;
            queueLocked(record);
        }
        persistLocked();
    }
    publish();
    pump();
}

}  // namespace velmora
