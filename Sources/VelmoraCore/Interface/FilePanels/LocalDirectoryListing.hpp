#pragma once

// Reading one local folder for the local file panel: the entries with the three attributes the
// table shows, hidden ones (names starting with ".") left out. Blocking and possibly slow (a
// network file system): a worker thread only, which can stop it between entries.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"

namespace velmora {

/// One row of the local file table.
struct LocalEntry {
    std::filesystem::path url;
    /// False when the kind cannot be read.
    bool isDirectory = false;
    std::optional<std::uint64_t> size;
    std::optional<std::chrono::system_clock::time_point> modified;

    [[nodiscard]] std::string name() const { return url.filename().string(); }
    bool operator==(const LocalEntry&) const = default;
};

/// The entry as the shared row order sees it; the name is borrowed from the entry.
[[nodiscard]] FileSortFields fileSortFields(const LocalEntry& entry);

/// What reading a folder gave: its entries, or why there are none to show.
struct LocalListing {
    std::vector<LocalEntry> entries;
    /// The status line's words for a folder that cannot be read: "文件夹不存在", or
    /// "无法读取文件夹：" and the system's reason. None when it was read (or the reading stopped).
    std::optional<std::string> problem;
};

namespace LocalDirectoryListing {

/// The folder's direct entries in listing order, following links for the attributes (a link to
/// a folder opens as a folder); an entry whose attributes cannot be read is a file with neither
/// size nor date. A folder that cannot be read gives no entries and a problem; a stop gives no
/// entries.
[[nodiscard]] LocalListing list(const std::filesystem::path& folder, std::stop_token stop = {});

}  // namespace LocalDirectoryListing

}  // namespace velmora
