#pragma once

// One running transfer: plans the request with a counting walk, then moves its items through the
// client (small files in batches, larger ones one by one) with resume offsets from the partial
// files, the conflict policy and a bounded retry; downloaded small files are staged in their
// partial files and published together around shared syncs. What it did goes to the rest of the
// engine through its `TransferRunHost` alone.
//
// Threads: made and run whole on one job thread of the engine's; nothing of it is shared with
// another thread but the counter (read by the ticker), what it hands to the host, and the
// downloaded files it hands to its stager's thread to write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Support/SharedFolderSyncs.hpp"
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferGate.hpp"
#include "VelmoraCore/Transfers/TransferRunHost.hpp"
#include "VelmoraCore/Transfers/TransferStager.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"
#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

class TransferRun final {
public:
    using PlannedItem = TransferWalk::Item;

    /// Everything but `request` outlives the run.
    TransferRun(TransferRunHost& host, SFTPTransferring& client, TransferClock& clock,
                SharedFolderSyncs& folderSyncs, TransferID id, TransferRequest request, TransferGate& gate,
                std::stop_token stop);
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    /// Moves the whole request; throws what ended it early.
    void perform();
    /// What it counted: null until the plan was counted.
    [[nodiscard]] const TransferCounter* counter() const { return counter_.get(); }

private:
    /// Moves the items of the request's walk as it finds them (or of `plan`, the walk already
    /// made): small files in batches, the others one by one.
    void runItems(std::optional<std::vector<PlannedItem>> plan);
    /// Moved in a batch: small enough to hold in memory, and nothing to ask first.
    [[nodiscard]] bool isSmallFile(const PlannedItem& item) const;
    /// Small files with their requests in flight together; a file the batch did not finish goes
    /// the long way (performUpload, performDownload), which reports its failure.
    void uploadBatch(SFTPTransferring& client, const std::vector<PlannedItem>& items);
    /// A downloaded small file in its partial file, waiting for the sync it shares with others.
    using Unpublished = TransferStager::Staged;
    /// Small files with their requests in flight together; each whole one goes to the stager as
    /// it arrives, the others the long way.
    void downloadBatch(SFTPTransferring& client, const std::vector<PlannedItem>& items,
                       std::vector<Unpublished>& unpublished);
    /// Syncs the bytes of the waiting files that are not on disk yet.
    static void syncUnpublished(std::vector<Unpublished>& unpublished);
    /// Collects what the stager wrote, syncs the waiting files, renames each into place, then syncs the
    /// folders that received them. A file that cannot be written or published goes the long way through
    /// `client`; without one (a transfer that is ending) it stays in its partial file.
    void publishDownloads(SFTPTransferring* client, std::vector<Unpublished>& unpublished);
    void performUpload(SFTPTransferring& client, const PlannedItem& item);
    /// `beforeWaiting` runs when the file's partial file is another transfer's for now: the run
    /// lets go of what it holds (the claims of downloaded files not yet in place) before it
    /// waits, so that two transfers never wait for each other.
    void performDownload(SFTPTransferring& client, const PlannedItem& item,
                         const std::function<void()>& beforeWaiting = {});
    template <typename Attempt>
    void runAttempts(const Attempt& attempt);

    /// The destination that names a file item among the files a request finished.
    [[nodiscard]] static std::string finishedKey(const PlannedItem& item, TransferDirection direction);

    TransferRunHost& host_;
    SFTPTransferring& client_;
    TransferClock& clock_;
    SharedFolderSyncs& folderSyncs_;
    const TransferID id_;
    const TransferRequest request_;
    TransferGate& gate_;
    const std::stop_token stop_;
    // Set once the transfer has counted what it moves; the ticker reads it.
    std::shared_ptr<TransferCounter> counter_;
    // Made with the first batch of downloaded files.
    std::optional<TransferStager> stager_;
};

}  // namespace velmora
