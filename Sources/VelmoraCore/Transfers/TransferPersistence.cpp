/*
 * Turns the transfer table into queue entries, hands them to a background writer, and reads back
 * the entries whose engine is gone. A save joins two groups: active persistent transfers that
 * still have their request, and grouped leftovers from which partial files of ended transfers can
 * be continued. An immediate save is built by the caller under the table's lock. A later one only
 * stores the table's address, and the writer's callback builds it after taking that lock itself.
 * Shutdown therefore has an order: `retireLocked` while the table is not yet retired, and
 * `stopBuilding` before the table is destroyed.
 */
#include "VelmoraCore/Transfers/TransferPersistence.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora {

namespace {

// The finished files an entry keeps: every file is read and written whole with the file, by every
// tab on the server. Beyond these a run after a restart moves the others again.
constexpr std::size_t kFinishedFilesKept = 5000;

std::map<std::string, FinishedFile> keptFinishedFiles(const std::map<std::string, FinishedFile>& files) {
    if (files.size() <= kFinishedFilesKept)
        return files;
    // The map is sorted by key, so the cut keeps the first 5000 keys, not the latest to finish: of
    // 5001 files, the one with the greatest key is left out.
    return {files.begin(), std::next(files.begin(), static_cast<std::ptrdiff_t>(kFinishedFilesKept))};
}

}  // namespace

// Members are initialised in the order the class declares them, so `endpointKey_` and
// `queueStore_` must stay declared above the token and the writer. Both are tested as members here
// because the parameters have already been moved from. An endpoint key alone gives a token; the
// writer needs the store too.
TransferPersistence::TransferPersistence(std::optional<std::string> endpointKey,
                                         std::shared_ptr<TransferQueueStore> queueStore,
                                         const TransferEngineConfiguration& configuration,
                                         std::shared_ptr<TransferClock> clock, Uuid ownerID)
    : endpointKey_(std::move(endpointKey)),
      queueStore_(std::move(queueStore)),
      configuration_(configuration),
      clock_(std::move(clock)),
      ownerID_(ownerID),
      ownerToken_(endpointKey_ ? std::make_unique<TransferQueueOwnerToken>(ownerID_) : nullptr),
      writer_(endpointKey_ && queueStore_ ? std::make_unique<TransferQueueWriter>(
                                                queueStore_,
                                                [this]() -> std::optional<TransferQueueWriter::Save> {
                                                    const TransferTable* table = source_.load();
                                                    if (table == nullptr)
                                                        return std::nullopt;
                                                    const std::lock_guard lock(table->mutex());
                                                    // Read under the lock, so a table retired between
                                                    // the request and this build yields no save; what
                                                    // was still wanted has gone out through
                                                    // `retireLocked`.
                                                    if (table->isRetired)
                                                        return std::nullopt;
                                                    return saveLocked(*table);
                                                })
                                          : nullptr) {}

void TransferPersistence::persistLocked(const TransferTable& table) {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    // Built and submitted under the same hold of the table's lock, so saves reach the writer in
    // the order the table changed.
    writer_->submit(saveLocked(table));
}

void TransferPersistence::persistSoonLocked(const TransferTable& table) {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    // Stored before the request: the callback may run on the writer's thread straight away, and
    // would drop the save if it still found a null table.
    source_.store(&table);
    writer_->submitLater();
}

void TransferPersistence::retireLocked(const TransferTable& table) {
    // Has to run while `isRetired` is still false. Once it is set, both this test and the writer's
    // callback refuse, and a later save still wanted would be lost.
    if (writer_ && !table.isRetired && writer_->wantsLaterSave())
        persistLocked(table);
}

void TransferPersistence::stopBuilding() {
    if (writer_)
        writer_->stopBuilding();
}

TransferQueueWriter::Save TransferPersistence::saveLocked(const TransferTable& table) const {
    const auto now = clock_->wallNow();
    std::vector<TransferQueueEntry> entries;
    for (const auto& task : table.snapshot()) {
        const TransferRecord& record = table.records.at(task.id);
        // `make` dereferences the request, so a task without one has to be skipped before it.
        if (!isActive(task.state) || !record.persistent || !record.request)
            continue;
        entries.push_back(
            TransferQueueEntry::make(*record.request, record.paused, ownerID_, task.id.raw, now));
        entries.back().partialSources = record.partialSources;
        entries.back().finishedFiles = keptFinishedFiles(record.finishedFiles);
    }
    std::vector<TransferQueueEntry> left = leftPartialEntriesLocked(table, now);
    entries.insert(entries.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    return {std::move(entries), table.ownedIDs(), ownerID_, *endpointKey_};
}

std::vector<TransferQueueEntry> TransferPersistence::leftPartialEntriesLocked(
    const TransferTable& table, std::chrono::system_clock::time_point now) const {
    // Works on a copy, so the table is left as it was. `try_emplace` never replaces: for the same
    // direction and path, a source already in `leftPartialSources` wins over one from a record.
    std::map<PartialFileClaims::Key, TransferLeftPartial> left = table.leftPartialSources;
    for (const auto& [id, record] : table.records) {
        // An active transfer is passed over because `saveLocked` puts its partial sources into its
        // own entry.
        if (isActive(record.task.state) || !record.persistent || record.dropped)
            continue;
        for (const auto& [path, identity] : record.partialSources)
            left.try_emplace(PartialFileClaims::Key{record.task.direction, path},
                             TransferLeftPartial{identity, record.finishedAt.value_or(now)});
    }
    // They age with the queue's other entries, from when they were left, not from this write.
    const auto oldest = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(configuration_.persistedEntryMaxAge));
    std::vector<std::pair<PartialFileClaims::Key, const TransferLeftPartial*>> kept;
    for (const auto& [key, partial] : left) {
        // A partial file exactly at the limit stays: with a maximum age of 3600 seconds, one left
        // 3600 seconds ago is kept and one left 3601 seconds ago is not. The pointers refer into
        // `left`, which must not change until the grouping below is done.
        if (partial.leftAt >= oldest)
            kept.emplace_back(key, &partial);
    }
    // Newest first, so the cut below drops the oldest. Equal times keep their key order, which
    // makes the choice at the limit the same at every write.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second->leftAt > b.second->leftAt; });
    if (kept.size() > kLeftPartialsKept)
        kept.resize(kLeftPartialsKept);
    std::map<std::pair<TransferDirection, std::chrono::system_clock::time_point>,
             std::map<std::string, SourceIdentity>>
        grouped;
    // An entry carries one direction and one time, so those form the group: two downloads and one
    // upload left at the same instant become two entries, the downloads sharing one.
    for (const auto& [key, partial] : kept)
        grouped[{key.direction, partial->leftAt}].try_emplace(key.path, partial->source);
    std::vector<TransferQueueEntry> entries;
    // The id is new at every write, so a leftover cannot be recognised by it later;
    // `TransferQueueDiscarder::discard` goes by the entry's `leftPartialFiles` and owner instead.
    for (auto& [when, sources] : grouped)
        entries.push_back(TransferQueueEntry::leftPartials(when.first, std::move(sources), ownerID_,
                                                           Uuid::random(), when.second));
    return entries;
}

void TransferPersistence::discardLocked(const TransferTable& table) {
    if (!endpointKey_ || !queueStore_ || !writer_)
        return;
    // The queue goes; the partial files stay, and so does what continues them.
    writer_->submit(
        {leftPartialEntriesLocked(table, clock_->wallNow()), table.ownedIDs(), ownerID_, *endpointKey_});
}

void TransferPersistence::giveUpOwnership() {
    if (ownerToken_)
        ownerToken_->unregister();
}

void TransferPersistence::waitForPendingWrites() {
    if (writer_)
        writer_->waitIdle();
}

std::optional<TransferQueueDiscarder> TransferPersistence::discarderLocked(const TransferTable& table) const {
    if (!endpointKey_ || !queueStore_)
        return std::nullopt;
    // Holds copies of the ids and a share of the store, so it stays usable after this object and
    // the table are gone.
    return TransferQueueDiscarder{queueStore_, *endpointKey_, table.ownedIDs(), ownerID_};
}

void TransferQueueDiscarder::discard() const {
    if (!store)
        return;
    try {
        // The queue goes; what continues the partial files left stays.
        std::vector<TransferQueueEntry> left;
        for (auto& entry : store->entries(endpoint)) {
            if (entry.leftPartialFiles && entry.ownerID == ownerID)
                left.push_back(std::move(entry));
        }
        // Saved even when `left` is empty, since this save is what takes the owner's other entries
        // out.
        store->save(left, ownedIDs, ownerID, endpoint);
    } catch (const TransferQueueStoreError&) {
        // Nothing to do about it here; the entries age out at a later restore.
    }
}

std::vector<TransferQueueEntry> TransferPersistence::adoptableEntries() {
    if (!endpointKey_ || !queueStore_)
        return {};
    (void)queueStore_->migrateLegacyKeys(*endpointKey_);
    // Upkeep comes before the read, so entries past the maximum age are not offered for takeover.
    queueStore_->prune(configuration_.persistedEntryMaxAge);
    std::vector<TransferQueueEntry> kept;
    for (auto& entry : queueStore_->entries(*endpointKey_)) {
        // Another live tab on the same server keeps its own transfers.
        if (!entry.ownerID || !TransferQueueOwners::shared().isLive(*entry.ownerID))
            kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace velmora
