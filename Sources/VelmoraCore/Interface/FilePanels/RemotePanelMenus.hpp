#pragma once

// The remote panel's two menus as data: the row menu (one layout for a click on a row, another for
// empty space) and the "更多操作" menu, with each item's title, action and enabled state. The
// panel builds its Qt menus from these lists. Names in titles are the server's, shown as plain text.
// Display-free; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::RemotePanelMenus {

enum class Action {
    separator,
    openEntry,
    download,
    goToPath,
    newFolder,
    rename,
    permissions,
    copyPaths,
    upload,
    toggleHidden,
    refresh,
    syncTerminal,
    deleteEntries,
};

struct Item {
    Action action = Action::separator;
    std::string title;
    bool enabled = false;
    /// A check mark (the hidden-files item of "更多操作").
    bool checked = false;

    bool operator==(const Item&) const = default;
};

/// What the menus depend on.
struct PanelState {
    /// A session, a folder shown and no listing under way.
    bool ready = false;
    bool includeHidden = true;
    /// Entries selected once the click has adjusted the selection.
    std::size_t selectedCount = 0;
    /// The name of the one selected entry, when exactly one is.
    std::string singleName;
    /// The workspace can ask its terminal for its folder.
    bool canSyncTerminal = false;
};

/// The entry under a right click: whether it is a folder, and its name.
struct ClickedEntry {
    bool isFolder = false;
    std::string name;
};

/// The row menu; `clicked` is none for a click on empty space.
[[nodiscard]] std::vector<Item> rowMenu(const PanelState& state, const std::optional<ClickedEntry>& clicked);
/// The "更多操作" menu.
[[nodiscard]] std::vector<Item> moreMenu(const PanelState& state);
/// "删除" with nothing selected, "删除「name」" with one, "删除 n 项" with more.
[[nodiscard]] std::string deleteTitle(std::size_t selectedCount, const std::string& singleName);

}  // namespace velmora::RemotePanelMenus
