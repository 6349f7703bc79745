// Planning: a request becomes folder and file items, handed to the caller one at a time as the walk
// finds them, so that a plan of any size holds no more than the folders it is in. Uploads walk the
// local tree (a folder before what it holds); downloads walk the server depth first, with a depth
// cap and a visited set of folders against link loops. Both leave out links inside folders and
// special files (sockets, FIFOs, devices) anywhere, downloads also entries whose listed names
// cannot name a file, and tell the caller of each.

#include "VelmoraCore/Transfers/TransferWalk.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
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

TransferWalk::TransferWalk(SFTPTransferring& client, const TransferRequest& request)
    : client_(client), request_(request) {}

void TransferWalk::run(const Visit& visit, std::stop_token stop, const Skip& skip,
                       const SkipNames& skipNames) {
    if (request_.direction == TransferDirection::download)
        walkDownload(visit, stop, skip, skipNames);
    else
        walkUpload(visit, skip);
}

void TransferWalk::know(const RemotePath& path, FileAttributes attributes) {
    known_.emplace(path.raw(), std::move(attributes));
}

void TransferWalk::walkUpload(const Visit& visit, const Skip& skip) {
    // The file pass tells of what it leaves out, so that each is told once.
    const auto skipped = [&](bool folders) {
        if (!folders && skip)
            skip();
    };
    // Folders first, so that the whole tree of folders stands before any file moves: one walk for
    // the folders, another for the files.
    for (const bool folders : {true, false}) {
        for (const auto& url : request_.localURLs) {
            const fs::path root = standardized(url);
            // Follows a link the user chose; a missing path fails the plan before any byte moves.
            const fs::file_status rootStatus = fs::status(root);
            if (!fs::exists(rootStatus))
                throw fs::filesystem_error("status", root,
                                           std::make_error_code(std::errc::no_such_file_or_directory));
            const RemotePath rootDestination =
                TransferPlanner::uploadDestination(request_.remoteDirectory, {lastPathComponent(root)});
            if (!fs::is_directory(rootStatus)) {
                // A FIFO would block the read and a device never end: there is nothing to copy.
                if (!fs::is_regular_file(rootStatus))
                    skipped(folders);
                else if (!folders)
                    visit({root, rootDestination, fs::file_size(root), false, std::nullopt, std::nullopt});
                continue;
            }
            if (folders)
                visit({root, rootDestination, 0, true, std::nullopt, std::nullopt});
            const fs::path base = root.parent_path();
            std::error_code walkError;
            // Does not descend through links; unreadable folders are passed over.
            fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                                  walkError);
            for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
                const fs::path& element = walk->path();
                const fs::file_status status = fs::symlink_status(element);
                // Links inside a folder are left out, as on the download side: following them
                // could send files from anywhere on this machine. Sockets and FIFOs (a keyring's,
                // an agent's) have no contents to send.
                if (fs::exists(status) && !fs::is_directory(status) && !fs::is_regular_file(status)) {
                    skipped(folders);
                    continue;
                }
                if (fs::is_directory(status) != folders)
                    continue;
                const auto components = TransferPlanner::relativeComponents(element, base);
                if (!components)
                    continue;
                visit({element, TransferPlanner::uploadDestination(request_.remoteDirectory, *components),
                       folders ? 0 : fs::file_size(element), folders, std::nullopt, std::nullopt});
            }
            // A walk that broke off (other than at a folder we may not read, which is passed over)
            // would upload part of the tree and call it complete.
            if (walkError)
                throw fs::filesystem_error("walk", root, walkError);
        }
    }
}

bool TransferWalk::mayWrite(const TransferRequest& request, const PartialFileClaims::Key& key) {
    if (request.direction != key.direction)
        return false;
    // A destination's own partial file, or one anywhere below it when it is a folder.
    const auto covers = [&](const std::string& destination, const std::string& part) {
        return key.path == part || key.path.starts_with(destination + "/");
    };
    if (request.direction == TransferDirection::upload) {
        for (const auto& url : request.localURLs) {
            try {
                const RemotePath destination = TransferPlanner::uploadDestination(
                    request.remoteDirectory, {lastPathComponent(standardized(url))});
                if (covers(destination.raw(), TransferStaging::remotePartPath(destination).raw()))
                    return true;
            } catch (const RemotePathError&) {
                // A destination that cannot be named is never written.
            }
        }
        return false;
    }
    for (const auto& path : request.remotePaths) {
        const fs::path destination = TransferPlanner::downloadDestination(request.localDirectory, path);
        if (covers(destination.string(), TransferStaging::localPartURL(destination).string()))
            return true;
    }
    return false;
}

void TransferWalk::walkDownload(const Visit& visit, std::stop_token stop, const Skip& skip,
                                const SkipNames& skipNames) {
    std::vector<fs::path> roots;
    for (const auto& path : request_.remotePaths)
        roots.push_back(TransferPlanner::downloadDestination(request_.localDirectory, path));
    keepDistinct(roots, std::vector<bool>(roots.size(), false));
    // Every folder once (links cannot lead back, but a server may), and a requested file that a
    // requested folder holds too only once; other files are not remembered.
    DownloadWalk walk{visit, skip, skipNames, {}, {}};
    for (const auto& path : request_.remotePaths)
        walk.requested.insert(path.raw());
    for (std::size_t index = 0; index < roots.size(); ++index) {
        const RemotePath& path = request_.remotePaths[index];
        const bool known = known_ && known_->first == path.raw();
        expandDownload(path, roots[index], 0, walk, stop,
                       known ? std::optional(known_->second) : std::nullopt);
    }
}

void TransferWalk::keepDistinct(std::vector<fs::path>& siblings, const std::vector<bool>& isDirectory) const {
    // Different remote names can clean to one local name ("x" and "x "). Skipping meets the later
    // one as an existing file; overwriting must not replace a file this same transfer brought, so
    // the later one gets a numbered name instead. Only siblings can meet: each folder's children
    // go below that folder's own local name.
    if (request_.conflictPolicy != TransferConflictPolicy::overwrite)
        return;
    const std::set<fs::path> planned(siblings.begin(), siblings.end());
    std::set<fs::path> taken;
    for (std::size_t index = 0; index < siblings.size(); ++index) {
        if (!isDirectory[index] && taken.contains(siblings[index])) {
            fs::path renamed;
            for (int number = 2;; ++number) {
                renamed = TransferPlanner::numberedLocalName(siblings[index], number);
                if (!planned.contains(renamed) && !taken.contains(renamed))
                    break;
            }
            siblings[index] = renamed;
        }
        taken.insert(siblings[index]);
    }
}

void TransferWalk::expandDownload(const RemotePath& path, const fs::path& localURL, int depth,
                                  DownloadWalk& walk, std::stop_token stop,
                                  std::optional<FileAttributes> listed) {
    if (stop.stop_requested())
        throw FileTransferError::cancelled();
    if (depth > kDeepestDownloadLevel)
        throw FileTransferError::invalidPath("目录层级过深，可能存在符号链接循环：" + path.raw());
    // An entry of a listing comes with what the server said of it; only the chosen paths are asked.
    const FileAttributes attributes = listed ? *listed : client_.attributes(path);
    // Reading a FIFO or a device on the server would block its SFTP server or never end.
    if (attributes.isSpecial) {
        if (walk.skip)
            walk.skip();
        return;
    }
    if (!attributes.isDirectory) {
        if (walk.requested.contains(path.raw()) && !walk.visited.insert(path.raw()).second)
            return;
        walk.visit({localURL, path, attributes.size.value_or(0), false, attributes.permissions,
                    SourceIdentity::ofRemote(attributes)});
        return;
    }
    if (!walk.visited.insert(path.raw()).second)
        return;
    walk.visit({localURL, path, 0, true, std::nullopt, std::nullopt});
    RemoteListing folder = client_.list(path, true);
    // Names that cannot name a file here are never written; the caller says which were left out.
    if (!folder.skipped.empty() && walk.skipNames)
        walk.skipNames(folder.skipped);
    std::vector<RemoteEntry>& entries = folder.entries;
    // Left out before the local names are shared out, so that they take none.
    std::erase_if(entries, [&](const RemoteEntry& entry) {
        const bool leftOut = entry.attributes.isSymlink || entry.attributes.isSpecial;
        if (leftOut && walk.skip)
            walk.skip();
        return leftOut;
    });
    std::vector<fs::path> locals;
    std::vector<bool> isDirectory;
    for (const auto& entry : entries) {
        // The server's own bytes: two names that are not UTF-8 stay two names here.
        locals.push_back(localURL / TransferPlanner::sanitizeLocalComponent(entry.listedName()));
        isDirectory.push_back(entry.attributes.isDirectory);
    }
    keepDistinct(locals, isDirectory);
    for (std::size_t index = 0; index < entries.size(); ++index)
        expandDownload(entries[index].path, locals[index], depth + 1, walk, stop, entries[index].attributes);
}

}  // namespace velmora
