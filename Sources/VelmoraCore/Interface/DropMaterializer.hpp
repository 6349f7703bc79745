#pragma once

// The display-free half of dragging remote rows out of the program: fetching a dragged file or
// folder tree over SFTP into a local folder. The walk is iterative and depth-capped, skips links at
// every level, and names every local item with the component rule, so nothing a server lists can
// write outside the destination. Blocking; any worker thread (never the GUI thread).

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"

namespace velmora {

class SFTPTransferring;

namespace DropMaterializer {

/// The deepest folder level fetched below a dragged folder, as for queued downloads: a deeper tree is
/// almost surely a link loop on the server.
inline constexpr int deepestDownloadLevel = 31;

/// Where a walk stands: bytes written so far over the whole walk, and the file being written
/// (relative to the folder holding the walk's destination, so it starts with the dragged name).
struct TreeDownloadProgress {
    std::uint64_t bytesWritten = 0;
    std::filesystem::path currentFile;
};
using TreeProgressCallback = std::function<void(const TreeDownloadProgress&)>;

/// The local name of a remote item, by the transfer planner's component rule: "/" and NUL become
/// "_", surrounding white space goes, and "", "." and ".." become "_".
[[nodiscard]] std::string localComponent(std::string_view remoteName);

/// Fetches `entry` to `destination`: a link writes nothing, a file is downloaded there, a folder is
/// created (an existing one is fine) and filled with every child, hidden ones included, in listing
/// order, one transfer at a time. The first failure (or a stop, as FileTransferError::cancelled)
/// ends the walk and is thrown; what was written stays.
void downloadTree(const RemoteEntry& entry, const std::filesystem::path& destination,
                  SFTPTransferring& client, std::stop_token stop = {},
                  const TreeProgressCallback& progress = {});

/// Fetches every entry into `stagingFolder` under its local component name and returns the written
/// top-level items in order (links write nothing and are left out). On a failure or a stop the
/// whole staging folder is removed before the error is thrown, so no partial tree is left behind.
[[nodiscard]] std::vector<std::filesystem::path> materializeDragOut(
    const std::vector<RemoteEntry>& entries, const std::filesystem::path& stagingFolder,
    SFTPTransferring& client, std::stop_token stop = {}, const TreeProgressCallback& progress = {});

/// The bytes a drag-out fetches when the listing already tells: the sizes of its files added up
/// (links write nothing); none when a folder is among them or a file's size was not listed.
[[nodiscard]] std::optional<std::uint64_t> knownTotalBytes(const std::vector<RemoteEntry>& entries);

/// The failure a drag-out reports when the drop target stopped waiting before the files were there.
inline constexpr const char* targetStoppedWaitingMessage =
    "接收的程序已不再等待，下载已停止，暂存的文件已删除";

/// How long a drag-out's staged files may stay in the cache at most. A drag removes its own once its
/// target has had time to copy them; this sweep catches what a program that quit earlier left.
inline constexpr std::chrono::hours stagingLifetime{24};

/// Removes the staging folders (named by a UUID, real folders, not links) directly in `parent` that
/// were last changed before `now - maxAge`; anything else there is left alone. Failures are
/// skipped: the next sweep tries again.
void removeStaleStagingFolders(
    const std::filesystem::path& parent,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now(),
    std::chrono::seconds maxAge = stagingLifetime);

/// The text shown for a failed drag-out: the error's own text for the program's errors, a Chinese
/// text naming the path for a local file-system failure.
[[nodiscard]] std::string describe(const std::exception_ptr& error);

}  // namespace DropMaterializer

}  // namespace velmora
