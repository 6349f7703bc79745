#include "VelmoraCore/Transfers/TransferScheduler.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "VelmoraCore/Transfers/TransferFailure.hpp"

namespace velmora {

namespace {

// How long what the server said of a queued download's path stands in for the walk's own
// question: long enough for the slot to come free, short enough to be the file of now.
constexpr std::chrono::milliseconds kPrefetchFresh{1000};

}  // namespace

TransferScheduler::TransferScheduler(TransferTable& table, std::shared_ptr<SFTPTransferring> client,
                                     std::shared_ptr<TransferClock> clock, int maxConcurrent,
                                     JobThreads& jobs)
    : table_(table),
      client_(std::move(client)),
      clock_(std::move(clock)),
      maxConcurrent_(maxConcurrent),
      jobs_(jobs) {}

bool TransferScheduler::mayStart(const TransferRecord& record) {
    return record.queuePosition && !record.paused && !record.dropped && isActive(record.task.state) &&
           record.request && !record.isRunning();
}

bool TransferScheduler::isFresh(const TransferRecord& record, std::chrono::steady_clock::time_point now) {
    return record.prefetched && now - record.prefetched->second < kPrefetchFresh;
}

std::size_t TransferScheduler::runningSlotsLocked() const {
    return static_cast<std::size_t>(
        std::count_if(table_.records.begin(), table_.records.end(),
                      [](const auto& entry) { return entry.second.isRunning() && !entry.second.paused; }));
}

TransferID TransferScheduler::enqueueLocked(TransferRequest request, bool persistent) {
    TransferRecord& record = table_.add(std::move(request), TransferState::queued);
    record.persistent = persistent;
    table_.queue(record);
    return record.task.id;
}

TransferRecord* TransferScheduler::nextStartLocked() {
    if (runningSlotsLocked() >= static_cast<std::size_t>(maxConcurrent_))
        return nullptr;
    // The first in queue order that may start; a paused one keeps its place.
    TransferRecord* next = nullptr;
    for (auto& [id, record] : table_.records) {
        if (mayStart(record) && (next == nullptr || *record.queuePosition < *next->queuePosition))
            next = &record;
    }
    if (next == nullptr)
        return nullptr;
    next->queuePosition.reset();
    next->gate = std::make_shared<TransferGate>();
    next->run.emplace();
    return next;
}

void TransferScheduler::prefetchLocked(const std::weak_ptr<const void>& owner) {
    // Where small files move together: there a download's one stat is a good part of its time.
    if (!client_->movesSmallFilesTogether())
        return;
    std::vector<TransferRecord*> waiting;
    for (auto& [id, record] : table_.records) {
        if (mayStart(record) && record.request->direction == TransferDirection::download &&
            record.request->remotePaths.size() == 1)
            waiting.push_back(&record);
    }
    const std::size_t ahead = std::min(waiting.size(), static_cast<std::size_t>(maxConcurrent_));
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(ahead), waiting.end(),
                      [](const TransferRecord* one, const TransferRecord* other) {
                          return *one->queuePosition < *other->queuePosition;
                      });
    const auto now = clock_->steadyNow();
    for (std::size_t index = 0; index < ahead; ++index) {
        TransferRecord& record = *waiting[index];
        if (record.prefetching || isFresh(record, now))
            continue;
        record.prefetching = true;
        jobs_.run(
            [this, owner, client = client_, id = record.task.id, path = record.request->remotePaths.front()] {
                std::optional<FileAttributes> attributes;
                try {
                    attributes = client->attributes(path);
                } catch (...) {
                    // The walk asks again and says why.
                }
                const auto alive = owner.lock();
                if (!alive)
                    return;
                const std::lock_guard lock(table_.mutex());
                if (TransferRecord* found = table_.find(id)) {
                    found->prefetching = false;
                    if (attributes)
                        found->prefetched.emplace(std::move(*attributes), clock_->steadyNow());
                }
            });
    }
}

std::optional<FileAttributes> TransferScheduler::takeFreshLookupLocked(TransferRecord& record) {
    std::optional<FileAttributes> known;
    if (isFresh(record, clock_->steadyNow()))
        known = std::move(record.prefetched->first);
    record.prefetched.reset();
    return known;
}

void TransferScheduler::finishRunLocked(TransferRecord& record, const std::exception_ptr& failure,
                                        bool taskCancelled) {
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
                table_.setState(task.id, record.paused ? TransferState::paused : TransferState::queued);
                table_.queue(record);
            }
        } else if (std::exchange(record.suspendOnCancel, false)) {
            table_.setState(task.id, TransferState::paused);
        } else {
            table_.setState(task.id, TransferState::cancelled);
            record.request.reset();
        }
    } else if (hasTask && TransferFailure::isConnectionLoss(failure)) {
        // The connection went away under the run: keep the task for the next engine (or the
        // user's resume) instead of failing it. Where the server went silent while the connection
        // stays, the row says why it stopped; a dropped connection shows in the tab.
        table_.setState(task.id, TransferState::paused);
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

bool TransferScheduler::pauseLocked(const TransferID& id) {
    TransferRecord* record = table_.find(id);
    if (record == nullptr || record->dropped || !isActive(record->task.state))
        return false;
    record->paused = true;
    if (std::exchange(record->parked, false))
        table_.queue(*record);
    if (record->gate)
        record->gate->setPaused(true);
    table_.setState(id, TransferState::paused);
    return true;
}

std::optional<bool> TransferScheduler::resumeLocked(const TransferID& id) {
    TransferRecord* record = table_.find(id);
    if (record == nullptr)
        return std::nullopt;
    if (std::exchange(record->parked, false)) {
        table_.setState(id, TransferState::queued);
        table_.queue(*record);
        record->paused = false;
    } else if (!std::exchange(record->paused, false)) {
        return std::nullopt;
    }
    const bool hasGate = record->gate != nullptr;
    if (hasGate && runningSlotsLocked() > static_cast<std::size_t>(maxConcurrent_)) {
        // No slot for it: stop the parked run; when it ends the task goes to the back of the queue.
        record->requeueOnCancel = true;
        if (record->isRunning())
            record->run->request_stop();
        record->gate->setPaused(false);
        if (record->task.state == TransferState::paused)
            table_.setState(id, TransferState::queued);
        return false;
    }
    if (hasGate)
        record->gate->setPaused(false);
    if (record->task.state == TransferState::paused)
        table_.setState(id, record->isRunning() ? TransferState::transferring : TransferState::queued);
    return true;
}

void TransferScheduler::cancelLocked(TransferRecord& record) {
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
    table_.setState(record.task.id, TransferState::cancelled);
    record.request.reset();
    if (!record.isRunning())
        record.finishedFiles.clear();
}

void TransferScheduler::cancelAllLocked() {
    for (auto& [id, record] : table_.records) {
        if (isActive(record.task.state))
            cancelLocked(record);
        else
            record.queuePosition.reset();
        record.requeueOnCancel = false;
    }
}

std::optional<TransferID> TransferScheduler::retryLocked(const TransferID& id) {
    const auto found = table_.records.find(id);
    if (found == table_.records.end() || found->second.dropped ||
        found->second.task.state != TransferState::failed || !found->second.request)
        return std::nullopt;
    const bool persistent = found->second.persistent;
    TransferRequest again = std::move(*found->second.request);
    // The partial files it began are the new task's to continue.
    std::map<std::string, SourceIdentity> sources = std::move(found->second.partialSources);
    // And the files it put in place whole are there already.
    std::map<std::string, FinishedFile> finished = std::move(found->second.finishedFiles);
    table_.records.erase(found);
    const TransferID newID = enqueueLocked(std::move(again), persistent);
    TransferRecord& retried = table_.records.at(newID);
    retried.partialSources = std::move(sources);
    retried.finishedFiles = std::move(finished);
    return newID;
}

void TransferScheduler::stopRunsLocked() {
    for (auto& [id, record] : table_.records) {
        record.requeueOnCancel = false;
        if (!record.isRunning())
            continue;
        // A run the user already cancelled must end cancelled, not come back paused.
        if (!record.dropped && isActive(record.task.state))
            record.suspendOnCancel = true;
        record.run->request_stop();
        if (record.gate)
            record.gate->setPaused(false);
    }
}

}  // namespace velmora
