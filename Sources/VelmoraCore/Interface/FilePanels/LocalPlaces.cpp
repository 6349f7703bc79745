/*
 * Builds the sidebar's places, turns typed text into a path and moves through the folder history.
 * All of it works on values alone and never asks the disk whether a folder exists.
 */
#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::vector<LocalPlace> LocalPlaces::build(const UserFolders& folders) {
    const auto orHome = [&](const std::optional<fs::path>& folder, const char* fallback) {
        // An empty path counts as missing, like an absent one.
        return folder && !folder->empty() ? folder->lexically_normal() : folders.home / fallback;
    };
    return {
        {"主目录", "house.fill", folders.home},
        {"桌面", "rectangle.on.rectangle", orHome(folders.desktop, "Desktop")},
        {"文稿", "doc.fill", orHome(folders.documents, "Documents")},
        {"下载", "arrow.down.circle.fill", orHome(folders.downloads, "Downloads")},
    };
}

std::optional<fs::path> LocalPlaces::expandedPath(const std::string& typed, const fs::path& home) {
    const std::string text = UnicodeText::trimmed(typed);
    if (text.empty())
        return std::nullopt;
    if (text == "~")
        return home;
    if (text.starts_with("~/"))
        return home / text.substr(2);
    // Anything else is taken as typed: "~name" is not expanded and a relative path stays relative.
    return fs::path(text);
}

void LocalHistory::visit(const fs::path& folder) {
    // With A, B, C and the position at A, visiting D leaves A, D. The check matters for the first
    // visit, where resizing to 1 would put an empty path before it.
    if (!folders_.empty())
        folders_.resize(index_ + 1);
    folders_.push_back(folder);
    index_ = folders_.size() - 1;
}

std::optional<fs::path> LocalHistory::back() {
    if (!canGoBack())
        return std::nullopt;
    // Moves first, then reads; the check above keeps the unsigned index from wrapping below zero.
    return folders_[--index_];
}

std::optional<fs::path> LocalHistory::forward() {
    if (!canGoForward())
        return std::nullopt;
    return folders_[++index_];
}

}  // namespace velmora
