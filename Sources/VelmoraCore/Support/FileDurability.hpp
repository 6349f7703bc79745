#pragma once

// Waiting for our own files to reach the disk, and nothing else: a whole-disk sync would also wait
// for every other program's unwritten pages. Stateless; safe from any thread.

#include <filesystem>
#include <vector>

namespace velmora::FileDurability {

/// Starts writing `fd`'s unwritten pages without waiting for them, so that the sync later finds
/// them on their way (a hint: a failure leaves the work to that sync).
void startWriteback(int fd) noexcept;

/// Waits until the bytes and attributes of each file are on disk, several files at once. The
/// answer holds, for each file in order, whether that worked; a file that is not a regular file
/// or is a link does not.
[[nodiscard]] std::vector<bool> syncFiles(const std::vector<std::filesystem::path>& files);

/// The folders of `files` and those above them up to `destination`, each once: what has to be
/// synced so that the files' names are on disk, also in folders made for them. A file outside
/// `destination` brings its own folder alone.
[[nodiscard]] std::vector<std::filesystem::path> foldersOf(const std::vector<std::filesystem::path>& files,
                                                           std::filesystem::path destination);

/// Waits until each folder's entries (files renamed into it, folders made in it) are on disk.
/// Best effort: the entries are in place already, and a folder that cannot be synced is passed over.
void syncFolders(const std::vector<std::filesystem::path>& folders);

}  // namespace velmora::FileDurability
