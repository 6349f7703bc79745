/*
 * Compares the row menu and the more menu, built from a hand-filled PanelState, with literal lists
 * of titles. The helper titles flattens the items to strings, so one comparison covers wording,
 * order, separators and enabled flags. Cases vary readiness, selection size and the clicked entry,
 * which together decide labels and what is switched off.
 */
#include "VelmoraCore/Interface/FilePanels/RemotePanelMenus.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::RemotePanelMenus;

namespace {

// Leaves out the checked flag, so a test that cares about it must read the item itself.
std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items)
        out.push_back(item.action == Action::separator ? "—" : item.title + (item.enabled ? "" : " (off)"));
    return out;
}

}  // namespace

TEST(RemotePanelMenus, RowMenuForOneSeveralOrNoRow) {
    PanelState one;
    one.ready = true;
    one.selectedCount = 1;
    one.singleName = "a.txt";
    EXPECT_EQ(titles(rowMenu(one, ClickedEntry{false, "a.txt"})),
              (std::vector<std::string>{"打开（预览）", "下载…", "—", "新建文件夹…", "重命名…", "修改权限…",
                                        "—", "拷贝远端路径", "上传文件…", "隐藏以 . 开头的条目", "刷新", "—",
                                        "删除「a.txt」"}));

    PanelState three;
    three.ready = true;
    // Flips the label of the hidden-files item to its "show" wording; the state above keeps the
    // default and gets the "hide" wording.
    three.includeHidden = false;
    three.selectedCount = 3;
    // With three rows selected, download and delete carry the count, while rename and permissions
    // need a single row and go off.
    EXPECT_EQ(titles(rowMenu(three, ClickedEntry{true, "logs"})),
              (std::vector<std::string>{"打开目录", "下载 3 项…", "—", "新建文件夹…", "重命名… (off)",
                                        "修改权限… (off)", "—", "拷贝远端路径", "上传文件…", "显示隐藏文件",
                                        "刷新", "—", "删除 3 项"}));

    // Empty space while a listing loads: five items, all off.
    PanelState loading;
    loading.selectedCount = 2;
    EXPECT_EQ(titles(rowMenu(loading, std::nullopt)),
              (std::vector<std::string>{"前往文件夹… (off)", "新建文件夹… (off)", "上传文件… (off)", "—",
                                        "隐藏以 . 开头的条目 (off)", "刷新 (off)"}));
}

TEST(RemotePanelMenus, MoreMenuFollowsReadinessSelectionAndTheTerminal) {
    PanelState state;
    state.ready = true;
    state.selectedCount = 1;
    state.singleName = "报告";
    const std::vector<Item> items = moreMenu(state);
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{"隐藏以 . 开头的条目", "新建文件夹…", "同步终端当前目录 (off)", "—",
                                        "重命名…", "修改权限…", "—", "删除「报告」"}));
    EXPECT_TRUE(items[0].checked);

    state.selectedCount = 0;
    state.canSyncTerminal = true;
    EXPECT_EQ(titles(moreMenu(state)).back(), "删除 (off)");
    // Index 2 is the terminal item.
    EXPECT_TRUE(moreMenu(state)[2].enabled);
    state.selectedCount = 3;
    // Terminal sync stays on here, since it follows canSyncTerminal and not ready.
    state.ready = false;
    EXPECT_EQ(titles(moreMenu(state)),
              (std::vector<std::string>{"隐藏以 . 开头的条目 (off)", "新建文件夹… (off)", "同步终端当前目录",
                                        "—", "重命名… (off)", "修改权限… (off)", "—", "删除 3 项 (off)"}));
}
