#pragma once

// Where a running transfer hands over what it did: its row's planning and totals, the files it put
// in place, and the partial files it writes (one writer at a time; what identified each one's
// source, which moves with it to the transfer that takes it over). Also deletes a partial file a
// finished transfer left, never under a transfer that may write it.
//
// Threads: the `TransferRunHost` functions are called on the runs' job threads; `resumeFor`'s
// callbacks within the client's calls. Each takes the table's lock for bookkeeping only; waits
// for a partial file, and file deletions, happen outside it. `removeLeftPartialFile` runs on the
// caller's thread and blocks on its `remove`.

#include <functional>
#include <memory>

#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferPersistence.hpp"
#include "VelmoraCore/Transfers/TransferPublisher.hpp"
#include "VelmoraCore/Transfers/TransferRunHost.hpp"
#include "VelmoraCore/Transfers/TransferScheduler.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"

namespace velmora {

class TransferHandover final : public TransferRunHost {
public:
    /// `claimServer` names where this engine's uploads write (see PartialFileClaims). The others
    /// outlive the handover.
    TransferHandover(TransferTable& table, TransferScheduler& scheduler, TransferPublisher& publisher,
                     TransferPersistence& persistence, std::shared_ptr<TransferClock> clock,
                     std::string claimServer);

    std::optional<FileAttributes> beginRun(const TransferID& id) override;
    void planned(const TransferID& id, std::uint64_t totalBytes, int totalFiles, int skipped,
                 SkippedRemoteEntries namesSkipped) override;
    void watch(const TransferID& id, std::shared_ptr<const TransferCounter> counter) override;
    void unwatch(const TransferID& id) override;
    void leftPartialBytes(const TransferID& id, std::map<std::string, std::uint64_t> bytes) override;
    std::map<std::string, FinishedFile> finishedFiles(const TransferID& id) override;
    void markFinished(const TransferID& id, std::vector<std::pair<std::string, FinishedFile>> files) override;
    std::uint64_t partialBytesLeft(const TransferID& id, const std::string& path) override;
    PartialFileClaims::Claim claimPartial(const TransferID& id, const PartialFileClaims::Key& key,
                                          std::stop_token stop,
                                          const std::function<void()>& beforeWaiting) override;
    std::optional<PartialFileClaims::Claim> tryClaimPartial(const TransferID& id,
                                                            const PartialFileClaims::Key& key) override;
    PartialFileResume resumeFor(const TransferID& id, const PartialFileClaims::Key& key,
                                const std::string& name, std::uint64_t offset) override;
    void forgetPartialSource(const TransferID& id, const PartialFileClaims::Key& key) override;
    void removeSupersededPartial(const TransferID& id, const PartialFileClaims::Key& key) override;

    /// Deletes the partial file the finished transfer `id` left with `remove` (see TransferEngine).
    PartialFileRemoval removeLeftPartialFile(const TransferID& id,
                                             const std::function<void(const std::string&)>& remove);

private:
    /// Writes the queue unless this engine no longer does.
    void persistLocked();

    TransferTable& table_;
    TransferScheduler& scheduler_;
    TransferPublisher& publisher_;
    TransferPersistence& persistence_;
    const std::shared_ptr<TransferClock> clock_;
    // Outlives the runs (the engine declares it before them): their claims are given back as they end.
    PartialFileClaims partialClaims_;
};

}  // namespace velmora
