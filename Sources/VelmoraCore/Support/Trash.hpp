#pragma once

// Moving files to the desktop's trash as the freedesktop.org trash layout has it: the home trash
// ($XDG_DATA_HOME/Trash) for items on the home's volume, else "$topdir/.Trash/$uid" or
// "$topdir/.Trash-$uid" of the item's own volume. Missing trash folders are made with mode 0700;
// an item that no trash can take stays where it is and the call throws. Blocking file-system
// calls; any thread, never the GUI thread.

#include <exception>
#include <filesystem>
#include <string>

namespace velmora {

/// No trash can take the item (none on its volume, or its folders are unusable). `what()` is the
/// Chinese text the user sees.
class TrashError final : public std::exception {
public:
    explicit TrashError(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

namespace Trash {

/// $XDG_DATA_HOME/Trash when that variable holds an absolute path, else ~/.local/share/Trash;
/// empty when no absolute home is known.
[[nodiscard]] std::filesystem::path homeTrash();

/// Moves the item (a file, folder or link, which is not followed) into the trash of its volume
/// with its ".trashinfo" record, and returns where it now lies. Throws
/// std::filesystem::filesystem_error for a failed system call and TrashError when there is no
/// usable trash; either way the item is left in place.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

/// The "Path=" value of a record: the path with every byte outside the unreserved URI set and
/// "/" written as %XX.
[[nodiscard]] std::string encodedPath(const std::string& path);

}  // namespace Trash

}  // namespace velmora
