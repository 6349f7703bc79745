#include "VelmoraCore/Interface/DropMaterializer.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "VelmoraCore/Interface/SkippedNamesText.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct PendingItem {
    RemoteEntry entry;
    fs::path destination;
    int level = 0;
};

}  // namespace

std::string DropMaterializer::localComponent(std::string_view remoteName) {
    return TransferPlanner::sanitizeLocalComponent(remoteName);
}

void DropMaterializer::downloadTree(const RemoteEntry& entry, const fs::path& destination,
                                    SFTPTransferring& client, std::stop_token stop,
                                    const TreeProgressCallback& progress) {
    // An explicit stack instead of recursion: a hostile server could list folders without end, and
    // the depth cap plus the visited set keep the walk finite whatever it says.
    std::vector<PendingItem> pending{{entry, destination, 0}};
    std::unordered_set<std::string> visited;
    std::uint64_t finishedBytes = 0;
    while (!pending.empty()) {
        if (stop.stop_requested())
            throw FileTransferError::cancelled();
        PendingItem item = std::move(pending.back());
        pending.pop_back();
        if (item.entry.isSymlink())
            continue;
        if (!item.entry.isDirectory()) {
            const fs::path shown = item.destination.lexically_relative(destination.parent_path());
            const auto report = [&](std::uint64_t bytes) {
                if (progress)
                    progress({finishedBytes + bytes, shown});
            };
            client.download(item.entry.path, item.destination, report, stop);
            finishedBytes += fs::file_size(item.destination);
            continue;
        }
        if (item.level > deepestDownloadLevel)
            throw FileTransferError::invalidPath("目录层级过深，可能存在符号链接循环：" +
                                                 item.entry.path.raw());
        if (!visited.insert(item.entry.path.raw()).second)
            continue;
        fs::create_directories(item.destination);
        RemoteListing listing = client.list(item.entry.path, true);
        // A dragged-out copy has nowhere to say what it left out, so a folder holding names no local
        // file can take is not handed over incomplete: the drag fails and says which and why.
        if (!listing.skipped.empty()) {
            std::string text = item.entry.path.raw() + " 中有名称无法使用的条目，无法拖出这个文件夹";
            for (const std::string& note : SkippedNamesText::notes(listing.skipped))
                text += "；" + note;
            throw FileTransferError::invalidPath(std::move(text));
        }
        std::vector<RemoteEntry>& children = listing.entries;
        // Pushed in reverse so that they come off the stack in listing order, depth first.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (child->isSymlink())
                continue;
            fs::path childDestination = item.destination / localComponent(child->name);
            pending.push_back({std::move(*child), std::move(childDestination), item.level + 1});
        }
    }
}

std::vector<fs::path> DropMaterializer::materializeDragOut(const std::vector<RemoteEntry>& entries,
                                                           const fs::path& stagingFolder,
                                                           SFTPTransferring& client, std::stop_token stop,
                                                           const TreeProgressCallback& progress) {
    std::vector<fs::path> written;
    std::uint64_t earlierBytes = 0;
    try {
        for (const RemoteEntry& entry : entries) {
            if (entry.isSymlink())
                continue;
            const fs::path destination = stagingFolder / localComponent(entry.name);
            std::uint64_t entryBytes = 0;
            downloadTree(entry, destination, client, stop, [&](const TreeDownloadProgress& step) {
                entryBytes = step.bytesWritten;
                if (progress)
                    progress({earlierBytes + step.bytesWritten, step.currentFile});
            });
            earlierBytes += entryBytes;
            written.push_back(destination);
        }
    } catch (...) {
        // The drop target never sees a staging folder whose fetch failed; leave nothing of it behind.
        std::error_code ignored;
        fs::remove_all(stagingFolder, ignored);
        throw;
    }
    return written;
}

std::optional<std::uint64_t> DropMaterializer::knownTotalBytes(const std::vector<RemoteEntry>& entries) {
    std::uint64_t total = 0;
    for (const RemoteEntry& entry : entries) {
        if (entry.isSymlink())
            continue;
        if (entry.isDirectory() || !entry.attributes.size)
            return std::nullopt;
        total += *entry.attributes.size;
    }
    return total;
}

void DropMaterializer::removeStaleStagingFolders(const fs::path& parent, fs::file_time_type now,
                                                 std::chrono::seconds maxAge) {
    std::error_code error;
    fs::directory_iterator items(parent, error);
    if (error)
        return;
    for (const fs::directory_entry& item : items) {
        std::error_code itemError;
        if (!Uuid::fromString(item.path().filename().string()) || !item.is_directory(itemError) ||
            item.is_symlink(itemError))
            continue;
        const fs::file_time_type changed = item.last_write_time(itemError);
        if (!itemError && changed < now - maxAge)
            fs::remove_all(item.path(), itemError);
    }
}

std::string DropMaterializer::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& failure) {
        // The library's own text is English and technical; name the path and the reason in our words.
        return "无法写入本地文件“" + failure.path1().string() + "”：" +
               SystemErrorText::describe(failure.code());
    } catch (const std::exception& failure) {
        // FileTransferError, RemotePathError, SSHError and the cache folder's error carry the user's text.
        return failure.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace velmora
