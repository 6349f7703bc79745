/*
 * Computes the remote panel's menu contents from the panel state passed in, keeping nothing
 * between calls. Both menus are assembled through the same small item helpers and share the delete
 * title, so its count follows the selection. The row menu has two layouts, chosen by whether an
 * entry was clicked.
 */
#include "VelmoraCore/Interface/FilePanels/RemotePanelMenus.hpp"
#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora::RemotePanelMenus {

namespace {

Item item(Action action, std::string title, bool enabled, bool checked = false) {
    return Item{action, std::move(title), enabled, checked};
}

// Relies on the defaults of Item: the separator action, an empty title and disabled.
Item separator() {
    return Item{};
}

// The title names what a click will do, so it is the opposite of the present state: while hidden
// entries are included, it offers to hide them.
std::string hiddenTitle(bool includeHidden) {
    return includeHidden ? "隐藏以 . 开头的条目" : "显示隐藏文件";
}

}  // namespace

std::string deleteTitle(std::size_t selectedCount, const std::string& singleName) {
    if (selectedCount == 0)
        return "删除";
    if (selectedCount == 1)
        return "删除「" + FileNameDisplay::visible(singleName) + "」";
    return "删除 " + std::to_string(selectedCount) + " 项";
}

std::vector<Item> rowMenu(const PanelState& state, const std::optional<ClickedEntry>& clicked) {
    // Without a clicked entry there is no target to open, rename or delete, so the layout keeps to
    // folder-wide actions, all of which depend on the panel being ready.
    if (!clicked) {
        const bool enabled = state.ready;
        return {item(Action::goToPath, "前往文件夹…", enabled),
                item(Action::newFolder, "新建文件夹…", enabled),
                item(Action::upload, "上传文件…", enabled),
                separator(),
                item(Action::toggleHidden, hiddenTitle(state.includeHidden), enabled),
                item(Action::refresh, "刷新", enabled)};
    }
    const std::size_t count = state.selectedCount;
    // Renaming and changing permissions need exactly one target. With three rows selected both are
    // disabled, the download title reads "下载 3 项…" and the delete title gets a count in place of a
    // name.
    const bool single = count == 1;
    return {item(Action::openEntry, clicked->isFolder ? "打开目录" : "打开（预览）", true),
            item(Action::download, single ? std::string("下载…") : "下载 " + std::to_string(count) + " 项…",
                 true),
            separator(),
            item(Action::newFolder, "新建文件夹…", true),
            item(Action::rename, "重命名…", single),
            item(Action::permissions, "修改权限…", single),
            separator(),
            item(Action::copyPaths, "拷贝远端路径", true),
            item(Action::upload, "上传文件…", true),
            item(Action::toggleHidden, hiddenTitle(state.includeHidden), true),
            item(Action::refresh, "刷新", true),
            separator(),
            item(Action::deleteEntries, deleteTitle(count, single ? clicked->name : std::string()), true)};
}

std::vector<Item> moreMenu(const PanelState& state) {
    const bool ready = state.ready;
    const std::size_t count = state.selectedCount;
    // Syncing from the terminal follows its own flag and not `ready`; deleting needs both a ready
    // panel and at least one selected entry.
    return {item(Action::toggleHidden, state.includeHidden ? "隐藏以 . 开头的条目" : "显示隐藏文件", ready,
                 state.includeHidden),
            item(Action::newFolder, "新建文件夹…", ready),
            item(Action::syncTerminal, "同步终端当前目录", state.canSyncTerminal),
            separator(),
            item(Action::rename, "重命名…", ready && count == 1),
            item(Action::permissions, "修改权限…", ready && count == 1),
            separator(),
            item(Action::deleteEntries, deleteTitle(count, state.singleName), ready && count >= 1)};
}

}  // namespace velmora::RemotePanelMenus
