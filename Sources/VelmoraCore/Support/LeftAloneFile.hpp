#pragma once

// A file of the program's that is there but could not be read (a folder in its place, no
// permission): it stays exactly as it is, and its store keeps this run's changes in memory only,
// never writing over it. A plain value; any thread.

#include <filesystem>
#include <string>

namespace velmora {

struct LeftAloneFile {
    /// Where the program keeps the file.
    std::filesystem::path file;
    /// Why it could not be read, in the user's words.
    std::string reason;

    /// "<reason>；文件保持原样，本次改动没有保存": why a change its store was asked to save was not
    /// written, the same for every store.
    [[nodiscard]] std::string unsavedChangeText() const {
        return reason + "；文件保持原样，本次改动没有保存";
    }

    bool operator==(const LeftAloneFile&) const = default;
};

}  // namespace velmora
