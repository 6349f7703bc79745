/*
 * Checks the tab strip's model, the wording of its close and quit questions, and the clamping of
 * the outer split. The tests build a TabList from entries with random ids, so they look ids up by
 * position and then act on the same list. Many checks depend on the list and active tab left by
 * the lines above them, so their order matters.
 */
#include "VelmoraCore/Interface/TabList.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Each call draws a new id, so two tabs with the same name are still different tabs to the list.
TabEntry tab(WorkspaceKind kind, std::string name, bool busy = false) {
    return {.id = Uuid::random(), .kind = kind, .name = std::move(name), .isBusy = busy};
}

TabList listOf(std::vector<TabEntry> entries) {
    TabList list;
    // Inserting at the current size appends, so positions in the tests match the order of the
    // braces. No tab becomes active here; tests that need one call setActiveID themselves.
    for (auto& entry : entries)
        list.insert(std::move(entry), list.entries().size());
    return list;
}

std::vector<std::string> names(const TabList& list) {
    std::vector<std::string> result;
    for (const auto& entry : list.entries())
        result.push_back(entry.name);
    return result;
}

constexpr auto local = WorkspaceKind::local;
constexpr auto remote = WorkspaceKind::remote;

TEST(TabList, ClosingPicksTheNeighbourAndKeepsTheLastLocalTab) {
    TabList list =
        listOf({tab(local, "a"), tab(remote, "b"), tab(remote, "c"), tab(remote, "d"), tab(local, "e")});
    // The active tab at 2 of 5 closes: the tab that moved into index 2 becomes active.
    list.setActiveID(list.entries()[2].id);
    // Copied before the removal because positions shift: "d" moves from index 3 to index 2 once
    // "c" is gone, while its id stays the same.
    const Uuid d = list.entries()[3].id;
    auto removal = list.remove(list.entries()[2].id);
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->wasActive);
    EXPECT_EQ(removal->newActive, d);
    // The last tab of the strip, active, closes: the new last tab becomes active.
    list.setActiveID(list.entries().back().id);
    // The strip is now a, b, d, e with "e" active. Removing it leaves no tab at index 3, so the
    // choice falls back to "d" at index 2.
    removal = list.remove(list.entries().back().id);
    EXPECT_EQ(removal->newActive, d);
    // An inactive tab closes: the active one stays.
    removal = list.remove(list.entries()[1].id);
    EXPECT_FALSE(removal->wasActive);
    EXPECT_EQ(list.activeID(), d);
    // The only local tab stays; a remote tab may close.
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "d"}));
    // With "e" closed, "a" is the only local tab left. canClose and remove must agree on it:
    // remove returns an empty result and the tab stays.
    EXPECT_FALSE(list.canClose(list.entries()[0].id));
    EXPECT_FALSE(list.remove(list.entries()[0].id));
    EXPECT_TRUE(list.canClose(d));
}

TEST(TabList, NamesNewLocalTabsByTheSmallestFreeNumber) {
    struct Case {
        std::vector<TabEntry> tabs;
        std::string expected;
    };
    // The first name carries no number and counts as 1. Only local tabs occupy a name, so a remote
    // tab with the same title leaves it free. Gaps are filled first: 1 and 3 in use gives 2, and 2
    // alone gives the name without a number.
    const Case cases[] = {
        {{}, "本地终端"},
        {{tab(remote, "本地终端")}, "本地终端"},
        {{tab(local, "本地终端"), tab(local, "本地终端 3")}, "本地终端 2"},
        {{tab(local, "本地终端"), tab(local, "本地终端 2"), tab(local, "本地终端 3")}, "本地终端 4"},
        {{tab(local, "本地终端 2")}, "本地终端"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listOf(c.tabs).nextLocalTerminalName(), c.expected) << c.expected;
}

TEST(TabList, InsertionStepsAndReorder) {
    TabList list = listOf({tab(local, "a"), tab(remote, "b"), tab(local, "c")});
    EXPECT_EQ(list.indexAfterActive(), 3u);  // no active tab: the end
    list.setActiveID(list.entries()[1].id);
    EXPECT_EQ(list.indexAfterActive(), 2u);  // right after the active one, also a remote one

    // Stepping wraps around at both ends.
    list.setActiveID(list.entries()[2].id);
    // From index 2 of 3 a step of 1 lands on index 0, and from index 0 a step of -1 lands on index
    // 2. A single tab has nowhere to step, so the result is empty.
    EXPECT_EQ(list.shifted(1), list.entries()[0].id);
    list.setActiveID(list.entries()[0].id);
    EXPECT_EQ(list.shifted(-1), list.entries()[2].id);
    EXPECT_FALSE(listOf({tab(local, "only")}).shifted(1));

    // Reorder clamps into the list; the active tab does not change.
    const Uuid a = list.entries()[0].id;
    // 99 becomes the last position and -3 the first. The result tells whether the order changed:
    // moving "a" to 0 when it is already there gives false.
    EXPECT_TRUE(list.reorder(a, 99));
    EXPECT_EQ(names(list), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(list.reorder(a, -3));
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(list.reorder(a, 0));
    EXPECT_EQ(list.activeID(), a);
}

TEST(TabList, ClosingQuestions) {
    EXPECT_EQ(TabList::closeQuestion(tab(local, "本地终端 2")),
              (TabQuestion{"关闭本地终端「本地终端 2」？",
                           "该标签的 shell 仍在运行。关闭会中断其中正在执行的命令，且无法撤销。"}));
    EXPECT_EQ(TabList::closeQuestion(tab(remote, "web")).message, "关闭会话「web」？");

    TabList list = listOf({tab(local, "keep"), tab(local, "x"), tab(remote, "r1", true), tab(remote, "r2"),
                           tab(local, "y", true), tab(remote, "r3")});
    // The message counts all five other tabs, while the informative text counts just the busy
    // ones, "r1" and "y". Idle tabs such as "r2" add to the first number only.
    const auto question = list.closeOthersQuestion(list.entries()[0].id);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message, "关闭其余 5 个标签页？");
    EXPECT_EQ(question->informativeText,
              "其中 1 个远程会话、1 个本地终端仍在运行，关闭会中断正在执行的命令，且无法撤销。");
    // Only local shells: nothing speaks of a connection or the remote side.
    TabList locals = listOf({tab(local, "keep"), tab(local, "x", true), tab(local, "y", true)});
    EXPECT_EQ(locals.closeOthersQuestion(locals.entries()[0].id)->informativeText,
              "其中 2 个本地终端仍在运行，关闭会中断正在执行的命令，且无法撤销。");
    // Nobody busy: no question.
    EXPECT_FALSE(listOf({tab(local, "a"), tab(remote, "b")}).closeOthersQuestion(Uuid::random()));
}

TEST(TabList, QuitQuestionCountsOnlyBusyTabsAndNamesTheQueueOnlyWithWork) {
    // Without a busy tab there is no question at all, even when transfers are queued.
    EXPECT_FALSE(quitQuestionText({tab(local, "a"), tab(remote, "waiting to reconnect")}, false));
    EXPECT_FALSE(quitQuestionText({tab(remote, "waiting to reconnect")}, true));
    const std::string running = "仍在运行，退出会中断其中正在执行的命令。";
    const std::string queue = "未完成的传输已记入队列，下次连接同一台服务器会自动继续。";
    const std::vector<TabEntry> mixed{tab(local, "a", true), tab(remote, "b", true), tab(remote, "c", true),
                                      tab(remote, "reconnecting")};
    // The expected text is built in a fixed order: remote count, local count, the warning, then
    // the queue sentence if transfers are queued. A kind with no busy tab is left out, and the
    // idle fourth tab of the mixed list is not counted.
    const struct {
        std::vector<TabEntry> tabs;
        bool transfersQueued;
        std::string expected;
    } cases[] = {
        {{tab(local, "a", true)}, false, "1 个本地终端" + running},
        {{tab(remote, "b", true)}, false, "1 个远程会话" + running},
        {mixed, false, "2 个远程会话、1 个本地终端" + running},
        {{tab(remote, "b", true)}, true, "1 个远程会话" + running + queue},
        {mixed, true, "2 个远程会话、1 个本地终端" + running + queue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quitQuestionText(c.tabs, c.transfersQueued), c.expected) << c.expected;
}

TEST(OuterSplitRules, LocalCardDividerAndClamps) {
    using namespace OuterSplitRules;
    // Here the width comes first and the wanted position second. At width 1000 the upper limit is
    // 1000 − 360 = 640, so 700 is cut to 640. At width 400 that limit would be 40, below the
    // minimum, and the minimum wins.
    EXPECT_EQ(shownLocalDivider(1000, 500), 500);
    EXPECT_EQ(shownLocalDivider(1000, 700), 640);
    EXPECT_EQ(shownLocalDivider(1000, 100), localMinimum);
    EXPECT_EQ(shownLocalDivider(400, 320), localMinimum);
    // A visible local panel stays between its minimum and width − 360; hidden, between 0 and the width.
    EXPECT_EQ(minimumDivider(100, true), localMinimum);
    // Here the proposed position comes first and the width second, the reverse of
    // shownLocalDivider: 1200 − 360 = 840.
    EXPECT_EQ(maximumDivider(1000, 1200, true), 840);
    EXPECT_EQ(minimumDivider(0, false), 0);
    EXPECT_EQ(maximumDivider(1300, 1200, false), 1200);
}

}  // namespace
}  // namespace velmora
