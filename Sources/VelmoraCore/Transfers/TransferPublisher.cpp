#include "VelmoraCore/Transfers/TransferPublisher.hpp"

#include <chrono>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// How often a running transfer's progress is published.
constexpr std::chrono::milliseconds kTickInterval{150};
// Samples closer together than this keep the previous speed: too short to measure a rate.
constexpr double kShortestSampleSeconds = 0.2;
// Weight of the previous speed in the moving average.
constexpr double kSpeedSmoothing = 0.7;
// A running transfer that moves nothing and hears nothing from its server this long is shown as
// waiting for a silent server: chunks and small-file batches answer well within it, even through a
// disk sync, and on a slow link the bytes of an answer keep arriving.
constexpr std::chrono::seconds kSilentAfter{5};

}  // namespace

TransferPublisher::TransferPublisher(TransferTable& table, std::shared_ptr<TransferClock> clock,
                                     JobThreads& jobs)
    : table_(table), clock_(std::move(clock)), jobs_(jobs), ticking_(std::make_shared<Ticking>()) {}

void TransferPublisher::setOwner(std::weak_ptr<const void> owner) {
    owner_ = std::move(owner);
}

Stream<TransferPublisher::Snapshot> TransferPublisher::updates() {
    auto [stream, continuation] = Stream<Snapshot>::make();
    const Uuid key = Uuid::random();
    {
        const std::lock_guard publishing(publishMutex_);
        Snapshot current;
        {
            const std::lock_guard lock(table_.mutex());
            continuations_.emplace(key, continuation);
            current = table_.snapshot();
        }
        continuation.yield(std::move(current));
    }
    continuation.setOnTermination([this, owner = owner_, key](StreamTermination) {
        if (const auto alive = owner.lock()) {
            const std::lock_guard lock(table_.mutex());
            continuations_.erase(key);
        }
    });
    return std::move(stream);
}

void TransferPublisher::publish() {
    {
        const std::lock_guard lock(table_.mutex());
        publishWanted_ = true;
        if (publishScheduled_)
            return;
        publishScheduled_ = true;
    }
    // Off the caller's thread, so that no transfer waits while the whole queue is copied; once
    // the threads stop, here.
    if (jobs_.run([this, owner = owner_] {
            if (const auto alive = owner.lock())
                publishNow();
        }))
        return;
    publishNow();
}

void TransferPublisher::publishNow() {
    {
        const std::lock_guard lock(table_.mutex());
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
                const std::lock_guard lock(table_.mutex());
                if (!std::exchange(publishWanted_, false))
                    break;
                // Nobody to tell: no copy of the whole queue.
                if (continuations_.empty())
                    break;
                current = table_.snapshot();
                subscribers.reserve(continuations_.size());
                for (const auto& [key, continuation] : continuations_)
                    subscribers.push_back(continuation);
            }
            // The last subscriber takes the snapshot itself: one copy of the queue fewer.
            for (std::size_t index = 0; index < subscribers.size(); ++index)
                subscribers[index].yield(index + 1 < subscribers.size() ? current : std::move(current));
        }
        publishing.unlock();
        const std::lock_guard lock(table_.mutex());
        if (!publishWanted_)
            return;
    }
}

void TransferPublisher::updateProgressLocked(const TransferID& id, const TransferCounter& counter) {
    {
        TransferRecord* record = table_.find(id);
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
        std::optional<TransferSample>& sample = record->lastSample;
        if (!sample) {
            sample = TransferSample{moved, now, 0, done, filesDone, heard, now};
        } else if (moved < sample->bytes) {
            // The count fell: measure afresh from here and keep the speed we had, rather than a
            // negative or wrapped rate.
            speed = sample->speed;
            sample = TransferSample{moved, now, speed, done, filesDone, heard, now};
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

void TransferPublisher::watch(const TransferID& id, std::shared_ptr<const TransferCounter> counter) {
    const std::lock_guard lock(ticking_->mutex);
    const bool first = !ticking_->counters.contains(id);
    ticking_->counters.insert_or_assign(id, std::move(counter));
    if (first)
        ticking_->changed.notify_all();
}

void TransferPublisher::unwatch(const TransferID& id) {
    const std::lock_guard lock(ticking_->mutex);
    ticking_->counters.erase(id);
}

void TransferPublisher::startTickerLocked() {
    if (ticker_.joinable())
        return;
    ticker_ = std::jthread([this, owner = owner_, ticking = ticking_, clock = clock_](std::stop_token stop) {
        runTicker(this, owner, ticking, clock, stop);
    });
}

void TransferPublisher::stopTickerLocked() {
    ticker_.request_stop();
}

void TransferPublisher::joinTicker() {
    // The last reference may be dropped by the ticker itself; it cannot join itself and is at its
    // very end anyway.
    if (ticker_.joinable() && ticker_.get_id() == std::this_thread::get_id())
        ticker_.detach();
    else if (ticker_.joinable())
        ticker_.join();
}

void TransferPublisher::runTicker(TransferPublisher* publisher, std::weak_ptr<const void> owner,
                                  std::shared_ptr<Ticking> ticking, std::shared_ptr<TransferClock> clock,
                                  std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            // Asleep while nothing runs.
            std::unique_lock lock(ticking->mutex);
            if (!ticking->changed.wait(lock, stop, [&] { return !ticking->counters.empty(); }))
                return;
        }
        clock->sleepFor(kTickInterval, stop);
        const auto alive = owner.lock();
        if (!alive || stop.stop_requested())
            return;
        publisher->tick();
    }
}

void TransferPublisher::tick() {
    std::map<TransferID, std::shared_ptr<const TransferCounter>> counters;
    {
        const std::lock_guard lock(ticking_->mutex);
        counters = ticking_->counters;
    }
    if (counters.empty())
        return;
    {
        const std::lock_guard lock(table_.mutex());
        // A transfer still planning has no counter yet: its row is published as it stands.
        for (const auto& [id, counter] : counters) {
            if (counter)
                updateProgressLocked(id, *counter);
        }
    }
    publish();
}

}  // namespace velmora
