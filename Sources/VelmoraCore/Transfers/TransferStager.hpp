#pragma once

// Downloaded small files written into their partial files and synced on a thread of the stager's
// own, so that the run's thread asks the server for the next files meanwhile. The run hands each
// whole file over as it arrives, ends each batch (whose files are then synced together), and
// collects what is staged before it publishes.
//
// Threads: every member but the destructor's join is called by the run's thread; the stager's
// thread writes and syncs. It starts with the second batch: the first is written on the run's
// thread, so that a run of a few files starts no thread. A batch waits for room until at most one
// ended batch before it is still being written, so that no more than two batches' bytes are held.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

class TransferStager final {
public:
    using PlannedItem = TransferWalk::Item;
    /// A downloaded small file in its partial file, waiting for the sync it shares with others.
    struct Staged {
        PlannedItem item;
        std::filesystem::path part;
        // Held until the file is in place: nobody else writes or deletes it meanwhile.
        PartialFileClaims::Claim claim;
        // Its bytes are on disk already (synced with the rest of its batch).
        bool synced = false;
    };

    /// `umask` is the process's, read once: the files get the server's mode less it.
    explicit TransferStager(mode_t umask);
    TransferStager(const TransferStager&) = delete;
    TransferStager& operator=(const TransferStager&) = delete;
    /// Writes what was handed over, then stops; what was not collected is dropped with its claim
    /// (the partial files stay for a later run).
    ~TransferStager();

    /// `bytes` are the whole file as planned; `claim` holds its partial file.
    void handOver(PlannedItem item, std::vector<std::uint8_t> bytes, PartialFileClaims::Claim claim);
    /// The files handed over since the last end are synced together.
    void endBatch();
    /// Called as each batch begins: waits while more than one ended batch is still being written.
    void waitForRoom();
    /// Waits until everything handed over is written and synced, then appends the staged files to
    /// `staged` and those that could not be written to `failed` (they go the long way).
    void collect(std::vector<Staged>& staged, std::vector<PlannedItem>& failed);

private:
    struct Job {
        // Nullopt ends a batch.
        std::optional<PlannedItem> item;
        std::vector<std::uint8_t> bytes;
        PartialFileClaims::Claim claim;
    };
    void work(const std::stop_token& stop);
    /// The file into its partial file with its mode; nullopt when that failed.
    [[nodiscard]] std::optional<Staged> write(Job& job) const;
    void syncBatch();
    void store(Job& job);

    const mode_t umask_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    // Batches ended and not yet synced.
    std::size_t endedBatches_ = 0;
    std::vector<Staged> staged_;
    std::vector<PlannedItem> failed_;
    // Where the files not yet synced begin in `staged_`.
    std::size_t firstUnsynced_ = 0;
    bool firstBatchBegun_ = false;
    // Last: stopped and joined before the rest goes. Not joinable during the first batch.
    std::jthread thread_;
};

}  // namespace velmora
