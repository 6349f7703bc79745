#pragma once

// The places in the local file panel's sidebar, and the panel's history of visited folders.
// Plain values; the folders come from the caller (the app asks the desktop for its XDG user
// folders). Any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// One row of the sidebar.
struct LocalPlace {
    std::string title;
    /// A symbol name of the icon table.
    std::string symbol;
    std::filesystem::path url;

    bool operator==(const LocalPlace&) const = default;
};

/// The user's folders the sidebar offers; each may be missing (and need not exist).
struct UserFolders {
    std::filesystem::path home;
    std::optional<std::filesystem::path> desktop;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> downloads;
};

namespace LocalPlaces {

/// Home, desktop, documents and downloads, in that order; a folder the desktop does not name
/// falls back to the home folder's English-named subfolder.
[[nodiscard]] std::vector<LocalPlace> build(const UserFolders& folders);

/// "~" and "~/…" expanded to the home folder after trimming; none for an empty text.
[[nodiscard]] std::optional<std::filesystem::path> expandedPath(const std::string& typed,
                                                                const std::filesystem::path& home);

}  // namespace LocalPlaces

/// Visited folders, oldest first, with the position of the shown one. Back and forward move the
/// position; any other visit cuts off what lay after it and appends.
class LocalHistory final {
public:
    void visit(const std::filesystem::path& folder);
    /// The folder to show, or none at the start or the end.
    std::optional<std::filesystem::path> back();
    std::optional<std::filesystem::path> forward();

    [[nodiscard]] bool canGoBack() const { return index_ > 0; }
    [[nodiscard]] bool canGoForward() const { return index_ + 1 < folders_.size(); }
    [[nodiscard]] const std::vector<std::filesystem::path>& folders() const { return folders_; }
    [[nodiscard]] std::size_t index() const { return index_; }

private:
    std::vector<std::filesystem::path> folders_;
    std::size_t index_ = 0;
};

}  // namespace velmora
