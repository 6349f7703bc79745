#pragma once

// What a remote listing produces: the attributes of one remote file and one folder entry, with the
// order in which listings are shown (folders first, then names as the file browser orders them).
// Plain values; any thread may use them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

/// An absent field means the server did not report it.
struct FileAttributes {
    std::optional<std::uint64_t> size;
    /// mode & 07777: the rwx bits plus set-id and sticky, without the file-type bits.
    std::optional<std::uint16_t> permissions;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    bool isDirectory = false;
    /// False for a stat that follows links.
    bool isSymlink = false;
    /// A socket, FIFO or device: nothing a transfer can copy.
    bool isSpecial = false;

    bool operator==(const FileAttributes&) const = default;
};

struct RemoteEntry {
    /// The name as the server listed it (never "." or ".."), for display: bytes that are not
    /// valid UTF-8 are replaced.
    std::string name;
    /// The folder and the name exactly as the server listed it (its bytes, never cleaned), so that
    /// every operation reaches this very entry.
    RemotePath path;
    FileAttributes attributes;

    /// The name's bytes exactly as listed, for showing them with marks for the bytes that are not
    /// UTF-8 (two names that differ only there must not look alike); `name` when the path does not
    /// end in them.
    [[nodiscard]] std::string listedName() const;

    /// Two entries with the same path are the same row to the user.
    [[nodiscard]] const RemotePath& id() const { return path; }
    [[nodiscard]] bool isDirectory() const { return attributes.isDirectory; }
    [[nodiscard]] bool isSymlink() const { return attributes.isSymlink; }

    bool operator==(const RemoteEntry&) const = default;

    /// Listing order: folders first; then names compared case-insensitively with digit runs by
    /// value, in the user's locale; a stable sort, so names that compare equal keep their order.
    [[nodiscard]] static std::vector<RemoteEntry> sorted(std::vector<RemoteEntry> entries);
};

/// The standard name order of listings (case-insensitive, numbers by value): negative, 0 or positive.
[[nodiscard]] int compareNamesForListing(const std::string& a, const std::string& b);

}  // namespace velmora

template <>
struct std::hash<velmora::FileAttributes> {
    std::size_t operator()(const velmora::FileAttributes& attributes) const noexcept;
};

template <>
struct std::hash<velmora::RemoteEntry> {
    std::size_t operator()(const velmora::RemoteEntry& entry) const noexcept;
};
