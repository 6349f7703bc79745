#include "VelmoraCore/Interface/WorkspaceState.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Tone = TerminalHeaderSubtitle::Tone;

TEST(WorkspaceNotices, NormalisingAndErrorStyle) {
    EXPECT_EQ(WorkspaceNotices::normalised("a\r\nb\nc\rd\r\n"), "a\nb\nc\rd\n");
    EXPECT_TRUE(WorkspaceNotices::isError("本地终端启动失败：无法创建伪终端。"));
    EXPECT_TRUE(WorkspaceNotices::isError("发生错误"));
    EXPECT_TRUE(WorkspaceNotices::isError("无法创建伪终端"));
    EXPECT_FALSE(WorkspaceNotices::isError("至少保留一个本地终端标签。"));
    EXPECT_EQ(toString(WorkspacePhase::disconnected), "disconnected");
    EXPECT_EQ(toString(WorkspacePhase::connecting), "connecting");
}

TEST(TerminalHeaderSubtitle, NoticeShowsOnOneLineAndRestoresTheTextBeforeIt) {
    TerminalHeaderSubtitle subtitle("本地 · bash");
    subtitle.showNotice("第一行\n第二行", false);
    EXPECT_EQ(subtitle.text(), "第一行 第二行");
    // After a full stop the break just goes: "断开 历史" read as one unpunctuated sentence.
    subtitle.showNotice("连接中断：与服务器的连接意外断开。\n历史输出已保留，正在自动重连…", true);
    EXPECT_EQ(subtitle.text(), "连接中断：与服务器的连接意外断开。历史输出已保留，正在自动重连…");
    subtitle.showNotice("第一行\n第二行", false);
    EXPECT_TRUE(subtitle.isNoticeShowing());
    // A chained notice replaces the first at once; the end restores the text from before both.
    subtitle.showNotice("连接失败", true);
    EXPECT_EQ(subtitle.text(), "连接失败");
    EXPECT_EQ(subtitle.tone(), Tone::danger);
    subtitle.clearNotice();
    EXPECT_EQ(subtitle.text(), "本地 · bash");
    EXPECT_EQ(subtitle.tone(), Tone::tertiary);
    EXPECT_FALSE(subtitle.originalSubtitle().has_value());
}

// The header used to replace a notice the moment the tab set its endpoint, so reconnect and
// jump notices were gone within milliseconds, and a failure went after two seconds.
TEST(TerminalHeaderSubtitle, ANoticeStaysItsTimeAndAFailureUntilReplacedOrDismissed) {
    TerminalHeaderSubtitle subtitle("正在连接…");
    subtitle.showNotice("已通过跳板机连接：jump → target", false);
    subtitle.setEndpoint("user@host");
    EXPECT_EQ(subtitle.text(), "已通过跳板机连接：jump → target");
    subtitle.noticeTimeElapsed();
    EXPECT_EQ(subtitle.text(), "user@host");
    EXPECT_EQ(subtitle.tone(), Tone::tertiary);
    EXPECT_FALSE(subtitle.originalSubtitle().has_value());

    subtitle.showNotice("第 1 次重连失败：连接被拒绝", true);
    subtitle.setEndpoint("user@host · 已断开");
    subtitle.noticeTimeElapsed();
    EXPECT_TRUE(subtitle.isFailureShowing());
    EXPECT_EQ(subtitle.text(), "第 1 次重连失败：连接被拒绝");
    EXPECT_EQ(subtitle.tone(), Tone::danger);
    // The next success replaces it and then goes in its time.
    subtitle.showNotice("已重新连接", false);
    EXPECT_FALSE(subtitle.isFailureShowing());
    subtitle.noticeTimeElapsed();
    EXPECT_EQ(subtitle.text(), "user@host · 已断开");
    // The user may dismiss a failure.
    subtitle.showNotice("密钥环操作失败：无法连接桌面密钥环", true);
    subtitle.clearNotice();
    EXPECT_EQ(subtitle.text(), "user@host · 已断开");
    EXPECT_EQ(subtitle.tone(), Tone::tertiary);

    // Without a notice an endpoint leaves nothing to restore; a later notice restores it.
    subtitle.setEndpoint("本地 · zsh");
    EXPECT_FALSE(subtitle.originalSubtitle().has_value());
    subtitle.showNotice("提示", false);
    subtitle.clearNotice();
    EXPECT_EQ(subtitle.text(), "本地 · zsh");

    // Clearing with nothing to restore only resets the tone.
    subtitle.clearNotice();
    EXPECT_EQ(subtitle.text(), "本地 · zsh");
    EXPECT_EQ(subtitle.tone(), Tone::tertiary);
}

// Any failure stayed until clicked, so "第 1 次重连失败" hid the countdown and outlived the
// reconnection. Progress shows at once before it; the next attempt or success ends it.
TEST(TerminalHeaderSubtitle, AFailureGoesWithTheStateItDescribedAndNeverHidesProgress) {
    TerminalHeaderSubtitle subtitle("ops@db");
    subtitle.showNotice("第 1 次重连失败：连接被拒绝（本次尝试 0.0s，4 秒后重试）", true);
    subtitle.setProgress("ops@db · 4 秒后重连（第 2/4 次）");
    EXPECT_EQ(subtitle.text(),
              "ops@db · 4 秒后重连（第 2/4 次） · 第 1 次重连失败：连接被拒绝（本次尝试 0.0s，4 秒后重试）");
    EXPECT_EQ(subtitle.tone(), Tone::danger);
    subtitle.noticeTimeElapsed();
    subtitle.setProgress("ops@db · 1 秒后重连（第 2/4 次）");
    EXPECT_TRUE(subtitle.text().starts_with("ops@db · 1 秒后重连（第 2/4 次） · 第 1 次重连失败"));
    // The next attempt begins: the failure no longer says how things stand.
    subtitle.setProgress("正在重连 ops@db（第 2/4 次） · 已等待 0s");
    subtitle.endFailure();
    EXPECT_EQ(subtitle.text(), "正在重连 ops@db（第 2/4 次） · 已等待 0s");
    EXPECT_EQ(subtitle.tone(), Tone::tertiary);
    // A notice that is no failure keeps its time through the end of a failure.
    subtitle.showNotice("已通过跳板机连接", false);
    subtitle.endFailure();
    EXPECT_TRUE(subtitle.isNoticeShowing());
    subtitle.setEndpoint("ops@db");
    EXPECT_EQ(subtitle.text(), "已通过跳板机连接");
    subtitle.noticeTimeElapsed();
    EXPECT_EQ(subtitle.text(), "ops@db");
}

}  // namespace
}  // namespace velmora
