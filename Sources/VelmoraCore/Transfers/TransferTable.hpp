#pragma once

// The engine's one table of transfer records, behind its one lock, and the bookkeeping that reads
// or changes nothing but the table: finding a record, queue positions, states, snapshots, the
// hand-over of partial files between records, and the cap on finished rows.
//
// Threads: any thread may take `mutex()`; every other member wants it held, and none blocks, does
// I/O or calls out. Lock order: the publisher's delivery lock, then this one, never the other way.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferRecord.hpp"

namespace velmora {

class TransferTable final {
public:
    using Snapshot = std::vector<TransferTask>;

    /// `persists`: the engine keeps a queue file, so a row's partial file may be continued later.
    TransferTable(std::shared_ptr<TransferClock> clock, bool persists);
    TransferTable(const TransferTable&) = delete;
    TransferTable& operator=(const TransferTable&) = delete;

    [[nodiscard]] std::mutex& mutex() const { return mutex_; }

    // Everything below wants `mutex()` held.

    std::unordered_map<TransferID, TransferRecord> records;
    // The queue file entries this engine took over from engines that are gone.
    std::set<Uuid> adoptedEntryIDs;
    // What identified the sources of partial files left by finished transfers whose rows are
    // gone: kept in the queue file for the transfer that takes one over.
    std::map<PartialFileClaims::Key, TransferLeftPartial> leftPartialSources;
    bool didRestore = false;
    bool isSuspending = false;
    // The queue file keeps what this engine last wrote: it writes no more.
    bool isRetired = false;
    bool isClosed = false;

    [[nodiscard]] TransferRecord* find(const TransferID& id);
    [[nodiscard]] const TransferRecord* find(const TransferID& id) const;
    /// A new record, stamped now, with what its row names first; not queued yet.
    TransferRecord& add(TransferRequest request, TransferState state);
    /// To the back of the queue.
    void queue(TransferRecord& record);
    void setState(const TransferID& id, TransferState state);
    /// All rows, oldest `createdAt` first.
    [[nodiscard]] Snapshot snapshot() const;
    [[nodiscard]] bool hasActiveTasks() const;
    /// The queue file entries this engine owns: its records' and those it took over.
    [[nodiscard]] std::set<Uuid> ownedIDs() const;
    /// `key` becomes `mine`'s: what identified its source moves here, and the finished transfers
    /// that left it say it was taken over. True when that changed what the queue file holds.
    bool takeOverPartial(TransferRecord& mine, const PartialFileClaims::Key& key);
    /// Why the partial file the finished transfer `id` left may not be deleted now; nullopt when
    /// it may, with `key` naming it.
    [[nodiscard]] std::optional<PartialFileRemoval> partialRemovalRefusal(const TransferID& id,
                                                                          PartialFileClaims::Key& key);
    /// Whether a partial file beside a file `id` finished whole is no one else's to continue.
    [[nodiscard]] bool isSuperseded(const TransferID& id, const PartialFileClaims::Key& key) const;
    /// Drops the oldest finished rows beyond those the queue panel keeps, failed ones last.
    void pruneFinished();

    /// The name a row shows before its first file begins (queued, planning, failed at once).
    [[nodiscard]] static std::string firstItemName(const TransferRequest& request);

private:
    const std::shared_ptr<TransferClock> clock_;
    const bool persists_;
    mutable std::mutex mutex_;
    std::uint64_t nextQueuePosition_ = 0;
};

}  // namespace velmora
