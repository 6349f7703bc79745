// The engine's side of the persisted queue: what it writes (its unfinished, persistent tasks,
// stamped with its owner id), how a new engine takes over entries whose engine is gone, and the
// value that removes a stopped engine's entries later.

#include <algorithm>

#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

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
    }
    writer_->submit({std::move(entries), ownedIDsLocked(), queueOwnerID_, *endpointKey_});
}

void TransferEngine::discardPersistedEntriesLocked() {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    writer_->submit({{}, ownedIDsLocked(), queueOwnerID_, *endpointKey_});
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
        store->save({}, ownedIDs, ownerID, endpoint);
    } catch (const TransferQueueStoreError&) {
        // Nothing to do about it here; the entries age out at a later restore.
    }
}

void TransferEngine::restorePersisted() {
    reapFinishedRuns();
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
            record.request = std::move(request);
            record.paused = entry.paused;
            record.partialSources = entry.partialSources;
            queueLocked(record);
        }
        persistLocked();
    }
    publish();
    pump();
}

}  // namespace velmora
