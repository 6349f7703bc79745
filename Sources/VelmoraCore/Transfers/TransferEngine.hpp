#pragma once

// The transfer queue of one SFTP connection: a first-in-first-out queue of upload and download
// requests that runs up to `maxConcurrent` at once, pauses and resumes single transfers or all of
// them, cancels, retries connection failures, and publishes whole snapshots of its tasks (after
// every change and every 150 ms while a transfer runs).
//
// An actor: one mutex guards the bookkeeping, never I/O. Every public operation returns without
// waiting for the network or a file; each running transfer runs on a thread of its own (with a stop
// token), kept for the next transfer when it ends, which plans the request and moves its files
// through the SFTPTransferring client; one ticker thread publishes the progress of all of them.
// Any thread may call the public operations. Create with `create()`; call `close()` (or drop the
// last reference) to stop and join the threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Support/JobThreads.hpp"
#include "VelmoraCore/Support/SharedFolderSyncs.hpp"
#include "VelmoraCore/Support/Stream.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/FinishedFile.hpp"
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferGate.hpp"
#include "VelmoraCore/Transfers/TransferQueueOwners.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"
#include "VelmoraCore/Transfers/TransferQueueWriter.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"
#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

class TransferEngine final : public std::enable_shared_from_this<TransferEngine> {
public:
    using PlannedItem = TransferWalk::Item;

    using Snapshot = std::vector<TransferTask>;

    /// What became of a request to delete the partial file a finished transfer left.
    enum class PartialFileRemoval {
        removed,
        /// A later transfer of the same destination has taken it over: it is not this row's.
        takenOver,
        /// A running or waiting transfer may write it.
        inUse,
    };

    /// Removes a stopped engine's entries from the queue file later, without the engine: those
    /// stamped with its owner id and those whose id it owned. A plain value; blocks on file I/O.
    struct QueueDiscarder {
        std::shared_ptr<TransferQueueStore> store;
        std::string endpoint;
        std::set<Uuid> ownedIDs;
        Uuid ownerID;

        void discard() const;
    };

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

    /// The most partial files left by finished transfers whose sources the queue file keeps, the
    /// newest: each transfer leaves one or a few, and they are continued by sending the same
    /// files again, soon. Every tab on the server reads the file, and every change writes it
    /// whole; without a bound it would grow by a record for every cancel for as long as the
    /// records' age allows.
    static constexpr std::size_t kLeftPartialsKept = 200;

    [[nodiscard]] int maxConcurrent() const { return maxConcurrent_; }
    [[nodiscard]] const TransferEngineConfiguration& configuration() const { return configuration_; }
    [[nodiscard]] const Uuid& queueOwnerID() const { return queueOwnerID_; }

    /// Stops every running transfer and joins its threads. Later transfers do not start.
    void close();

private:
    struct Sample {
        // The bytes this run had moved when the speed was last measured.
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point time;
        double speed = 0;
        // The last bytes and files counted and the server's count of answers heard, and when
        // one of them last changed.
        std::uint64_t lastBytes = 0;
        int lastFiles = 0;
        std::uint64_t lastHeard = 0;
        std::chrono::steady_clock::time_point movedAt;
    };

    // Queue side.
    [[nodiscard]] std::vector<TransferID> runningSlotsLocked() const;
    void pump();
    void pumpLocked();
    /// Asks the server about the one path of each of the next queued downloads, ahead of their
    /// turn, so that a run that ends hands its slot to a transfer that starts moving bytes.
    void prefetchLocked();
    TransferID enqueueLocked(TransferRequest request, bool persistent);
    void awaitCompletion(const TransferID& id, const std::exception_ptr& failure, bool taskCancelled,
                         const TransferCounter* counter);
    [[nodiscard]] Snapshot snapshotLocked() const;
    void setStateLocked(const TransferID& id, TransferState state);

    // Persistence: nothing without an endpoint key and a queue store. Writes go to the writer
    // thread, newest state first, so that no caller waits for the disk.
    void persistLocked();
    void discardPersistedEntriesLocked();
    /// What identified the sources of the partial files finished transfers left, stamped with
    /// when they were left (one entry per direction and time): those older than the queue's
    /// other entries are left out, and only the newest `kLeftPartialsKept` are written.
    [[nodiscard]] std::vector<TransferQueueEntry> leftPartialEntriesLocked(
        std::chrono::system_clock::time_point now) const;
    [[nodiscard]] std::set<Uuid> ownedIDsLocked() const;
    /// The name a row shows before its first file begins (queued, planning, failed at once).
    [[nodiscard]] static std::string firstItemName(const TransferRequest& request);

    // One running transfer, on its own thread. `counter` is set once the transfer has counted
    // what it moves.
    void perform(const TransferID& id, const TransferRequest& request, TransferGate& gate,
                 std::stop_token stop, std::shared_ptr<TransferCounter>& counter);
    /// Moves the items of the request's walk as it finds them (or of `plan`, the walk already
    /// made): small files in batches, the others one by one.
    void runItems(const TransferID& id, const TransferRequest& request, TransferCounter& counter,
                  TransferGate& gate, std::stop_token stop, std::optional<std::vector<PlannedItem>> plan);
    /// Moved in a batch: small enough to hold in memory, and nothing to ask first.
    [[nodiscard]] static bool isSmallFile(const PlannedItem& item, const TransferRequest& request);
    /// Small files with their requests in flight together; a file the batch did not finish goes
    /// the long way (performUpload, performDownload), which reports its failure.
    void uploadBatch(SFTPTransferring& client, const TransferID& id, const std::vector<PlannedItem>& items,
                     const TransferRequest& request, TransferCounter& counter, TransferGate& gate,
                     std::stop_token stop);
    /// A downloaded small file in its partial file, waiting for the sync it shares with others.
    struct Unpublished {
        PlannedItem item;
        std::filesystem::path part;
        // Held until the file is in place: nobody else writes or deletes it meanwhile.
        PartialFileClaims::Claim claim;
        // Its bytes are on disk already (synced while the server answered its batch's closes).
        bool synced = false;
    };
    void downloadBatch(SFTPTransferring& client, const TransferID& id, const std::vector<PlannedItem>& items,
                       const TransferRequest& request, TransferCounter& counter, TransferGate& gate,
                       std::stop_token stop, std::vector<Unpublished>& unpublished);
    /// A batch's file into its partial file, to publish later; or to the long way when the batch
    /// did not bring it `whole`, or not at the planned size.
    static void stageDownload(const PlannedItem& item, SFTPSmallDownload& file, bool whole,
                              PartialFileClaims::Claim claim, std::vector<Unpublished>& unpublished,
                              std::vector<const PlannedItem*>& longWay);
    /// Syncs the bytes of the waiting files from `first` on that are not on disk yet.
    static void syncUnpublished(std::vector<Unpublished>& unpublished, std::size_t first);
    /// Syncs the waiting files, renames each into place, then syncs the folders that received them.
    /// A file that cannot be published goes the long way through `client`; without one (a transfer
    /// that is ending) it stays in its partial file.
    void publishDownloads(SFTPTransferring* client, const TransferID& id,
                          std::vector<Unpublished>& unpublished, const TransferRequest& request,
                          TransferCounter& counter, TransferGate& gate, std::stop_token stop);
    void performUpload(SFTPTransferring& client, const TransferID& id, const PlannedItem& item,
                       const TransferRequest& request, TransferCounter& counter, TransferGate& gate,
                       std::stop_token stop);
    /// `beforeWaiting` runs when the file's partial file is another transfer's for now: the run
    /// lets go of what it holds (the claims of downloaded files not yet in place) before it
    /// waits, so that two transfers never wait for each other.
    void performDownload(SFTPTransferring& client, const TransferID& id, const PlannedItem& item,
                         const TransferRequest& request, TransferCounter& counter, TransferGate& gate,
                         std::stop_token stop, const std::function<void()>& beforeWaiting = {});
    template <typename Attempt>
    void runAttempts(const Attempt& attempt, std::stop_token stop);

    /// The destination that names a file item among the files a request finished.
    [[nodiscard]] static std::string finishedKey(const PlannedItem& item, TransferDirection direction);
    /// The files of `id`'s request already in place: a later run counts them without moving them
    /// while they are `FinishedFile::stillInPlace`.
    [[nodiscard]] std::map<std::string, FinishedFile> finishedFiles(const TransferID& id) const;
    void markFinished(const TransferID& id, std::vector<std::pair<std::string, FinishedFile>> files);
    /// How far the last run of `id` got in the partial file `path`.
    [[nodiscard]] std::uint64_t partialBytesLeft(const TransferID& id, const std::string& path) const;

    // Partial files (TransferEngine+PartialFiles.cpp): one writer at a time, and what identified
    // each one's source, which moves with it to the transfer that takes it over.
    /// Waits while another transfer writes `key` (after `beforeWaiting`), then makes it this
    /// transfer's. Throws cancelled when stopped first.
    [[nodiscard]] PartialFileClaims::Claim claimPartial(const TransferID& id,
                                                        const PartialFileClaims::Key& key,
                                                        std::stop_token stop,
                                                        const std::function<void()>& beforeWaiting = {});
    /// The same without waiting: nullopt while another transfer writes it.
    [[nodiscard]] std::optional<PartialFileClaims::Claim> tryClaimPartial(const TransferID& id,
                                                                          const PartialFileClaims::Key& key);
    /// What the client needs to continue `key` (the partial file of the file `name`) no further
    /// than `offset`, and to tell back.
    [[nodiscard]] PartialFileResume resumeFor(const TransferID& id, const PartialFileClaims::Key& key,
                                              const std::string& name, std::uint64_t offset);
    /// The partial file is gone into its target (or never kept): nothing of it is remembered.
    void forgetPartialSource(const TransferID& id, const PartialFileClaims::Key& key);
    /// Deletes the local partial file `key` beside a file `id` finished whole and finds still in
    /// place, when no transfer writes it or may continue it; left alone otherwise.
    void removeSupersededPartial(const TransferID& id, const PartialFileClaims::Key& key);

    // Progress and publication.
    /// Publishes a snapshot soon, on a thread of the engine's.
    void publish();
    /// Publishes the changes not yet published, on this thread.
    void publishNow();
    void publishProgress(const TransferID& id, const TransferCounter& counter);
    /// The row's progress from `counter`, not yet published.
    void updateProgressLocked(const TransferID& id, const TransferCounter& counter);
    void pruneFinishedTasksLocked();
    /// The running transfers the ticker publishes every tick, shared with its thread.
    struct Ticking {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::map<TransferID, std::shared_ptr<const TransferCounter>> counters;
    };
    /// While it lives, the ticker publishes the progress of `id`.
    class TickerEntry final {
    public:
        TickerEntry(TransferEngine& engine, const TransferID& id);
        ~TickerEntry();
        /// Its progress from now on; before, the row is published as it stands.
        void count(std::shared_ptr<const TransferCounter> counter);
        TickerEntry(const TickerEntry&) = delete;
        TickerEntry& operator=(const TickerEntry&) = delete;

    private:
        std::shared_ptr<Ticking> ticking_;
        TransferID id_;
    };
    static void runTicker(std::weak_ptr<TransferEngine> engine, std::shared_ptr<Ticking> ticking,
                          std::shared_ptr<TransferClock> clock, std::stop_token stop);
    /// One tick: every running transfer's progress, in one snapshot.
    void tick();

    const std::shared_ptr<SFTPTransferring> client_;
    const std::shared_ptr<TransferClock> clock_;
    const TransferEngineConfiguration configuration_;
    const int maxConcurrent_;
    const std::optional<std::string> endpointKey_;
    const std::shared_ptr<TransferQueueStore> queueStore_;
    const Uuid queueOwnerID_;
    const std::unique_ptr<TransferQueueOwnerToken> queueOwnerToken_;
    // Outlives the transfer threads (declared before them), so their last writes get done.
    const std::unique_ptr<TransferQueueWriter> writer_;

    // Everything the engine knows of one transfer; finishing or dropping a transfer erases one.
    struct Record {
        TransferTask task;
        // Kept while the task may still run or be retried; gone once it completed or was cancelled.
        std::optional<TransferRequest> request;
        // What a row names before its first file begins: what was asked for first. Kept here, not
        // worked out from the request for every snapshot.
        std::string firstItem;
        bool persistent = true;
        // Waiting for a slot: the lowest position starts next.
        std::optional<std::uint64_t> queuePosition;
        bool paused = false;
        // Ended because the connection went away: paused, kept in the queue file as not paused
        // (the next engine continues it), and resumable by the user.
        bool parked = false;
        // What the run's cancellation means when it ends: back to the queue, or paused.
        bool requeueOnCancel = false;
        bool suspendOnCancel = false;
        // Pruned from the list while its (cancelled) run still winds down; erased when it ends.
        bool dropped = false;
        // What identified each source when its partial file was begun, by the partial file's
        // path: a partial file is continued only for the same source. Kept in the queue file.
        std::map<std::string, SourceIdentity> partialSources;
        // When the task stopped being active: the partial files it left age from then.
        std::optional<std::chrono::system_clock::time_point> finishedAt;
        // The files of the request already in place (`finishedKey`), so that a run after one that
        // ended (the server fell silent, no free slot on resume, a failure retried, a restart)
        // sends only what is missing or changed since. Kept in the queue file.
        std::map<std::string, FinishedFile> finishedFiles;
        // When finished files last had the queue file written for them.
        std::optional<std::chrono::steady_clock::time_point> finishedWrittenAt;
        // How far the last run got in each file it left under way, by partial file: shown for
        // that file until the next run hears where it stands (a server that is silent again).
        std::map<std::string, std::uint64_t> partialBytes;
        std::shared_ptr<TransferGate> gate;
        std::optional<Sample> lastSample;
        // Stops the running transfer; set while it runs.
        std::optional<std::stop_source> run;
        // What the server said of a queued download's one path shortly before its turn, and when:
        // its walk takes it while it is fresh (kPrefetchFresh).
        std::optional<std::pair<FileAttributes, std::chrono::steady_clock::time_point>> prefetched;
        bool prefetching = false;

        [[nodiscard]] bool isRunning() const { return run.has_value(); }
    };

    // How often files that finish have the queue file written for them, at most.
    static constexpr std::chrono::seconds kFinishedWriteSpacing{1};

    // How long what the server said of a queued download's path stands in for the walk's own
    // question: long enough for the slot to come free, short enough to be the file of now.
    static constexpr std::chrono::milliseconds kPrefetchFresh{1000};

    [[nodiscard]] Record* findLocked(const TransferID& id);
    /// `key` becomes `mine`'s: what identified its source moves here, and the finished transfers
    /// that left it say it was taken over. True when that changed what the queue file holds.
    bool takeOverPartialLocked(Record& mine, const PartialFileClaims::Key& key);
    /// Why the partial file the finished transfer `id` left may not be deleted now; nullopt when
    /// it may, with `key` naming it.
    [[nodiscard]] std::optional<PartialFileRemoval> partialRemovalRefusalLocked(const TransferID& id,
                                                                                PartialFileClaims::Key& key);
    void queueLocked(Record& record);
    void cancelLocked(Record& record);
    void finishRunLocked(Record& record, const std::exception_ptr& failure, bool taskCancelled);

    // Keeps the deliveries of snapshots in the order they were taken. Taken before `mutex_`.
    std::mutex publishMutex_;
    mutable std::mutex mutex_;
    // A change not yet in a published snapshot, and a thread asked to publish it.
    bool publishWanted_ = false;
    bool publishScheduled_ = false;
    std::set<Uuid> adoptedEntryIDs_;
    std::map<Uuid, StreamContinuation<Snapshot>> continuations_;
    std::uint64_t nextQueuePosition_ = 0;
    bool didRestore_ = false;
    bool isSuspending_ = false;
    bool isRetired_ = false;
    bool isClosed_ = false;
    // What identified the sources of partial files left by finished transfers whose rows are
    // gone (pruned, or an earlier engine's): kept in the queue file for the transfer that takes
    // one over, until then or until the partial file is deleted.
    struct LeftPartial {
        SourceIdentity source;
        // When its transfer left it; kept as it was through every later write of the queue file.
        std::chrono::system_clock::time_point leftAt;
    };
    std::map<PartialFileClaims::Key, LeftPartial> leftPartialSources_;
    // Outlives the runs (declared before them): their claims are given back as they end.
    PartialFileClaims partialClaims_;
    // Downloads that finish together share the sync of the folder they were renamed into.
    SharedFolderSyncs folderSyncs_;
    std::unordered_map<TransferID, Record> transfers_;
    const std::shared_ptr<Ticking> ticking_;
    // Declared last: the threads stop before the fields they use. `close()` stops them before
    // anything is destroyed.
    std::jthread ticker_;  // started with the first transfer, under `mutex_`
    JobThreads runs_;
};

}  // namespace velmora
