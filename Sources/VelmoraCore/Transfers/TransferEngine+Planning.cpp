// Planning: a request becomes a flat, ordered list of folder and file items. Uploads walk the
// local tree (folders first, links inside folders skipped); downloads walk the server depth
// first, with a depth cap and a visited set against link loops.

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The deepest level a download expands; deeper trees are almost surely a link loop on the server.
constexpr int kDeepestDownloadLevel = 31;

// "/a/b/" and "/a/./b" name the folder "/a/b"; its last component is "b".
fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

std::string lastPathComponent(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.empty() ? std::string("/") : name;
}

}  // namespace

std::vector<TransferEngine::PlannedItem> TransferEngine::planUpload(const TransferRequest& request) {
    std::vector<PlannedItem> items;
    for (const auto& url : request.localURLs) {
        const fs::path root = standardized(url);
        // Follows a link the user chose; a missing path fails the plan before any byte moves.
        const fs::file_status rootStatus = fs::status(root);
        if (!fs::exists(rootStatus))
            throw fs::filesystem_error("status", root,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        const RemotePath rootDestination =
            TransferPlanner::uploadDestination(request.remoteDirectory, {lastPathComponent(root)});
        if (!fs::is_directory(rootStatus)) {
            items.push_back({root, rootDestination, fs::file_size(root), false, std::nullopt});
            continue;
        }
        items.push_back({root, rootDestination, 0, true, std::nullopt});
        const fs::path base = root.parent_path();
        std::error_code walkError;
        // Does not descend through links; unreadable folders are passed over.
        fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, walkError);
        for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
            const fs::path& element = walk->path();
            const auto components = TransferPlanner::relativeComponents(element, base);
            if (!components)
                continue;
            const fs::file_status status = fs::symlink_status(element);
            // Links inside a folder are left out, as on the download side: following them could
            // send files from anywhere on this machine.
            if (fs::is_symlink(status))
                continue;
            const bool isDirectory = fs::is_directory(status);
            items.push_back({element,
                             TransferPlanner::uploadDestination(request.remoteDirectory, *components),
                             isDirectory ? 0 : fs::file_size(element), isDirectory, std::nullopt});
        }
        // A walk that broke off (other than at a folder we may not read, which is passed over)
        // would upload part of the tree and call it complete.
        if (walkError)
            throw fs::filesystem_error("walk", root, walkError);
    }
    std::stable_partition(items.begin(), items.end(),
                          [](const PlannedItem& item) { return item.isDirectory; });
    return items;
}

std::vector<TransferEngine::PlannedItem> TransferEngine::planDownload(const TransferRequest& request,
                                                                      std::stop_token stop) {
    std::vector<PlannedItem> items;
    std::unordered_set<std::string> visited;
    for (const auto& path : request.remotePaths) {
        expandDownload(path, TransferPlanner::downloadDestination(request.localDirectory, path), 0, visited,
                       items, stop);
    }
    // Different remote names can clean to one local name ("x" and "x "). Skipping meets the later
    // one as an existing file; overwriting must not replace a file this same transfer brought, so
    // the later one gets a numbered name instead.
    if (request.conflictPolicy == TransferConflictPolicy::overwrite) {
        std::set<fs::path> planned;
        for (const auto& item : items)
            planned.insert(*item.localURL);
        std::set<fs::path> taken;
        for (auto& item : items) {
            if (!item.isDirectory && taken.contains(*item.localURL)) {
                fs::path renamed;
                for (int number = 2;; ++number) {
                    renamed = TransferPlanner::numberedLocalName(*item.localURL, number);
                    if (!planned.contains(renamed) && !taken.contains(renamed))
                        break;
                }
                item.localURL = renamed;
            }
            taken.insert(*item.localURL);
        }
    }
    return items;
}

void TransferEngine::expandDownload(const RemotePath& path, const fs::path& localURL, int depth,
                                    std::unordered_set<std::string>& visited, std::vector<PlannedItem>& items,
                                    std::stop_token stop, std::optional<FileAttributes> listed) {
    if (stop.stop_requested())
        throw FileTransferError::cancelled();
    if (depth > kDeepestDownloadLevel)
        throw FileTransferError::invalidPath("目录层级过深，可能存在符号链接循环：" + path.raw());
    if (!visited.insert(path.raw()).second)
        return;
    // An entry of a listing comes with what the server said of it; only the chosen paths are asked.
    const FileAttributes attributes = listed ? *listed : client_->attributes(path);
    if (!attributes.isDirectory) {
        items.push_back({localURL, path, attributes.size.value_or(0), false, attributes.permissions});
        return;
    }
    items.push_back({localURL, path, 0, true, std::nullopt});
    for (const auto& entry : client_->list(path, true)) {
        if (entry.attributes.isSymlink)
            continue;
        expandDownload(entry.path, localURL / TransferPlanner::sanitizeLocalComponent(entry.name), depth + 1,
                       visited, items, stop, entry.attributes);
    }
}

}  // namespace velmora
