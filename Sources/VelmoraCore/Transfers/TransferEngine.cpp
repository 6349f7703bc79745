#include "VelmoraCore/Transfers/TransferEngine.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "VelmoraCore/Transfers/TransferRun.hpp"

namespace velmora {

namespace {

// A number that the configuration could hold but that makes no engine: at least one slot.
int slotCount(std::optional<int> requested, const TransferEngineConfiguration& configuration) {
    const int wanted = std::max(1, requested.value_or(configuration.defaultMaxConcurrent));
    return std::max(1, std::min(configuration.maxConcurrentUpperBound, wanted));
}

// Where this engine's uploads write, for the partial files' claims: the endpoint's host and port
// (two accounts on one server may write one path), or only this engine without an endpoint.
std::string claimServer(const std::optional<std::string>& endpointKey, const Uuid& ownerID) {
    if (!endpointKey)
        return "engine " + ownerID.toString();
    const std::size_t at = endpointKey->rfind('@');
    return at == std::string::npos ? *endpointKey : endpointKey->substr(at + 1);
}

}  // namespace

std::shared_ptr<TransferEngine> TransferEngine::create(std::shared_ptr<SFTPTransferring> client,
                                                       std::optional<int> maxConcurrent,
                                                       std::optional<std::string> endpointKey,
                                                       std::shared_ptr<TransferQueueStore> queueStore,
                                                       TransferEngineConfiguration configuration,
                                                       std::shared_ptr<TransferClock> clock) {
    auto engine =
        std::make_shared<TransferEngine>(Passkey{}, std::move(client), maxConcurrent, std::move(endpointKey),
                                         std::move(queueStore), configuration, std::move(clock));
    engine->publisher_.setOwner(engine);
    return engine;
}

TransferEngine::TransferEngine(Passkey, std::shared_ptr<SFTPTransferring> client,
                               std::optional<int> maxConcurrent, std::optional<std::string> endpointKey,
                               std::shared_ptr<TransferQueueStore> queueStore,
                               TransferEngineConfiguration configuration,
                               std::shared_ptr<TransferClock> clock)
    : client_(std::move(client)),
      clock_(clock ? std::move(clock) : TransferClock::system()),
      configuration_(configuration),
      maxConcurrent_(slotCount(maxConcurrent, configuration)),
      queueOwnerID_(Uuid::random()),
      persistence_(endpointKey, std::move(queueStore), configuration_, clock_, queueOwnerID_),
      table_(clock_, persistence_.persists()),
      publisher_(table_, clock_, runs_),
      scheduler_(table_, client_, clock_, maxConcurrent_, runs_),
      handover_(table_, scheduler_, publisher_, persistence_, clock_,
                claimServer(endpointKey, queueOwnerID_)) {}

TransferEngine::~TransferEngine() {
    close();
    // The writer outlives the table its later saves are built from.
    persistence_.stopBuilding();
}

void TransferEngine::close() {
    {
        const std::lock_guard lock(table_.mutex());
        table_.isClosed = true;
        table_.isSuspending = true;
        // The queue file keeps what it last said: the stopped runs stay in it, to be resumed.
        persistence_.retireLocked(table_);
        table_.isRetired = true;
        scheduler_.stopRunsLocked();
        publisher_.stopTickerLocked();
    }
    runs_.stop();
    publisher_.joinTicker();
}

Stream<TransferEngine::Snapshot> TransferEngine::updates() {
    return publisher_.updates();
}

TransferEngine::Snapshot TransferEngine::snapshot() const {
    const std::lock_guard lock(table_.mutex());
    return table_.snapshot();
}

void TransferEngine::publish() {
    publisher_.publish();
}

TransferID TransferEngine::enqueue(TransferRequest request, bool persistent) {
    TransferID id;
    {
        const std::lock_guard lock(table_.mutex());
        id = scheduler_.enqueueLocked(std::move(request), persistent);
        persistence_.persistSoonLocked(table_);
    }
    publish();
    pump();
    return id;
}

void TransferEngine::pump() {
    const std::lock_guard lock(table_.mutex());
    pumpLocked();
}

void TransferEngine::pumpLocked() {
    if (table_.isSuspending || table_.isClosed)
        return;
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    publisher_.startTickerLocked();
    while (TransferRecord* record = scheduler_.nextStartLocked())
        startLocked(self, *record);
    scheduler_.prefetchLocked(self);
}

void TransferEngine::startLocked(const std::shared_ptr<TransferEngine>& self, TransferRecord& record) {
    // The run holds the engine strongly, as a running transfer keeps its engine alive; the
    // destructor copes with the last reference going away on the run's thread.
    runs_.run([self = self, id = record.task.id, request = *record.request, gate = record.gate,
               stop = record.run->get_token()]() mutable {
        std::exception_ptr failure;
        {
            TransferRun run(self->handover_, *self->client_, *self->clock_, self->folderSyncs_, id,
                            std::move(request), *gate, stop);
            try {
                run.perform();
            } catch (...) {
                failure = std::current_exception();
            }
            self->awaitCompletion(id, failure, stop.stop_requested(), run.counter());
        }
        self.reset();
    });
}

void TransferEngine::awaitCompletion(const TransferID& id, const std::exception_ptr& failure,
                                     bool taskCancelled, const TransferCounter* counter) {
    {
        const std::lock_guard lock(table_.mutex());
        // The files finished, also before a failure, count in the row that reports the end.
        if (counter != nullptr)
            publisher_.updateProgressLocked(id, *counter);
        if (const auto found = table_.records.find(id); found != table_.records.end()) {
            scheduler_.finishRunLocked(found->second, failure, taskCancelled);
            if (found->second.dropped)
                table_.records.erase(found);
        }
        if (!table_.isRetired)
            persistence_.persistSoonLocked(table_);
        table_.pruneFinished();
        // The next one starts before this end is published.
        pumpLocked();
    }
    publish();
    // A large transfer leaves the allocator holding its freed memory; once nothing runs, the
    // process gives it back. Not under AddressSanitizer, whose allocator is its own: there the call
    // wakes glibc's unused one mid-run, and a thread that ends afterwards fails glibc's arena
    // check ("a->attached_threads > 0") and aborts the process.
#ifndef __SANITIZE_ADDRESS__
    if (!hasActiveTasks())
        (void)::malloc_trim(0);
#endif
}

void TransferEngine::pause(const TransferID& id) {
    {
        const std::lock_guard lock(table_.mutex());
        if (!scheduler_.pauseLocked(id))
            return;
        persistence_.persistLocked(table_);
    }
    publish();
    pump();
}

void TransferEngine::resume(const TransferID& id) {
    std::optional<bool> startMore;
    {
        const std::lock_guard lock(table_.mutex());
        startMore = scheduler_.resumeLocked(id);
        if (!startMore)
            return;
        persistence_.persistLocked(table_);
    }
    publish();
    if (*startMore)
        pump();
}

void TransferEngine::pauseAll() {
    std::vector<TransferID> ids;
    {
        const std::lock_guard lock(table_.mutex());
        for (const auto& [id, record] : table_.records) {
            if (isActive(record.task.state))
                ids.push_back(id);
        }
    }
    for (const auto& id : ids)
        pause(id);
}

void TransferEngine::resumeAll() {
    std::vector<TransferID> ids;
    {
        const std::lock_guard lock(table_.mutex());
        for (const auto& [id, record] : table_.records) {
            if (record.paused || record.parked)
                ids.push_back(id);
        }
    }
    for (const auto& id : ids)
        resume(id);
}

void TransferEngine::cancel(const TransferID& id) {
    {
        const std::lock_guard lock(table_.mutex());
        if (TransferRecord* record = table_.find(id))
            scheduler_.cancelLocked(*record);
        persistence_.persistLocked(table_);
    }
    publish();
}

std::optional<TransferID> TransferEngine::retry(const TransferID& id) {
    std::optional<TransferID> newID;
    {
        const std::lock_guard lock(table_.mutex());
        newID = scheduler_.retryLocked(id);
        if (!newID)
            return std::nullopt;
        persistence_.persistLocked(table_);
    }
    publish();
    pump();
    return newID;
}

void TransferEngine::cancelAll() {
    {
        const std::lock_guard lock(table_.mutex());
        scheduler_.cancelAllLocked();
        persistence_.persistLocked(table_);
    }
    publish();
}

void TransferEngine::suspendForDisconnect(bool discardOwned) {
    {
        const std::lock_guard lock(table_.mutex());
        table_.isSuspending = true;
        // Waiting tasks stay queued, so that the next engine for this server continues them
        // by itself; tasks the user paused stay paused.
        if (discardOwned)
            persistence_.discardLocked(table_);
        else
            persistence_.persistLocked(table_);
        table_.isRetired = true;
        // From now on another engine may take over the entries this one wrote.
        persistence_.giveUpOwnership();
        scheduler_.stopRunsLocked();
    }
    publish();
}

bool TransferEngine::hasActiveTasks() const {
    const std::lock_guard lock(table_.mutex());
    return table_.hasActiveTasks();
}

std::optional<TransferEngine::QueueDiscarder> TransferEngine::queueDiscarder() const {
    if (!persistence_.persists())
        return std::nullopt;
    const std::lock_guard lock(table_.mutex());
    return persistence_.discarderLocked(table_);
}

TransferEngine::PartialFileRemoval TransferEngine::removeLeftPartialFile(
    const TransferID& id, const std::function<void(const std::string&)>& remove) {
    return handover_.removeLeftPartialFile(id, remove);
}

void TransferEngine::waitForPendingWrites() {
    persistence_.waitForPendingWrites();
}

void TransferEngine::restorePersisted() {
    {
        const std::lock_guard lock(table_.mutex());
        if (table_.didRestore)
            return;
        table_.didRestore = true;
        if (!persistence_.persists())
            return;
    }
    // File work happens outside the table's lock; the three steps are separate locked steps.
    std::vector<TransferQueueEntry> kept = persistence_.adoptableEntries();
    if (kept.empty())
        return;
    {
        const std::lock_guard lock(table_.mutex());
        for (const auto& entry : kept)
            table_.adoptedEntryIDs.insert(entry.id);
        const auto now = clock_->wallNow();
        for (std::size_t position = 0; position < kept.size(); ++position) {
            const auto& entry = kept[position];
            if (entry.leftPartialFiles) {
                for (const auto& [path, identity] : entry.partialSources)
                    table_.leftPartialSources.try_emplace(PartialFileClaims::Key{entry.direction, path},
                                                          TransferLeftPartial{identity, entry.queuedAt});
                continue;
            }
            TransferRequest request;
            try {
                request = entry.request();
            } catch (const RemotePathError&) {
                // Left out; being adopted, it disappears from the file at the next write.
                continue;
            }
            TransferRecord& record =
                table_.add(std::move(request), entry.paused ? TransferState::paused : TransferState::queued);
            // One millisecond apart, so restored tasks keep the file's order.
            record.task.createdAt = now + std::chrono::milliseconds(position);
            record.paused = entry.paused;
            record.partialSources = entry.partialSources;
            record.finishedFiles = entry.finishedFiles;
            table_.queue(record);
        }
        persistence_.persistLocked(table_);
    }
    publish();
    pump();
}

}  // namespace velmora
