// Publication: whole snapshots to every subscriber, the progress ticker with its smoothed speed
// and remaining time, and the cap on the finished tasks the engine keeps.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace {

// How often a running transfer's progress is published.
constexpr std::chrono::milliseconds kTickInterval{150};
// Samples closer together than this keep the previous speed: too short to measure a rate.
constexpr double kShortestSampleSeconds = 0.2;
// Weight of the previous speed in the moving average.
constexpr double kSpeedSmoothing = 0.7;
// Finished tasks kept for the queue panel; older ones are dropped, failed ones last.
constexpr std::size_t kFinishedTasksKept = 20;
// A running transfer that moves nothing and hears nothing from its server this long is shown as
// waiting for a silent server: chunks and small-file batches answer well within it, even through a
// disk sync, and on a slow link the bytes of an answer keep arriving.
constexpr std::chrono::seconds kSilentAfter{5};

}  // namespace

TransferEngine::TickerEntry::TickerEntry(TransferEngine& engine, const TransferID& id)
    : ticking_(engine.ticking_), id_(id) {
    const std::lock_guard lock(ticking_->mutex);
    ticking_->counters.insert_or_assign(id_, nullptr);
    ticking_->changed.notify_all();
}

void TransferEngine::TickerEntry::count(std::shared_ptr<const TransferCounter> counter) {
    const std::lock_guard lock(ticking_->mutex);
    ticking_->counters.insert_or_assign(id_, std::move(counter));
}

TransferEngine::TickerEntry::~TickerEntry() {
    const std::lock_guard lock(ticking_->mutex);
    ticking_->counters.erase(id_);
}

void TransferEngine::publish() {
    {
        const std::lock_guard lock(mutex_);
        publishWanted_ = true;
        if (publishScheduled_)
            return;
        publishScheduled_ = true;
    }
    // Off the caller's thread, so that no transfer waits while the whole queue is copied; once
    // the threads stop, here.
    if (runs_.run([engine = weak_from_this()] {
            if (const auto strong = engine.lock())
                strong->publishNow();
        }))
        return;
    publishNow();
}

void TransferEngine::publishNow() {
    {
        const std::lock_guard lock(mutex_);
        publishScheduled_ = false;
    }
    // One thread publishes at a time, each snapshot taken after the changes before it. A change
    // made while another thread publishes is left to that thread, which looks again before it
    // lets go: transfers that change together share one snapshot of the whole queue.
    for (;;) {
        std::unique_lock publishing(publishMutex_, std::try_to_lock);
        if (!publishing.owns_lock())
            return;
        for (;;) {
            Snapshot current;
            std::vector<StreamContinuation<Snapshot>> subscribers;
            {
                const std::lock_guard lock(mutex_);
                if (!std::exchange(publishWanted_, false))
                    break;
                // Nobody to tell: no copy of the whole queue.
                if (continuations_.empty())
                    break;
                current = snapshotLocked();
                subscribers.reserve(continuations_.size());
                for (const auto& [key, continuation] : continuations_)
                    subscribers.push_back(continuation);
            }
            // The last subscriber takes the snapshot itself: one copy of the queue fewer.
            for (std::size_t index = 0; index < subscribers.size(); ++index)
                subscribers[index].yield(index + 1 < subscribers.size() ? current : std::move(current));
        }
        publishing.unlock();
        const std::lock_guard lock(mutex_);
        if (!publishWanted_)
            return;
    }
}

void TransferEngine::publishProgress(const TransferID& id, const TransferCounter& counter) {
    {
        const std::lock_guard lock(mutex_);
        updateProgressLocked(id, counter);
    }
    publish();
}

void TransferEngine::updateProgressLocked(const TransferID& id, const TransferCounter& counter) {
    {
        Record* record = findLocked(id);
        if (record == nullptr || record->dropped)
            return;
        const std::uint64_t total = counter.totalBytes();
        const std::uint64_t done = counter.bytesDone();
        // The speed counts what this run moves: bytes a resumed file or an earlier run left in
        // place are no part of it, however soon after the start they are counted.
        const std::uint64_t moved = counter.bytesMoved();
        const std::uint64_t heard = counter.serverHeard();
        const auto now = clock_->steadyNow();

        double speed = 0;
        const int filesDone = counter.filesDone();
        std::optional<Sample>& sample = record->lastSample;
        if (!sample) {
            sample = Sample{moved, now, 0, done, filesDone, heard, now};
        } else if (moved < sample->bytes) {
            // The count fell: measure afresh from here and keep the speed we had, rather than a
            // negative or wrapped rate.
            speed = sample->speed;
            sample = Sample{moved, now, speed, done, filesDone, heard, now};
        } else {
            const double elapsed = std::chrono::duration<double>(now - sample->time).count();
            speed = sample->speed;
            if (elapsed > kShortestSampleSeconds) {
                const double rate = static_cast<double>(moved - sample->bytes) / elapsed;
                speed = speed == 0 ? rate : kSpeedSmoothing * speed + (1 - kSpeedSmoothing) * rate;
                sample->bytes = moved;
                sample->time = now;
                sample->speed = speed;
            }
        }
        // Paused, still planning, or waiting for another transfer's partial file: nothing is
        // asked of the server. Bytes of an answer still coming in count as an answer.
        if (done != sample->lastBytes || filesDone != sample->lastFiles || heard != sample->lastHeard ||
            record->task.state != TransferState::transferring || record->task.waitsForPartialFile) {
            sample->lastBytes = done;
            sample->lastFiles = filesDone;
            sample->lastHeard = heard;
            sample->movedAt = now;
        }
        std::optional<int> silent;
        if (const auto still = now - sample->movedAt; still >= kSilentAfter)
            silent = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(still).count());

        TransferProgress progress;
        progress.bytesDone = done;
        progress.bytesTotal = total == 0 ? std::nullopt : std::optional(total);
        progress.filesDone = filesDone;
        progress.filesTotal = counter.totalFiles();
        progress.filesAlreadyThere = counter.filesFinishedBefore();
        progress.filesSkipped = record->task.progress.filesSkipped;
        progress.namesSkipped = record->task.progress.namesSkipped;
        progress.currentFile = counter.currentFile();
        progress.partialFile = counter.partialFile();
        progress.bytesPerSecond = speed;
        progress.silentSeconds = silent;
        // Another file of its own under way: no longer one a later transfer took over.
        if (progress.partialFile != record->task.progress.partialFile)
            record->task.partialFileTakenOver = false;
        // Nothing moves: the last speed and time left would be untrue.
        if (silent)
            progress.bytesPerSecond = 0;
        else if (speed > 1 && total > done)
            progress.eta = static_cast<double>(total - done) / speed;
        record->task.progress = std::move(progress);
    }
}

void TransferEngine::runTicker(std::weak_ptr<TransferEngine> engine, std::shared_ptr<Ticking> ticking,
                               std::shared_ptr<TransferClock> clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            // Asleep while nothing runs.
            std::unique_lock lock(ticking->mutex);
            if (!ticking->changed.wait(lock, stop, [&] { return !ticking->counters.empty(); }))
                return;
        }
        clock->sleepFor(kTickInterval, stop);
        const auto strong = engine.lock();
        if (!strong || stop.stop_requested())
            return;
        strong->tick();
    }
}

void TransferEngine::tick() {
    std::map<TransferID, std::shared_ptr<const TransferCounter>> counters;
    {
        const std::lock_guard lock(ticking_->mutex);
        counters = ticking_->counters;
    }
    if (counters.empty())
        return;
    {
        const std::lock_guard lock(mutex_);
        // A transfer still planning has no counter yet: its row is published as it stands.
        for (const auto& [id, counter] : counters) {
            if (counter)
                updateProgressLocked(id, *counter);
        }
    }
    publish();
}

void TransferEngine::pruneFinishedTasksLocked() {
    std::vector<const TransferTask*> finished;
    for (const auto& [id, record] : transfers_) {
        if (!record.dropped && !isActive(record.task.state))
            finished.push_back(&record.task);
    }
    if (finished.size() <= kFinishedTasksKept)
        return;
    const std::size_t dropCount = finished.size() - kFinishedTasksKept;
    std::stable_sort(finished.begin(), finished.end(), [](const TransferTask* a, const TransferTask* b) {
        const bool aFailed = a->state == TransferState::failed;
        const bool bFailed = b->state == TransferState::failed;
        if (aFailed != bFailed)
            return !aFailed;
        return a->createdAt < b->createdAt;
    });
    std::vector<TransferID> dropped;
    for (std::size_t i = 0; i < dropCount; ++i)
        dropped.push_back(finished[i]->id);
    for (const auto& id : dropped) {
        const auto found = transfers_.find(id);
        // Its partial files stay where they are, and so does what identified their sources.
        if (found->second.persistent) {
            for (auto& [path, identity] : found->second.partialSources)
                leftPartialSources_.try_emplace(
                    PartialFileClaims::Key{found->second.task.direction, path},
                    LeftPartial{identity, found->second.finishedAt.value_or(clock_->wallNow())});
        }
        found->second.partialSources.clear();
        // A cancelled run may still be winding down: its record goes when the run ends.
        if (found->second.isRunning())
            found->second.dropped = true;
        else
            transfers_.erase(found);
    }
}

}  // namespace velmora
