#pragma once

// What the local file panel does to the user's disk, apart from drops: new folders, renames,
// permission changes, and the texts of its questions and results (the trash itself is the
// desktop's, reached from the app). Each change is one blocking call for a worker thread, never
// the GUI thread; the text helpers are pure and run anywhere.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

/// One row of the local panel as the operations see it.
struct LocalItem {
    std::filesystem::path path;
    bool isDirectory = false;

    [[nodiscard]] std::string name() const { return path.filename().string(); }
};

namespace LocalFileOperations {

/// The mode the permission editor starts from when the item's own cannot be read.
inline constexpr std::uint16_t defaultDirectoryMode = 0755;
inline constexpr std::uint16_t defaultFileMode = 0644;

/// Makes one folder (its parent must exist); an existing item of that name is an error (EEXIST).
void createFolder(const std::filesystem::path& folder);

/// Renames without ever replacing: an item already at `to` is an error (EEXIST), even one that
/// appears between the check and the rename.
void rename(const std::filesystem::path& from, const std::filesystem::path& to);

/// The permission bits (masked with 0777) of the item, or the default for its kind.
[[nodiscard]] std::uint16_t permissionMode(const std::filesystem::path& path, bool isDirectory);

/// "600（rw-------）": the octal and the symbolic form of permission bits.
[[nodiscard]] std::string modeDescription(std::uint16_t mode);

/// Three octal digits ("644", blanks around allowed) as permission bits; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parseMode(const std::string& text);

/// Sets the permission bits; links are not followed.
void setPermissionMode(const std::filesystem::path& path, std::uint16_t mode);

/// The user's text for a failure: the system's reason in Chinese for file-system errors (with
/// no path: the status line names the item), the program's own text for its errors.
[[nodiscard]] std::string describe(const std::exception_ptr& error);
[[nodiscard]] std::string describe(const std::error_code& code);

// Texts of moving to the trash.

/// The context menu's item: "移到废纸篓", "将「a」移到废纸篓" or "将 3 项移到废纸篓".
[[nodiscard]] std::string deleteTitle(const std::vector<LocalItem>& items);

/// The question asked before anything goes to the trash.
struct TrashQuestion {
    std::string message;
    std::string informative;
};
/// For one item its kind and name; for several, the first six names (folders with "/"), then
/// "…" when there are more, and the note that the trash can give them back.
[[nodiscard]] TrashQuestion trashQuestion(const std::vector<LocalItem>& items);

/// One item that could not go to the trash: its name and the reason.
struct TrashFailure {
    std::string name;
    std::string reason;
};
/// The status after moving `count` items, `failures` of which stayed; the bool says whether it
/// is an error.
[[nodiscard]] std::pair<std::string, bool> trashResult(const std::vector<LocalItem>& items,
                                                       const std::vector<TrashFailure>& failures);

}  // namespace LocalFileOperations

}  // namespace velmora
