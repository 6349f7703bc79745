#pragma once

// The staging folders of drops onto the remote panel, by the upload task that reads from them. A
// folder goes only when nothing can read it any more: its task completed or was cancelled, or the
// queue entry was discarded. A failed task keeps it (a retry uploads from it again, under a new
// id), and so does a detach that keeps the queue (the persisted upload resumes later). Folders
// left behind by an earlier run are pruned by age once the queue can no longer hold their task.
// Display-free; one owner thread. Deleting the returned folders is the caller's job.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class DropStagingFolders final {
public:
    void record(const TransferID& id, std::filesystem::path folder);
    [[nodiscard]] std::optional<std::filesystem::path> folder(const TransferID& id) const;
    [[nodiscard]] bool empty() const { return folders_.empty(); }

    /// The folders whose task the snapshot shows completed or cancelled; they are forgotten.
    [[nodiscard]] std::vector<std::filesystem::path> finished(const std::vector<TransferTask>& snapshot);
    /// A failed task came back under `replacement`; its folder follows it.
    void retried(const TransferID& failed, const TransferID& replacement);
    /// The queue's entries were discarded: every folder, forgotten.
    [[nodiscard]] std::vector<std::filesystem::path> discardAll();

    /// Deletes the staging folders (UUID-named real folders) directly in `parent` last changed
    /// before `now - maxAge`; anything else is left alone and failures are skipped.
    static void pruneOrphans(
        const std::filesystem::path& parent, std::chrono::seconds maxAge,
        std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

private:
    std::map<TransferID, std::filesystem::path> folders_;
};

}  // namespace velmora
