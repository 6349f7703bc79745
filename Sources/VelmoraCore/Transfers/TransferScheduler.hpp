#pragma once

// The queue side of the engine: queue order and slots, the one test of whether a queued transfer
// may start, the early lookups of the next downloads' paths, and what the user's controls and a
// run's end do to the records.
//
// Threads: every `…Locked` function wants the table's lock held and returns without blocking;
// the engine calls them from whichever thread called it, or from a job thread as a run ends. The
// early lookups (`prefetchLocked`) ask the server on the job threads, and take the table's lock
// there only to keep the answer.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Support/JobThreads.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"

namespace velmora {

class TransferScheduler final {
public:
    /// `jobs` runs the early lookups; it and `table` outlive the scheduler.
    TransferScheduler(TransferTable& table, std::shared_ptr<SFTPTransferring> client,
                      std::shared_ptr<TransferClock> clock, int maxConcurrent, JobThreads& jobs);
    TransferScheduler(const TransferScheduler&) = delete;
    TransferScheduler& operator=(const TransferScheduler&) = delete;

    /// A new queued transfer at the back of the queue.
    TransferID enqueueLocked(TransferRequest request, bool persistent);
    /// The next transfer to start when a slot is free, first in queue order: it leaves the queue
    /// and holds a gate and a stop source, for the caller to run. Nullptr when none starts.
    [[nodiscard]] TransferRecord* nextStartLocked();
    /// Asks the server about the one path of each of the next queued downloads, ahead of their
    /// turn, so that a run that ends hands its slot to a transfer that starts moving bytes. An
    /// answer that arrives once `owner` is gone is dropped.
    void prefetchLocked(const std::weak_ptr<const void>& owner);
    /// What the server said of the path of `record`'s download a moment ago, taken from it; the
    /// walk asks itself when there is nothing fresh.
    [[nodiscard]] std::optional<FileAttributes> takeFreshLookupLocked(TransferRecord& record);
    /// The record after its run ended with `failure` (none: it finished).
    void finishRunLocked(TransferRecord& record, const std::exception_ptr& failure, bool taskCancelled);

    /// False when nothing changed.
    bool pauseLocked(const TransferID& id);
    /// Nullopt when nothing changed; else whether other transfers may start now.
    std::optional<bool> resumeLocked(const TransferID& id);
    void cancelLocked(TransferRecord& record);
    void cancelAllLocked();
    /// A failed task replaced by a new queued one with the same request.
    std::optional<TransferID> retryLocked(const TransferID& id);
    /// Stops every running transfer so that it ends paused (a cancelled one stays cancelled).
    void stopRunsLocked();

private:
    /// Waiting for a slot and free to take one: the one test of the queue.
    [[nodiscard]] static bool mayStart(const TransferRecord& record);
    /// What the server said of the path a moment ago still stands in for the walk's question.
    [[nodiscard]] static bool isFresh(const TransferRecord& record,
                                      std::chrono::steady_clock::time_point now);
    [[nodiscard]] std::size_t runningSlotsLocked() const;

    TransferTable& table_;
    const std::shared_ptr<SFTPTransferring> client_;
    const std::shared_ptr<TransferClock> clock_;
    const int maxConcurrent_;
    JobThreads& jobs_;
};

}  // namespace velmora
