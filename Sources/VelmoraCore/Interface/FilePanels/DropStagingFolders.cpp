/*
 * Maps each upload task to the folder it reads from and gives folders up for deletion by moving
 * them out of the map, so an entry is handed back at most once. Pruning works on the disk alone
 * and does not consult the map.
 */
#include "VelmoraCore/Interface/FilePanels/DropStagingFolders.hpp"

#include "VelmoraCore/Interface/DropMaterializer.hpp"

namespace velmora {

namespace fs = std::filesystem;

void DropStagingFolders::record(const TransferID& id, fs::path folder) {
    folders_[id] = std::move(folder);
}

std::optional<fs::path> DropStagingFolders::folder(const TransferID& id) const {
    const auto found = folders_.find(id);
    if (found == folders_.end())
        return std::nullopt;
    return found->second;
}

std::vector<fs::path> DropStagingFolders::finished(const std::vector<TransferTask>& snapshot) {
    std::vector<fs::path> gone;
    for (const TransferTask& task : snapshot) {
        // Any other state keeps its entry, so a failed task's folder is still there for retried to
        // move.
        if (task.state != TransferState::completed && task.state != TransferState::cancelled)
            continue;
        const auto found = folders_.find(task.id);
        if (found == folders_.end())
            continue;
        gone.push_back(std::move(found->second));
        folders_.erase(found);
    }
    return gone;
}

void DropStagingFolders::retried(const TransferID& failed, const TransferID& replacement) {
    const auto found = folders_.find(failed);
    if (found == folders_.end())
        return;
    // Taken out before the erase destroys it; inserting last also works when both ids are equal.
    fs::path folder = std::move(found->second);
    folders_.erase(found);
    folders_[replacement] = std::move(folder);
}

std::vector<fs::path> DropStagingFolders::discardAll() {
    std::vector<fs::path> gone;
    for (auto& [id, folder] : folders_)
        gone.push_back(std::move(folder));
    folders_.clear();
    return gone;
}

void DropStagingFolders::pruneOrphans(const fs::path& parent, std::chrono::seconds maxAge,
                                      fs::file_time_type now) {
    // Recorded folders are not exempted here, so the caller must pick a moment and an age that
    // spare them.
    DropMaterializer::removeStaleStagingFolders(parent, now, maxAge);
}

}  // namespace velmora
