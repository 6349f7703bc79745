/*
 * Writes transfer queue snapshots to the store on one background thread, so that handing one over
 * does not wait for file I/O. A caller either submits a finished snapshot or asks for one to be
 * built later; the newest request replaces whichever has not begun. One mutex guards the flags,
 * and one condition variable wakes both the worker and those waiting for it. The builder and the
 * store run with the mutex released.
 */
#include "VelmoraCore/Transfers/TransferQueueWriter.hpp"

#include <syslog.h>

namespace velmora {

// `run` starts during construction, so `thread_` must be initialised after the members it reads;
// declaration order decides that, not this list.
TransferQueueWriter::TransferQueueWriter(std::shared_ptr<TransferQueueStore> store, Builder builder,
                                         std::chrono::milliseconds spacing)
    : store_(std::move(store)),
      spacing_(spacing),
      builder_(std::move(builder)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

TransferQueueWriter::~TransferQueueWriter() {
    // Must precede the stop request: it turns a deferred save into a pending one, which the worker
    // still writes before it exits.
    stopBuilding();
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TransferQueueWriter::submit(Save save) {
    {
        const std::lock_guard lock(mutex_);
        pending_ = std::move(save);
        laterPending_ = false;
    }
    changed_.notify_all();
}

void TransferQueueWriter::submitLater() {
    {
        const std::lock_guard lock(mutex_);
        if (!builder_ || builderStopped_)
            return;
        // Built from the newest state when its time comes, so it replaces any save not yet begun.
        pending_.reset();
        laterPending_ = true;
    }
    changed_.notify_all();
}

bool TransferQueueWriter::wantsLaterSave() {
    const std::lock_guard lock(mutex_);
    // `laterPending_` is cleared before the builder runs, so `building_` covers that gap.
    return laterPending_ || building_;
}

void TransferQueueWriter::waitIdle() {
    std::unique_lock lock(mutex_);
    // A count, so overlapping waiters each keep the spacing delay cut short.
    ++flushing_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_ && !laterPending_ && !busy_; });
    --flushing_;
}

void TransferQueueWriter::stopBuilding() {
    std::unique_lock lock(mutex_);
    if (builderStopped_)
        return;
    builderStopped_ = true;
    // Waits only for the builder call, not for the file write after it.
    changed_.wait(lock, [this] { return !building_; });
    if (laterPending_) {
        lock.unlock();
        std::optional<Save> save = builder_();
        lock.lock();
        // A save submitted meanwhile is newer still.
        if (laterPending_ && save) {
            pending_ = std::move(save);
            laterPending_ = false;
        }
    }
    changed_.notify_all();
}

void TransferQueueWriter::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto canBuild = [this] { return laterPending_ && !builderStopped_; };
    while (true) {
        changed_.wait(lock, stop, [&] { return pending_.has_value() || canBuild(); });
        if (!pending_ && !canBuild())
            return;  // stopped with nothing left to write
        if (!pending_) {
            // Changes that come meanwhile join this save.
            changed_.wait_until(lock, stop, lastSaveEnded_ + spacing_,
                                [&] { return pending_.has_value() || !canBuild() || flushing_ > 0; });
            if (!pending_ && !canBuild())
                continue;
        }
        std::optional<Save> save = std::exchange(pending_, std::nullopt);
        const bool build = !save;
        laterPending_ = false;
        // Set under the same lock that empties `pending_`, or `waitIdle` could return before the
        // write.
        busy_ = true;
        building_ = build;
        lock.unlock();
        if (build)
            save = builder_();
        lock.lock();
        building_ = false;
        changed_.notify_all();
        lock.unlock();
        if (store_ && save) {
            try {
                store_->save(save->entries, save->ownedIDs, save->ownerID, save->endpoint);
            } catch (const std::exception& failure) {
                // The queue in memory is unaffected and the next change writes it whole again.
                syslog(LOG_WARNING, "transfer: %s", failure.what());
            }
        }
        lock.lock();
        busy_ = false;
        lastSaveEnded_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
}

}  // namespace velmora
