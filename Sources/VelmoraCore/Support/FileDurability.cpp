#include "VelmoraCore/Support/FileDurability.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::FileDurability {

namespace {

// A few syncs in flight let a file system that commits them one by one group them; more only
// add threads.
constexpr std::size_t kSyncsInFlight = 4;

bool syncOne(const std::filesystem::path& path, int flags, bool regularOnly) {
    // O_NONBLOCK: a FIFO put in a file's place must not hold the open up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags);
    if (fd < 0)
        return false;
    struct stat status {};
    bool synced = ::fstat(fd, &status) == 0 && (!regularOnly || S_ISREG(status.st_mode));
    synced = synced && ::fsync(fd) == 0;
    (void)::close(fd);
    return synced;
}

// Runs `sync` on every index below `count`, a few at once.
template <typename Sync>
void inParallel(std::size_t count, const Sync& sync) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < count; index = next++)
            sync(index);
    };
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min(kSyncsInFlight, count);
    for (std::size_t helper = 1; helper < threads; ++helper)
        helpers.emplace_back(work);
    work();
}

}  // namespace

void startWriteback(int fd) noexcept {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::vector<bool> syncFiles(const std::vector<std::filesystem::path>& files) {
    // Not vector<bool>'s packed bits: threads write neighbouring answers at once.
    std::vector<char> synced(files.size(), 0);
    inParallel(files.size(),
               [&](std::size_t index) { synced[index] = syncOne(files[index], 0, true) ? 1 : 0; });
    return {synced.begin(), synced.end()};
}

std::vector<std::filesystem::path> foldersOf(const std::vector<std::filesystem::path>& files,
                                             std::filesystem::path destination) {
    if (!destination.has_filename() && destination.has_parent_path())
        destination = destination.parent_path();  // "…/" names the folder without it
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        std::filesystem::path folder = file.parent_path();
        if (!folders.insert(folder).second)
            continue;
        // Only inside the destination; a file outside it brings its own folder alone.
        const auto [mismatch, rest] =
            std::mismatch(destination.begin(), destination.end(), folder.begin(), folder.end());
        (void)rest;
        if (mismatch != destination.end())
            continue;
        while (folder != destination && folder.has_relative_path()) {
            folder = folder.parent_path();
            if (!folders.insert(folder).second)
                break;
        }
    }
    return {folders.begin(), folders.end()};
}

void syncFolders(const std::vector<std::filesystem::path>& folders) {
    inParallel(folders.size(), [&](std::size_t index) { (void)syncOne(folders[index], O_DIRECTORY, false); });
}

}  // namespace velmora::FileDurability
