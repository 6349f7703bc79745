#pragma once

// The transfer queue of one SFTP connection: a first-in-first-out queue of upload and download
// requests that runs up to `maxConcurrent` at once, pauses and resumes single transfers or all of
// them, cancels, retries connection failures, and publishes whole snapshots of its tasks (after
// every change and every 150 ms while a transfer runs).
//
// The façade of parts around one table of transfer records behind its one lock (TransferTable): the
// scheduler (queue order, slots, early lookups), one TransferRun per running transfer, which hands
// what it did over through its TransferRunHost (TransferHandover), the publisher (ticker and
// snapshots) and the queue file's side (TransferPersistence). The lock guards bookkeeping, never
// I/O. Every public operation returns without waiting for the network or a file, unless it says so;
// each running transfer runs on a job thread of its own (with a stop token), kept for the next
// transfer when it ends; one ticker thread publishes the progress of all of them. Any thread may
// call the public operations. Create with `create()`; call `close()` (or drop the last reference)
// to stop and join the threads.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Support/JobThreads.hpp"
#include "VelmoraCore/Support/SharedFolderSyncs.hpp"
#include "VelmoraCore/Support/Stream.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferHandover.hpp"
#include "VelmoraCore/Transfers/TransferPersistence.hpp"
#include "VelmoraCore/Transfers/TransferPublisher.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"
#include "VelmoraCore/Transfers/TransferScheduler.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"
#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

class TransferEngine final : public std::enable_shared_from_this<TransferEngine> {
public:
    using PlannedItem = TransferWalk::Item;

    using Snapshot = TransferTable::Snapshot;
    using PartialFileRemoval = velmora::PartialFileRemoval;
    using QueueDiscarder = TransferQueueDiscarder;

    /// `maxConcurrent` defaults to the configuration's and is capped by its upper bound (at least 1).
    /// Without an endpoint key or a store nothing is persisted or restored.
    [[nodiscard]] static std::shared_ptr<TransferEngine> create(
        std::shared_ptr<SFTPTransferring> client, std::optional<int> maxConcurrent = std::nullopt,
        std::optional<std::string> endpointKey = std::nullopt,
        std::shared_ptr<TransferQueueStore> queueStore = {}, TransferEngineConfiguration configuration = {},
        std::shared_ptr<TransferClock> clock = TransferClock::system());

    struct Passkey {
    private:
        friend class TransferEngine;
        Passkey() = default;
    };
    /// Only `create` can call it (the engine must live in a shared_ptr for its threads).
    TransferEngine(Passkey, std::shared_ptr<SFTPTransferring> client, std::optional<int> maxConcurrent,
                   std::optional<std::string> endpointKey, std::shared_ptr<TransferQueueStore> queueStore,
                   TransferEngineConfiguration configuration, std::shared_ptr<TransferClock> clock);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    /// A stream of snapshots whose first element is the current one. Dropping the stream
    /// unsubscribes. The engine never finishes a stream itself.
    [[nodiscard]] Stream<Snapshot> updates();
    /// All tasks, oldest `createdAt` first.
    [[nodiscard]] Snapshot snapshot() const;

    TransferID enqueue(TransferRequest request, bool persistent = true);
    /// Takes over the queue file's entries for this endpoint whose engine is gone (once per
    /// engine). Reads the file on the calling thread: call it off the GUI thread, after the
    /// previous engine's `waitForPendingWrites()`.
    void restorePersisted();
    void pause(const TransferID& id);
    void resume(const TransferID& id);
    void pauseAll();
    void resumeAll();
    /// Any task becomes cancelled, finished ones too; a running transfer stops at its next chunk.
    void cancel(const TransferID& id);
    /// A failed task is replaced by a new queued one with the same request; nullopt otherwise.
    std::optional<TransferID> retry(const TransferID& id);
    void cancelAll();
    /// Starts nothing more, stops the running transfers (they end paused) and, with
    /// `discardOwned`, forgets this engine's entries in the queue file, else writes them.
    void suspendForDisconnect(bool discardOwned);
    [[nodiscard]] bool hasActiveTasks() const;
    /// Nothing without an endpoint key and a store.
    [[nodiscard]] std::optional<QueueDiscarder> queueDiscarder() const;
    /// Deletes the partial file the finished transfer `id` left (its `progress.partialFile`) with
    /// `remove`, which runs on the calling thread while no transfer may begin writing that file;
    /// unless a later transfer has taken the file over, or a running or waiting one may write it.
    /// A failure of `remove` is thrown. Blocks on `remove`: never on the GUI thread.
    PartialFileRemoval removeLeftPartialFile(const TransferID& id,
                                             const std::function<void(const std::string&)>& remove);
    /// Waits until the queue file holds the last state this engine wrote (the quit path).
    void waitForPendingWrites();

    /// The most partial files left by finished transfers that the queue file keeps.
    static constexpr std::size_t kLeftPartialsKept = TransferPersistence::kLeftPartialsKept;

    [[nodiscard]] int maxConcurrent() const { return maxConcurrent_; }
    [[nodiscard]] const TransferEngineConfiguration& configuration() const { return configuration_; }
    [[nodiscard]] const Uuid& queueOwnerID() const { return queueOwnerID_; }

    /// Stops every running transfer and joins its threads. Later transfers do not start.
    void close();

private:
    // Every `…Locked` function wants the table's lock held. A run's job (`startLocked`) and its
    // `awaitCompletion` run on a job thread; the rest on the caller's.
    void publish();
    void pump();
    void pumpLocked();
    /// Runs `record`'s transfer on a job thread; the run holds the engine.
    void startLocked(const std::shared_ptr<TransferEngine>& self, TransferRecord& record);
    void awaitCompletion(const TransferID& id, const std::exception_ptr& failure, bool taskCancelled,
                         const TransferCounter* counter);

    const std::shared_ptr<SFTPTransferring> client_;
    const std::shared_ptr<TransferClock> clock_;
    const TransferEngineConfiguration configuration_;
    const int maxConcurrent_;
    const Uuid queueOwnerID_;
    // Outlives the transfer threads (declared before them), so their last writes get done.
    TransferPersistence persistence_;
    TransferTable table_;
    TransferPublisher publisher_;
    TransferScheduler scheduler_;
    TransferHandover handover_;
    // Downloads that finish together share the sync of the folder they were renamed into.
    SharedFolderSyncs folderSyncs_;
    // Declared last: the threads stop before the fields they use. `close()` stops them (and the
    // ticker) before anything is destroyed.
    JobThreads runs_;
};

}  // namespace velmora
