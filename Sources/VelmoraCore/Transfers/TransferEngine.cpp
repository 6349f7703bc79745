#include "VelmoraCore/Transfers/TransferEngine.hpp"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/Transfers/TransferFailure.hpp"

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

std::string TransferEngine::firstItemName(const TransferRequest& request) {
    if (request.direction == TransferDirection::upload && !request.localURLs.empty()) {
        const std::filesystem::path& item = request.localURLs.front();
        return (item.has_filename() ? item : item.parent_path()).filename().string();
    }
    if (request.direction == TransferDirection::download && !request.remotePaths.empty())
        return request.remotePaths.front().lastComponent();
    return {};
}

std::shared_ptr<TransferEngine> TransferEngine::create(std::shared_ptr<SFTPTransferring> client,
                                                       std::optional<int> maxConcurrent,
                                                       std::optional<std::string> endpointKey,
                                                       std::shared_ptr<TransferQueueStore> queueStore,
                                                       TransferEngineConfiguration configuration,
                                                       std::shared_ptr<TransferClock> clock) {
    return std::make_shared<TransferEngine>(Passkey{}, std::move(client), maxConcurrent,
                                            std::move(endpointKey), std::move(queueStore), configuration,
                                            std::move(clock));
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
      endpointKey_(std::move(endpointKey)),
      queueStore_(std::move(queueStore)),
      queueOwnerID_(Uuid::random()),
      queueOwnerToken_(endpointKey_ ? std::make_unique<TransferQueueOwnerToken>(queueOwnerID_) : nullptr),
      writer_(endpointKey_ && queueStore_ ? std::make_unique<TransferQueueWriter>(queueStore_) : nullptr),
      partialClaims_(claimServer(endpointKey_, queueOwnerID_)),
      ticking_(std::make_shared<Ticking>()) {}

TransferEngine::~TransferEngine() {
    close();
}

void TransferEngine::close() {
    {
        const std::lock_guard lock(mutex_);
        isClosed_ = true;
        isSuspending_ = true;
        // The queue file keeps what it last said: the stopped runs stay in it, to be resumed.
        isRetired_ = true;
        for (auto& [id, record] : transfers_) {
            record.requeueOnCancel = false;
            if (!record.isRunning())
                continue;
            // A run the user already cancelled stays cancelled.
            if (isActive(record.task.state))
                record.suspendOnCancel = true;
            record.run->request_stop();
            if (record.gate)
                record.gate->setPaused(false);
        }
        ticker_.request_stop();
    }
    runs_.stop();
    // The last reference may be dropped by the ticker itself; it cannot join itself and is at its
    // very end anyway.
    if (ticker_.joinable() && ticker_.get_id() == std::this_thread::get_id())
        ticker_.detach();
    else if (ticker_.joinable())
        ticker_.join();
}

Stream<TransferEngine::Snapshot> TransferEngine::updates() {
    auto [stream, continuation] = Stream<Snapshot>::make();
    const Uuid key = Uuid::random();
    {
        const std::lock_guard publishing(publishMutex_);
        Snapshot current;
        {
            const std::lock_guard lock(mutex_);
            continuations_.emplace(key, continuation);
            current = snapshotLocked();
        }
        continuation.yield(std::move(current));
    }
    continuation.setOnTermination([weak = weak_from_this(), key](StreamTermination) {
        if (const auto engine = weak.lock()) {
            const std::lock_guard lock(engine->mutex_);
            engine->continuations_.erase(key);
        }
    });
    return std::move(stream);
}

TransferEngine::Snapshot TransferEngine::snapshot() const {
    const std::lock_guard lock(mutex_);
    return snapshotLocked();
}

TransferEngine::Snapshot TransferEngine::snapshotLocked() const {
    // Ordered before anything is copied: sorting the rows themselves moved every one of them.
    std::vector<const Record*> records;
    records.reserve(transfers_.size());
    for (const auto& [id, record] : transfers_) {
        if (!record.dropped)
            records.push_back(&record);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record* a, const Record* b) { return a->task.createdAt < b->task.createdAt; });
    Snapshot result;
    result.reserve(records.size());
    const bool persists = endpointKey_ && queueStore_;
    for (const Record* record : records) {
        result.push_back(record->task);
        // Before its first file begins (queued, planning), a row names what was asked for.
        if (!result.back().progress.currentFile && record->request && !record->firstItem.empty())
            result.back().progress.currentFile = record->firstItem;
        const auto& partial = record->task.progress.partialFile;
        result.back().partialFileResumable = persists && record->persistent && partial &&
                                             !record->task.partialFileTakenOver &&
                                             record->partialSources.contains(*partial);
    }
    return result;
}

TransferEngine::Record* TransferEngine::findLocked(const TransferID& id) {
    const auto found = transfers_.find(id);
    return found == transfers_.end() ? nullptr : &found->second;
}

void TransferEngine::queueLocked(Record& record) {
    record.queuePosition = nextQueuePosition_++;
}

void TransferEngine::setStateLocked(const TransferID& id, TransferState state) {
    if (Record* record = findLocked(id)) {
        record->task.state = state;
        record->task.errorMessage.reset();
        if (!isActive(state) && !record->finishedAt)
            record->finishedAt = clock_->wallNow();
    }
}

TransferID TransferEngine::enqueue(TransferRequest request, bool persistent) {
    TransferID id;
    {
        const std::lock_guard lock(mutex_);
        id = enqueueLocked(std::move(request), persistent);
        persistLocked();
    }
    publish();
    pump();
    return id;
}

TransferID TransferEngine::enqueueLocked(TransferRequest request, bool persistent) {
    const TransferID id = TransferID::make();
    Record& record = transfers_[id];
    record.task.id = id;
    record.task.direction = request.direction;
    record.task.state = TransferState::queued;
    record.task.createdAt = clock_->wallNow();
    record.firstItem = firstItemName(request);
    record.request = std::move(request);
    record.persistent = persistent;
    queueLocked(record);
    return id;
}

bool TransferEngine::mayStart(const Record& record) {
    return record.queuePosition && !record.paused && !record.dropped && isActive(record.task.state) &&
           record.request && !record.isRunning();
}

bool TransferEngine::isFresh(const Record& record, std::chrono::steady_clock::time_point now) {
    return record.prefetched && now - record.prefetched->second < kPrefetchFresh;
}

std::vector<TransferID> TransferEngine::runningSlotsLocked() const {
    std::vector<TransferID> running;
    for (const auto& [id, record] : transfers_) {
        if (record.isRunning() && !record.paused)
            running.push_back(id);
    }
    return running;
}

void TransferEngine::pump() {
    const std::lock_guard lock(mutex_);
    pumpLocked();
}

void TransferEngine::pumpLocked() {
    if (isSuspending_ || isClosed_)
        return;
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    if (!ticker_.joinable()) {
        ticker_ = std::jthread([engine = weak_from_this(), ticking = ticking_, clock = clock_](
                                   std::stop_token stop) { runTicker(engine, ticking, clock, stop); });
    }
    while (runningSlotsLocked().size() < static_cast<std::size_t>(maxConcurrent_)) {
        // The first in queue order that may start; a paused one keeps its place.
        Record* next = nullptr;
        for (auto& [id, record] : transfers_) {
            if (mayStart(record) && (next == nullptr || *record.queuePosition < *next->queuePosition))
                next = &record;
        }
        if (next == nullptr)
            break;
        Record& record = *next;
        record.queuePosition.reset();
        const TransferID id = record.task.id;
        auto gate = std::make_shared<TransferGate>();
        record.gate = gate;
        record.run.emplace();
        // The run holds the engine strongly, as a running transfer keeps its engine alive; the
        // destructor copes with the last reference going away on the run's thread.
        runs_.run(
            [self = self, id, request = *record.request, gate, stop = record.run->get_token()]() mutable {
                std::exception_ptr failure;
                std::shared_ptr<TransferCounter> counter;
                try {
                    self->perform(id, request, *gate, stop, counter);
                } catch (...) {
                    failure = std::current_exception();
                }
                self->awaitCompletion(id, failure, stop.stop_requested(), counter.get());
                self.reset();
            });
    }
    prefetchLocked();
}

void TransferEngine::prefetchLocked() {
    // Where small files move together: there a download's one stat is a good part of its time.
    if (!client_->movesSmallFilesTogether())
        return;
    std::vector<Record*> waiting;
    for (auto& [id, record] : transfers_) {
        if (mayStart(record) && record.request->direction == TransferDirection::download &&
            record.request->remotePaths.size() == 1)
            waiting.push_back(&record);
    }
    const std::size_t ahead = std::min(waiting.size(), static_cast<std::size_t>(maxConcurrent_));
    std::partial_sort(
        waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(ahead), waiting.end(),
        [](const Record* one, const Record* other) { return *one->queuePosition < *other->queuePosition; });
    const auto now = clock_->steadyNow();
    for (std::size_t index = 0; index < ahead; ++index) {
        Record& record = *waiting[index];
        if (record.prefetching || isFresh(record, now))
            continue;
        record.prefetching = true;
        runs_.run([engine = weak_from_this(), client = client_, id = record.task.id,
                   path = record.request->remotePaths.front()] {
            std::optional<FileAttributes> attributes;
            try {
                attributes = client->attributes(path);
            } catch (...) {
                // The walk asks again and says why.
            }
            const auto strong = engine.lock();
            if (!strong)
                return;
            const std::lock_guard lock(strong->mutex_);
            if (Record* found = strong->findLocked(id)) {
                found->prefetching = false;
                if (attributes)
                    found->prefetched.emplace(std::move(*attributes), strong->clock_->steadyNow());
            }
        });
    }
}

void TransferEngine::awaitCompletion(const TransferID& id, const std::exception_ptr& failure,
                                     bool taskCancelled, const TransferCounter* counter) {
    {
        const std::lock_guard lock(mutex_);
        // The files finished, also before a failure, count in the row that reports the end.
        if (counter != nullptr)
            updateProgressLocked(id, *counter);
        if (const auto found = transfers_.find(id); found != transfers_.end()) {
            finishRunLocked(found->second, failure, taskCancelled);
            if (found->second.dropped)
                transfers_.erase(found);
        }
        if (!isRetired_)
            persistLocked();
        pruneFinishedTasksLocked();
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

void TransferEngine::finishRunLocked(Record& record, const std::exception_ptr& failure, bool taskCancelled) {
    TransferTask& task = record.task;
    const bool hasTask = !record.dropped;
    if (!failure) {
        record.requeueOnCancel = false;
        record.suspendOnCancel = false;
        if (hasTask && task.state != TransferState::cancelled) {
            auto& progress = task.progress;
            task.state = TransferState::completed;
            // What was written, which a listing's size may have missed: the run's last count
            // (published as it ended) is the whole.
            if (progress.bytesTotal || progress.bytesDone > 0)
                progress.bytesTotal = progress.bytesDone;
            progress.filesDone = progress.filesTotal;
            task.errorMessage.reset();
        }
        record.request.reset();
    } else if (taskCancelled || TransferFailure::isCancellation(failure)) {
        if (std::exchange(record.requeueOnCancel, false)) {
            if (hasTask) {
                setStateLocked(task.id, record.paused ? TransferState::paused : TransferState::queued);
                queueLocked(record);
            }
        } else if (std::exchange(record.suspendOnCancel, false)) {
            setStateLocked(task.id, TransferState::paused);
        } else {
            setStateLocked(task.id, TransferState::cancelled);
            record.request.reset();
        }
    } else if (hasTask && TransferFailure::isConnectionLoss(failure)) {
        // The connection went away under the run: keep the task for the next engine (or the
        // user's resume) instead of failing it. Where the server went silent while the connection
        // stays, the row says why it stopped; a dropped connection shows in the tab.
        setStateLocked(task.id, TransferState::paused);
        if (TransferFailure::isServerSilence(failure))
            task.errorMessage = TransferFailure::message(failure);
        record.parked = true;
    } else if (hasTask) {
        task.state = TransferState::failed;
        task.errorMessage = TransferFailure::message(failure);
        if (!task.progress.currentFile && record.request) {
            if (!record.firstItem.empty())
                task.progress.currentFile = record.firstItem;
        }
    }

    record.run.reset();
    record.gate.reset();
    record.lastSample.reset();
    if (!isActive(task.state)) {
        if (!record.finishedAt)
            record.finishedAt = clock_->wallNow();
        record.paused = false;
        record.parked = false;
        // A failed task's retry continues it: what it put in place is not moved again.
        if (task.state != TransferState::failed)
            record.finishedFiles.clear();
        record.partialBytes.clear();
    }
}

void TransferEngine::pause(const TransferID& id) {
    {
        const std::lock_guard lock(mutex_);
        Record* record = findLocked(id);
        if (record == nullptr || record->dropped || !isActive(record->task.state))
            return;
        record->paused = true;
        if (std::exchange(record->parked, false))
            queueLocked(*record);
        if (record->gate)
            record->gate->setPaused(true);
        setStateLocked(id, TransferState::paused);
        persistLocked();
    }
    publish();
    pump();
}

void TransferEngine::resume(const TransferID& id) {
    bool startMore = true;
    {
        const std::lock_guard lock(mutex_);
        Record* record = findLocked(id);
        if (record == nullptr)
            return;
        if (std::exchange(record->parked, false)) {
            setStateLocked(id, TransferState::queued);
            queueLocked(*record);
            record->paused = false;
        } else if (!std::exchange(record->paused, false)) {
            return;
        }
        const bool hasGate = record->gate != nullptr;
        if (hasGate && runningSlotsLocked().size() > static_cast<std::size_t>(maxConcurrent_)) {
            // No slot for it: stop the parked run; when it ends the task goes to the back of the queue.
            record->requeueOnCancel = true;
            if (record->isRunning())
                record->run->request_stop();
            record->gate->setPaused(false);
            if (record->task.state == TransferState::paused)
                setStateLocked(id, TransferState::queued);
            startMore = false;
        } else {
            if (hasGate)
                record->gate->setPaused(false);
            if (record->task.state == TransferState::paused)
                setStateLocked(id, record->isRunning() ? TransferState::transferring : TransferState::queued);
        }
        persistLocked();
    }
    publish();
    if (startMore)
        pump();
}

void TransferEngine::pauseAll() {
    std::vector<TransferID> ids;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, record] : transfers_) {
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
        const std::lock_guard lock(mutex_);
        for (const auto& [id, record] : transfers_) {
            if (record.paused || record.parked)
                ids.push_back(id);
        }
    }
    for (const auto& id : ids)
        resume(id);
}

void TransferEngine::cancelLocked(Record& record) {
    record.queuePosition.reset();
    record.paused = false;
    record.parked = false;
    record.suspendOnCancel = false;
    record.requeueOnCancel = false;
    // Stop first, then open the gate, so that a parked run wakes up already cancelled.
    if (record.isRunning())
        record.run->request_stop();
    if (record.gate)
        record.gate->setPaused(false);
    setStateLocked(record.task.id, TransferState::cancelled);
    record.request.reset();
    if (!record.isRunning())
        record.finishedFiles.clear();
}

void TransferEngine::cancel(const TransferID& id) {
    {
        const std::lock_guard lock(mutex_);
        if (Record* record = findLocked(id))
            cancelLocked(*record);
        persistLocked();
    }
    publish();
}

std::optional<TransferID> TransferEngine::retry(const TransferID& id) {
    TransferID newID;
    {
        const std::lock_guard lock(mutex_);
        const auto found = transfers_.find(id);
        if (found == transfers_.end() || found->second.dropped ||
            found->second.task.state != TransferState::failed || !found->second.request)
            return std::nullopt;
        const bool persistent = found->second.persistent;
        TransferRequest again = std::move(*found->second.request);
        // The partial files it began are the new task's to continue.
        std::map<std::string, SourceIdentity> sources = std::move(found->second.partialSources);
        // And the files it put in place whole are there already.
        std::map<std::string, FinishedFile> finished = std::move(found->second.finishedFiles);
        transfers_.erase(found);
        newID = enqueueLocked(std::move(again), persistent);
        Record& retried = transfers_.at(newID);
        retried.partialSources = std::move(sources);
        retried.finishedFiles = std::move(finished);
        persistLocked();
    }
    publish();
    pump();
    return newID;
}

void TransferEngine::cancelAll() {
    {
        const std::lock_guard lock(mutex_);
        for (auto& [id, record] : transfers_) {
            if (isActive(record.task.state))
                cancelLocked(record);
            else
                record.queuePosition.reset();
            record.requeueOnCancel = false;
        }
        persistLocked();
    }
    publish();
}

void TransferEngine::suspendForDisconnect(bool discardOwned) {
    {
        const std::lock_guard lock(mutex_);
        isSuspending_ = true;
        for (auto& [id, record] : transfers_)
            record.requeueOnCancel = false;
        // Waiting tasks stay queued, so that the next engine for this server continues them
        // by itself; tasks the user paused stay paused.
        if (discardOwned)
            discardPersistedEntriesLocked();
        else
            persistLocked();
        isRetired_ = true;
        // From now on another engine may take over the entries this one wrote.
        if (queueOwnerToken_)
            queueOwnerToken_->unregister();
        for (auto& [id, record] : transfers_) {
            if (!record.gate)
                continue;
            // A run the user already cancelled must end cancelled, not come back paused.
            if (!record.dropped && isActive(record.task.state))
                record.suspendOnCancel = true;
            if (record.isRunning())
                record.run->request_stop();
            record.gate->setPaused(false);
        }
    }
    publish();
}

bool TransferEngine::hasActiveTasks() const {
    const std::lock_guard lock(mutex_);
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [](const auto& entry) { return isActive(entry.second.task.state); });
}

}  // namespace velmora
