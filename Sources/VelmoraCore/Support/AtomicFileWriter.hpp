#pragma once

// Replaces a file's whole contents so that a reader or a crash sees either the old file or the new
// one, never a mix: a temporary file in the same folder (created 0600), write, fsync, rename over
// the target, fsync the folder. The folder is created 0700 when missing. Failures throw
// std::filesystem::filesystem_error naming the path.

#include <filesystem>
#include <span>
#include <string_view>

#include <sys/types.h>

namespace velmora::AtomicFileWriter {

/// Writes `contents` to `path` atomically and leaves the file with `mode`.
void write(const std::filesystem::path& path, std::span<const std::byte> contents, mode_t mode = 0600);
void write(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

/// Creates `folder` (and missing parents) with mode 0700 for the folders it creates.
void ensurePrivateFolder(const std::filesystem::path& folder);

/// Removes temporaries that a crashed writer of `path` left behind in its folder.
void removeStaleTemporaries(const std::filesystem::path& path);

/// Waits until `folder`'s entries (a file renamed into it) are on disk. Best effort: the entries
/// are in place already.
void syncFolder(const std::filesystem::path& folder);

}  // namespace velmora::AtomicFileWriter
