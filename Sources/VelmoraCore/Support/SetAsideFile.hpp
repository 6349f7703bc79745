#pragma once

// A file of the program's that did not read and was kept under another name before anything
// could be written over it. A plain value; any thread.

#include <filesystem>
#include <string>

namespace velmora {

struct SetAsideFile {
    /// Where the program keeps the file.
    std::filesystem::path file;
    /// The copy: the file as it was, every byte, under its new name in the same folder.
    std::filesystem::path copy;
    /// Why it did not read, in the user's words.
    std::string reason;

    bool operator==(const SetAsideFile&) const = default;
};

}  // namespace velmora
