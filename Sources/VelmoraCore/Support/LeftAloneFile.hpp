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

    bool operator==(const LeftAloneFile&) const = default;
};

}  // namespace velmora
