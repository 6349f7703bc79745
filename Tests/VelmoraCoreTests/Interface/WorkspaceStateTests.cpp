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

}  // namespace
}  // namespace velmora
