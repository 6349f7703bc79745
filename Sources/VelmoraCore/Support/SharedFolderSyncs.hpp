#pragma once

// Folder syncs that threads finishing at once share. A thread that renamed files into a folder
// needs a sync of that folder begun after its renames; one sync begun after the renames of every
// thread waiting for that folder serves them all, so transfers that finish together pay one sync
// of their folder instead of one each. Syncs are best effort, as FileDurability::syncFolders.
// Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace velmora {

class SharedFolderSyncs final {
public:
    /// Returns once a sync of each folder, begun after this call, has ended.
    void sync(const std::vector<std::filesystem::path>& folders);

private:
    struct Folder {
        // The latest ticket that asked for the folder, and the latest a finished sync served.
        std::uint64_t asked = 0;
        std::uint64_t served = 0;
        bool syncing = false;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    // One number for every call, so that a folder forgotten and asked for again never serves an
    // old ticket by mistake.
    std::uint64_t nextTicket_ = 0;
    // Only folders with a sync running or a thread waiting.
    std::map<std::filesystem::path, Folder> folders_;
};

}  // namespace velmora
