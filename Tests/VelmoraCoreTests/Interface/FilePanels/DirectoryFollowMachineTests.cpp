#include "VelmoraCore/Interface/FilePanels/DirectoryFollowMachine.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

using Clock = TerminalDirectoryFollower::Clock;

// Drives the follower the way the panel does: every report and every tick at a given time, and
// each due folder "loaded" (it becomes the shown one).
struct PanelClock {
    TerminalDirectoryFollower follower;
    std::optional<RemotePath> shown;
    std::vector<std::pair<RemotePath, Clock::duration>> loads;
    Clock::time_point start{};
    Clock::time_point now{};

    void report(const char* path) { follower.report(RemotePath(path), shown, now); }
    void advance(Clock::duration step) {
        now += step;
        if (auto due = follower.takeDue(now)) {
            loads.emplace_back(*due, now - start);
            shown = *due;
        }
    }
};

}  // namespace

TEST(DirectoryFollowMachine, SwitchesBetweenItsTwoStatesAndSaysWhenItChanged) {
    DirectoryFollowMachine machine;
    EXPECT_TRUE(machine.shouldFollowTerminal());
    EXPECT_FALSE(machine.resume());
    EXPECT_TRUE(machine.detach());
    EXPECT_FALSE(machine.shouldFollowTerminal());
    EXPECT_FALSE(machine.detach());
    EXPECT_TRUE(machine.resume());
    EXPECT_EQ(machine, DirectoryFollowMachine{});
}

TEST(TerminalDirectoryFollower, ABurstOfReportsLoadsOnlyTheLastFolderOnceSettled) {
    PanelClock panel;
    panel.shown = RemotePath("/home/u");
    panel.report("/a");
    panel.advance(40ms);
    panel.report("/b");
    panel.advance(40ms);
    panel.report("/c");
    // Step in 10 ms ticks up to well past the settle time.
    for (int tick = 0; tick < 60; ++tick)
        panel.advance(10ms);
    ASSERT_EQ(panel.loads.size(), 1u);
    EXPECT_EQ(panel.loads[0].first, RemotePath("/c"));
    EXPECT_EQ(panel.loads[0].second, 80ms + TerminalDirectoryFollower::settleTime);
    EXPECT_FALSE(panel.follower.deadline());
}

TEST(TerminalDirectoryFollower, AReportOfTheShownFolderLoadsNothingButNamesIt) {
    PanelClock panel;
    panel.shown = RemotePath("/srv");
    panel.report("/srv");
    panel.advance(1s);
    EXPECT_TRUE(panel.loads.empty());
    EXPECT_EQ(panel.follower.button(true).tooltip, "回到终端目录：/srv");
    EXPECT_FALSE(panel.follower.button(true).visible);

    // Leaving and coming back before the settle time: the folder the shell left is never loaded.
    panel.report("/tmp");
    panel.advance(100ms);
    panel.report("/srv");
    panel.advance(1s);
    EXPECT_TRUE(panel.loads.empty());
}

TEST(TerminalDirectoryFollower, BrowsingAwayStopsFollowingUntilTheButtonBringsItBack) {
    PanelClock panel;
    panel.shown = RemotePath("/home/u");
    EXPECT_FALSE(panel.follower.button(true).visible);  // nothing to go back to yet

    panel.report("/var");
    panel.follower.userNavigated();  // the user opened a subfolder before the report settled
    panel.shown = RemotePath("/home/u/docs");
    panel.advance(1s);
    EXPECT_TRUE(panel.loads.empty());

    const auto ignored = panel.follower.report(RemotePath("/etc"), panel.shown, panel.now);
    EXPECT_EQ(ignored, "目录跟随已脱离，忽略终端目录 /etc（当前 /home/u/docs）");
    panel.advance(1s);
    EXPECT_TRUE(panel.loads.empty());

    const TerminalDirectoryFollower::Button shown = panel.follower.button(true);
    EXPECT_TRUE(shown.visible);
    EXPECT_TRUE(shown.enabled);
    EXPECT_EQ(shown.tooltip, "回到终端目录：/etc");
    EXPECT_FALSE(panel.follower.button(false).enabled);

    // The button loads the terminal's folder at once and hides itself.
    EXPECT_EQ(panel.follower.resume(panel.shown), RemotePath("/etc"));
    EXPECT_TRUE(panel.follower.machine().shouldFollowTerminal());
    EXPECT_FALSE(panel.follower.button(true).visible);
    // Already there: nothing to load.
    panel.follower.userNavigated();
    EXPECT_FALSE(panel.follower.resume(RemotePath("/etc")));
}

TEST(TerminalDirectoryFollower, AFailedFollowLoadDetachesAndResetForgetsEverything) {
    PanelClock panel;
    panel.report("/root");
    panel.follower.followLoadFailed();
    panel.advance(1s);
    EXPECT_TRUE(panel.loads.empty());
    EXPECT_TRUE(panel.follower.button(true).visible);

    // The menu's sync follows again without loading anything until the shell answers.
    panel.follower.resumeForSync();
    EXPECT_FALSE(panel.follower.button(true).visible);
    EXPECT_FALSE(panel.follower.takeDue(panel.now + 1s));
    panel.report("/tmp");
    panel.advance(TerminalDirectoryFollower::settleTime);
    ASSERT_EQ(panel.loads.size(), 1u);

    panel.follower.userNavigated();
    panel.report("/x");
    panel.follower.reset();
    EXPECT_TRUE(panel.follower.machine().shouldFollowTerminal());
    EXPECT_FALSE(panel.follower.terminalDirectory());
    EXPECT_FALSE(panel.follower.deadline());
    EXPECT_EQ(panel.follower.button(true), (TerminalDirectoryFollower::Button{false, false, "回到终端目录"}));
}
