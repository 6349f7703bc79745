#pragma once

// What one running transfer tells the rest of the engine and asks of it, and nothing more: its
// row's planning and totals, the files it put in place, and the partial files it writes. A run
// holds only this, never the engine, so that nothing it calls while it holds the SFTP channel
// reaches back into the engine's own work.
//
// Threads: every function is called on the run's job thread (`resumeFor`'s callbacks within the
// client's calls); an implementation takes the table's lock for bookkeeping only, and does no I/O
// under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"
#include "VelmoraCore/Transfers/FinishedFile.hpp"
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferGate.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferRunHost {
public:
    virtual ~TransferRunHost() = default;

    /// The run begins planning; what the server said of its one path a moment ago, if anything.
    [[nodiscard]] virtual std::optional<FileAttributes> beginRun(const TransferID& id) = 0;
    /// The plan is counted: the row's totals, published.
    virtual void planned(const TransferID& id, std::uint64_t totalBytes, int totalFiles, int skipped,
                         SkippedRemoteEntries namesSkipped) = 0;
    /// The row's progress is published every tick from now on (from `counter`, once there is
    /// one) until `unwatch`.
    virtual void watch(const TransferID& id, std::shared_ptr<const TransferCounter> counter) = 0;
    virtual void unwatch(const TransferID& id) = 0;
    /// The run ends early: how far it got in each partial file it leaves.
    virtual void leftPartialBytes(const TransferID& id, std::map<std::string, std::uint64_t> bytes) = 0;

    /// The files of `id`'s request already in place, by destination.
    [[nodiscard]] virtual std::map<std::string, FinishedFile> finishedFiles(const TransferID& id) = 0;
    /// Files put in place whole, by destination.
    virtual void markFinished(const TransferID& id,
                              std::vector<std::pair<std::string, FinishedFile>> files) = 0;
    /// How far the last run of `id` got in the partial file `path`.
    [[nodiscard]] virtual std::uint64_t partialBytesLeft(const TransferID& id, const std::string& path) = 0;

    /// Waits while another transfer writes `key` (after `beforeWaiting`), then makes it this
    /// transfer's. Throws cancelled when stopped first.
    [[nodiscard]] virtual PartialFileClaims::Claim claimPartial(
        const TransferID& id, const PartialFileClaims::Key& key, std::stop_token stop,
        const std::function<void()>& beforeWaiting) = 0;
    /// The same without waiting: nullopt while another transfer writes it.
    [[nodiscard]] virtual std::optional<PartialFileClaims::Claim> tryClaimPartial(
        const TransferID& id, const PartialFileClaims::Key& key) = 0;
    /// What the client needs to continue `key` (the partial file of the file `name`) no further
    /// than `offset`, and to tell back.
    [[nodiscard]] virtual PartialFileResume resumeFor(const TransferID& id, const PartialFileClaims::Key& key,
                                                      const std::string& name, std::uint64_t offset) = 0;
    /// The partial file is gone into its target (or never kept): nothing of it is remembered.
    virtual void forgetPartialSource(const TransferID& id, const PartialFileClaims::Key& key) = 0;
    /// Deletes the local partial file `key` beside a file `id` finished whole and finds still in
    /// place, when no transfer writes it or may continue it; left alone otherwise.
    virtual void removeSupersededPartial(const TransferID& id, const PartialFileClaims::Key& key) = 0;

protected:
    TransferRunHost() = default;
    TransferRunHost(const TransferRunHost&) = default;
    TransferRunHost& operator=(const TransferRunHost&) = default;
};

}  // namespace velmora
