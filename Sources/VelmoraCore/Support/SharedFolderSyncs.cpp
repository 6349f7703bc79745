#include "VelmoraCore/Support/SharedFolderSyncs.hpp"

#include <exception>

#include "VelmoraCore/Support/FileDurability.hpp"

namespace velmora {

void SharedFolderSyncs::sync(const std::vector<std::filesystem::path>& folders) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++nextTicket_;
    std::vector<std::filesystem::path> waiting;
    for (const std::filesystem::path& folder : folders) {
        folders_[folder].asked = ticket;
        waiting.push_back(folder);
    }
    while (true) {
        // A folder is forgotten once every ticket asked of it is served.
        std::erase_if(waiting, [&](const std::filesystem::path& folder) {
            const auto found = folders_.find(folder);
            return found == folders_.end() || found->second.served >= ticket;
        });
        if (waiting.empty())
            return;
        // The folders no sync runs for are this thread's to sync, for every ticket asked so far;
        // one another thread syncs now is waited for, and synced again unless that sync began
        // after this thread's ticket.
        std::vector<std::filesystem::path> mine;
        std::vector<std::uint64_t> serving;
        for (const std::filesystem::path& folder : waiting) {
            Folder& state = folders_.at(folder);
            if (!state.syncing) {
                state.syncing = true;
                mine.push_back(folder);
                serving.push_back(state.asked);
            }
        }
        if (mine.empty()) {
            changed_.wait(lock);
            continue;
        }
        lock.unlock();
        std::exception_ptr failure;
        try {
            FileDurability::syncFolders(mine);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        for (std::size_t index = 0; index < mine.size(); ++index) {
            const auto found = folders_.find(mine[index]);
            found->second.syncing = false;
            // A sync that could not start serves nobody: the next waiter tries again.
            if (!failure)
                found->second.served = serving[index];
            if (found->second.served >= found->second.asked)
                folders_.erase(found);
        }
        changed_.notify_all();
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace velmora
