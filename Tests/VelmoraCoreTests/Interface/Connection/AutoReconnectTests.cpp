// What a remote tab shows and waits after its channel ended: per end reason, the countdown and its
// labels on a fake clock, the policy's delays capped for a timer, and the give-up texts.

#include "VelmoraCore/Interface/Connection/AutoReconnect.hpp"

#include "VelmoraCore/Interface/MenuShortcut.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
namespace AR = velmora::AutoReconnect;

TEST(AutoReconnect, EachEndReasonTellsWhatHappenedAndOnlyAFailureReconnects) {
    struct Case {
        ChannelEndReason reason;
        bool userInitiated;
        std::string header;
        std::optional<std::string> notice;
        bool reconnects;
    };
    const std::vector<Case> cases{
        {ChannelEndReason::failed("连接被重置"), false, "连接已断开",
         "连接中断：连接被重置。\n历史输出已保留，正在自动重连…（Ctrl+Alt+C 立即重试，Ctrl+Shift+D "
         "停止重连）",
         true},
        // A reason that ends its own sentence gets no second full stop.
        {ChannelEndReason::failed("读取 PTY 失败（-1）：服务器已不响应。"), false, "连接已断开",
         "连接中断：服务器已不响应。\n历史输出已保留，正在自动重连…（Ctrl+Alt+C 立即重试，Ctrl+Shift+D "
         "停止重连）",
         true},
        {ChannelEndReason::remoteExit(), false, "会话已结束",
         "远程 shell 已退出。Ctrl+Alt+C 重新连接，Ctrl+Shift+W 关闭标签页。", false},
        {ChannelEndReason::closedByUser(), false, "已断开", std::nullopt, false},
        {ChannelEndReason::failed("连接被重置"), true, "已断开", std::nullopt, false},
        {ChannelEndReason::remoteExit(), true, "已断开", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.reason) + (c.userInitiated ? " user" : ""));
        const AR::ChannelEnd end = AR::channelEnded(c.reason, c.userInitiated);
        EXPECT_EQ(end.header, c.header);
        EXPECT_EQ(end.notice, c.notice);
        EXPECT_EQ(end.reconnects, c.reconnects);
    }
    // Every notice names the key the menu shows; the remote-exit notice used to name another.
    EXPECT_EQ(AR::reconnectKey(), AppKeyBindings::chords("reconnect").front().text());
    EXPECT_EQ(AR::closeKey(), AppKeyBindings::chords(AppKeyBindings::closeTabCommand).front().text());
    EXPECT_EQ(AR::droppedLogDetail("ops@db:2222", ChannelEndReason::failed("超时")), "ops@db:2222｜超时");
}

// The library's own words ("transport read") reached the notice, and its number and words the
// operation log; both now say it in words (the diagnostic log keeps the library's). The log's line
// also wrapped them in the reason's case name: failed("…").
TEST(AutoReconnect, ADroppedConnectionIsToldAndLoggedInWords) {
    const std::string raw = "读取 PTY 失败（-43）：transport read";
    EXPECT_EQ(AR::droppedReason(raw), "与服务器的连接意外断开");
    EXPECT_EQ(AR::droppedReason("读取 PTY 失败（-1）：保活失败：服务器已不响应"), "保活失败：服务器已不响应");
    EXPECT_EQ(AR::droppedReason("Connection reset by peer"), "与服务器的连接意外断开");
    EXPECT_EQ(AR::channelEnded(ChannelEndReason::failed(raw), false).notice->substr(0, 48),
              "连接中断：与服务器的连接意外断开");
    EXPECT_EQ(AR::droppedLogDetail("ops@db", ChannelEndReason::failed(raw)),
              "ops@db｜与服务器的连接意外断开");
    EXPECT_EQ(AR::droppedLogDetail("ops@db",
                                   ChannelEndReason::failed("读取 PTY 失败（-1）：保活失败：服务器已不响应")),
              "ops@db｜保活失败：服务器已不响应");
    EXPECT_EQ(AR::droppedLogDetail("ops@db", ChannelEndReason::remoteExit()), "ops@db");
}

// A shell the server ended at once (an account that may only transfer files) was taken for any
// remote exit, and every remote exit was logged as an unexpected drop.
TEST(AutoReconnect, AShellThatEndsAtOnceBeforeAnyInputMayLeaveTheConnectionToFiles) {
    const AR::Clock::time_point bound{std::chrono::seconds(1000)};
    struct Case {
        const char* name;
        ChannelEndReason reason;
        AR::Clock::duration after;
        std::optional<AR::Clock::duration> typedAfter;
        bool atOnce;
    };
    const std::vector<Case> cases{
        {"right away", ChannelEndReason::remoteExit(), 300ms, std::nullopt, true},
        {"at the limit", ChannelEndReason::remoteExit(), AR::atOnceLimit, std::nullopt, true},
        {"later", ChannelEndReason::remoteExit(), AR::atOnceLimit + 1ms, std::nullopt, false},
        {"typed into first (exit)", ChannelEndReason::remoteExit(), 2s, 1s, false},
        {"typed before this terminal", ChannelEndReason::remoteExit(), 2s, -5s, true},
        {"a failed channel", ChannelEndReason::failed("连接被重置"), 1s, std::nullopt, false},
        {"closed by the user", ChannelEndReason::closedByUser(), 1s, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto typed = c.typedAfter ? std::optional(bound + *c.typedAfter) : std::nullopt;
        EXPECT_EQ(AR::endedAtOnce(c.reason, bound, bound + c.after, typed), c.atOnce);
    }
    EXPECT_EQ(AR::endedLogMessage(ChannelEndReason::remoteExit()), "远程 shell 已退出");
    EXPECT_EQ(AR::endedLogMessage(ChannelEndReason::failed("超时")), "连接意外中断");
    EXPECT_EQ(AR::fileTransferOnlyHeader("ops@files"), "ops@files · 仅文件传输");
    EXPECT_EQ(AR::fileTransferOnlyLogDetail("ops@files"),
              "ops@files｜服务器只允许文件传输，连接保留给文件面板");
}

TEST(AutoReconnect, DelaysFollowThePolicyAndFitATimer) {
    const ReconnectPolicy standard = ReconnectPolicy::defaultPolicy();
    EXPECT_EQ(AR::delay(standard, 1), 2s);
    EXPECT_EQ(AR::delay(standard, 2), 4s);
    EXPECT_EQ(AR::delay(standard, 3), 8s);
    EXPECT_EQ(AR::delay(standard, 4), 8s);
    EXPECT_EQ(AR::delay(standard, 0), 0s);
    const ReconnectPolicy huge = ReconnectPolicy::fromEnvironment(
        {{"VELMORA_RECONNECT_MAX_DELAY", "1e300"}, {"VELMORA_RECONNECT_MAX_SHIFT", "900000000000"}});
    EXPECT_EQ(AR::delay(huge, 5000), AR::longestTimerWait);
    // A countdown that long neither overflows its deadline nor shows a negative count.
    AR::Countdown countdown(AR::Clock::time_point(1s), AR::delay(huge, 5000), "ops@db", "");
    EXPECT_EQ(countdown.tick(AR::Clock::time_point(1s)), "ops@db · 2147484 秒后重连");
}

TEST(AutoReconnect, TheCountdownChangesOncePerWholeSecondAndEndsAtItsDeadline) {
    const AR::Clock::time_point start(50s);
    const std::string label = AR::attemptLabel(1, 4);
    EXPECT_EQ(label, "（第 1/4 次）");
    AR::Countdown countdown(start, AR::delay(ReconnectPolicy::defaultPolicy(), 1), "ops@db", label);
    std::vector<std::string> shown;
    AR::Clock::time_point now = start;
    int ticks = 0;
    for (; !countdown.isDue(now) && ticks < 100; ++ticks, now += 100ms) {
        if (auto text = countdown.tick(now))
            shown.push_back(*text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"ops@db · 2 秒后重连（第 1/4 次）",
                                               "ops@db · 1 秒后重连（第 1/4 次）"}));
    EXPECT_EQ(ticks, 20);
    EXPECT_EQ(countdown.tick(now), std::nullopt);

    AR::Ticker ticker(start, "ops@db", label);
    EXPECT_EQ(ticker.tick(start), "正在重连 ops@db（第 1/4 次） · 已等待 0s");
    EXPECT_EQ(ticker.tick(start + 800ms), std::nullopt);
    EXPECT_EQ(ticker.tick(start + 1200ms), "正在重连 ops@db（第 1/4 次） · 已等待 1s");
}

TEST(AutoReconnect, AttemptAndGiveUpTexts) {
    EXPECT_EQ(AR::elapsedText(1234ms), "1.2s");
    EXPECT_EQ(AR::attemptFailedNotice(2, "连接超时", "8.0s", 8),
              "第 2 次重连失败：连接超时（本次尝试 8.0s，8 秒后重试）");
    EXPECT_EQ(AR::attemptFailedNotice(4, "连接超时", "8.0s", std::nullopt),
              "第 4 次重连失败：连接超时（本次尝试 8.0s）");
    EXPECT_EQ(AR::givenUpNotice(4),
              "自动重连 4 次未成功。网络恢复后按 Ctrl+Alt+C 重试，Ctrl+Shift+W 关闭标签页。");
    EXPECT_EQ(AR::reconnectedDivider("20:01:02", 1, 4, "0.4s"),
              "\r\n\x1b[2m──── 已重新连接 · 20:01:02（第 1/4 次 · 0.4s） ────\x1b[0m\r\n");
    EXPECT_EQ(AR::manualDivider("20:01:02"), "\r\n\x1b[2m──── 手动重连 · 20:01:02 ────\x1b[0m\r\n");
}

// A failed attempt's line named the tab ("h3a@127.0.0.1", or a bookmark's name) where every other
// connection line has "user@host:port".
TEST(AutoReconnect, ConnectionLogDetailsNameTheEndpointWithItsPort) {
    const std::string endpoint = "h3a@127.0.0.1:2434";
    const std::vector<std::pair<std::string, std::string>> cases{
        {AR::attemptLogDetail(1, 4, endpoint, std::nullopt, "0.4s"),
         "第 1/4 次｜h3a@127.0.0.1:2434｜耗时 0.4s"},
        {AR::attemptLogDetail(2, 4, endpoint, "连接被 127.0.0.1:2434 拒绝", "0.0s"),
         "第 2/4 次｜h3a@127.0.0.1:2434｜连接被 127.0.0.1:2434 拒绝｜耗时 0.0s"},
        {AR::droppedLogDetail(endpoint, ChannelEndReason::failed("超时")), "h3a@127.0.0.1:2434｜超时"},
        {AR::fileTransferOnlyLogDetail(endpoint),
         "h3a@127.0.0.1:2434｜服务器只允许文件传输，连接保留给文件面板"},
    };
    for (const auto& [detail, expected] : cases)
        EXPECT_EQ(detail, expected);
}
