#pragma once

// The engine's side of the persisted queue: what it writes (its unfinished, persistent tasks,
// stamped with its owner id, and what continues the partial files finished transfers left), the
// entries a new engine takes over from engines that are gone, and the value that removes a
// stopped engine's entries later. Nothing without an endpoint key and a queue store.
//
// Threads: `…Locked` functions want the table's lock held; they hand the whole queue to the
// writer's thread, newest state first, and never wait for the disk. A later save is built on the
// writer's thread, which takes the table's lock for it (and no lock of its own meanwhile).
// `adoptableEntries`, `waitForPendingWrites` and `TransferQueueDiscarder::discard` block on the file: never
// under the table's lock, never on the GUI thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferQueueOwners.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"
#include "VelmoraCore/Transfers/TransferQueueWriter.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"

namespace velmora {

/// Removes a stopped engine's entries from the queue file later, without the engine: those
/// stamped with its owner id and those whose id it owned. A plain value; blocks on file I/O.
struct TransferQueueDiscarder {
    std::shared_ptr<TransferQueueStore> store;
    std::string endpoint;
    std::set<Uuid> ownedIDs;
    Uuid ownerID;

    void discard() const;
};

class TransferPersistence final {
public:
    /// The most partial files left by finished transfers whose sources the queue file keeps, the
    /// newest: each transfer leaves one or a few, and they are continued by sending the same
    /// files again, soon. Every tab on the server reads the file, and every change writes it
    /// whole; without a bound it would grow by a record for every cancel for as long as the
    /// records' age allows.
    static constexpr std::size_t kLeftPartialsKept = 200;

    TransferPersistence(std::optional<std::string> endpointKey,
                        std::shared_ptr<TransferQueueStore> queueStore,
                        const TransferEngineConfiguration& configuration,
                        std::shared_ptr<TransferClock> clock, Uuid ownerID);
    TransferPersistence(const TransferPersistence&) = delete;
    TransferPersistence& operator=(const TransferPersistence&) = delete;

    /// An endpoint key and a store: the engine keeps a queue file.
    [[nodiscard]] bool persists() const { return endpointKey_ && queueStore_; }

    /// Writes the queue as `table` holds it.
    void persistLocked(const TransferTable& table);
    /// The same for changes that come in bursts (a request queued, files finished, a run ended, a
    /// partial file begun): the writer builds the save a little later from the table as it then
    /// stands, so that a burst costs one build and one write. Nothing is built once the table is
    /// retired; `retireLocked` writes what was still wanted first.
    void persistSoonLocked(const TransferTable& table);
    /// Before the table is retired: a later save still wanted is written now, from the table as it
    /// stands.
    void retireLocked(const TransferTable& table);
    /// The writer builds nothing from the table after this returns: call it before the table goes.
    void stopBuilding();
    /// Forgets the engine's entries; the partial files left stay, and so does what continues them.
    void discardLocked(const TransferTable& table);
    /// Another engine may take over what this one wrote from now on.
    void giveUpOwnership();
    [[nodiscard]] std::optional<TransferQueueDiscarder> discarderLocked(const TransferTable& table) const;
    /// The entries for this endpoint whose engine is gone, after the file's upkeep.
    [[nodiscard]] std::vector<TransferQueueEntry> adoptableEntries();
    /// Waits until the queue file holds the last state this engine wrote.
    void waitForPendingWrites();

private:
    /// What identified the sources of the partial files finished transfers left, stamped with
    /// when they were left (one entry per direction and time): those older than the queue's
    /// other entries are left out, and only the newest `kLeftPartialsKept` are written.
    [[nodiscard]] std::vector<TransferQueueEntry> leftPartialEntriesLocked(
        const TransferTable& table, std::chrono::system_clock::time_point now) const;
    [[nodiscard]] TransferQueueWriter::Save saveLocked(const TransferTable& table) const;

    const std::optional<std::string> endpointKey_;
    const std::shared_ptr<TransferQueueStore> queueStore_;
    const TransferEngineConfiguration configuration_;
    const std::shared_ptr<TransferClock> clock_;
    const Uuid ownerID_;
    const std::unique_ptr<TransferQueueOwnerToken> ownerToken_;
    // The table later saves are built from: the one the engine passes each time.
    std::atomic<const TransferTable*> source_{nullptr};
    // Outlives the transfer threads (the engine declares it before them), so their last writes
    // get done.
    const std::unique_ptr<TransferQueueWriter> writer_;
};

}  // namespace velmora
