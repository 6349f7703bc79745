/*
 * Supplies the timing rules and the wording for a terminal session that ends and is reconnected.
 * channelEnded turns the end reason into what the tab shows, delay turns the policy into a bounded
 * timer wait, and the remaining builders compose notices, dividers and log lines. Countdown and
 * Ticker are the stateful part: the caller keeps calling tick, and gets a string only when the
 * displayed second changes. Nothing here reads the clock or starts a timer; times come in as
 * arguments.
 */
#include "VelmoraCore/Interface/Connection/AutoReconnect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora::AutoReconnect {

namespace {

// Rounds up, so 1 ms left still reads as 1 second and 2001 ms as 3. Any part below a millisecond
// is dropped first.
std::int64_t wholeSecondsUp(Clock::duration remaining) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    return (millis + 999) / 1000;
}

// Whether the text holds a CJK character (U+3000 to U+9FFF, three-byte UTF-8 with these leads).
bool hasChineseText(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Where char is signed, a lead byte such as 0xE4 would be negative and miss the range.
        // Continuation bytes end at 0xBF, so they cannot match by accident.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xE3 && byte <= 0xE9;
    });
}

// The text as a sentence of its own: with a full stop unless it ends in one already.
std::string sentence(std::string text) {
    for (const std::string_view end : {"。", "！", "？", ".", "!", "?"}) {
        if (text.ends_with(end))
            return text;
    }
    return text + "。";
}

}  // namespace

// Without the marker the whole message is tested. "读取 PTY 失败（-43）：transport read" leaves
// "transport read", which has no Chinese text and so gives the general sentence. The result is
// never empty.
std::string droppedReason(std::string_view message) {
    // "context 失败（code）：detail": our own detail is already in words a user reads.
    constexpr std::string_view codeEnd = "）：";
    const std::size_t at = message.find(codeEnd);
    const std::string_view detail =
        at == std::string_view::npos ? message : message.substr(at + codeEnd.size());
    if (!detail.empty() && hasChineseText(detail))
        return std::string(detail);
    return "与服务器的连接意外断开";
}

std::chrono::milliseconds delay(const ReconnectPolicy& policy, std::int64_t attempt) {
    const double millis = policy.delay(attempt).count() * 1000.0;
    // The negated comparison also sends NaN to zero, along with zero and negative delays.
    if (!(millis > 0))
        return std::chrono::milliseconds(0);
    // The cap must come before llround, whose result is unspecified for a value too large for its
    // type. Below the cap, 1.5 seconds becomes 1500 ms.
    if (millis >= static_cast<double>(longestTimerWait.count()))
        return longestTimerWait;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(millis)));
}

std::string attemptLabel(std::int64_t attempt, std::int64_t maxAttempts) {
    return "（第 " + std::to_string(attempt) + "/" + std::to_string(maxAttempts) + " 次）";
}

// Keeps one decimal, so 3240 ms reads "3.2s".
std::string elapsedText(Clock::duration elapsed) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1fs", std::chrono::duration<double>(elapsed).count());
    return text;
}

// The keys the menus show, which work wherever the focus is: a notice naming another chord for
// the same command reads as a different key.
std::string reconnectKey() {
    return AppKeyBindings::hint("reconnect");
}

std::string stopKey() {
    return AppKeyBindings::hint("disconnectSession");
}

std::string closeKey() {
    return AppKeyBindings::hint(AppKeyBindings::closeTabCommand);
}

ChannelEnd channelEnded(const ChannelEndReason& reason, bool userInitiated) {
    // Checked before the reason, so a failure reported while the user is disconnecting raises no
    // notice and does not set the last flag. That flag is true only for failed, in step with the
    // notice that says reconnecting is under way.
    if (userInitiated)
        return {"已断开", std::nullopt, false};
    switch (reason.kind()) {
        case ChannelEndReason::Kind::remoteExit:
            return {"会话已结束",
                    "远程 shell 已退出。" + reconnectKey() + " 重新连接，" + closeKey() + " 关闭标签页。",
                    false};
        case ChannelEndReason::Kind::failed:
            return {"连接已断开",
                    "连接中断：" + sentence(droppedReason(reason.message())) +
                        "\n历史输出已保留，正在自动重连…（" + reconnectKey() + " 立即重试，" + stopKey() +
                        " 停止重连）",
                    true};
        case ChannelEndReason::Kind::closedByUser:
            break;
    }
    return {"已断开", std::nullopt, false};
}

std::string droppedLogDetail(const std::string& endpoint, const ChannelEndReason& reason) {
    // "读取 PTY 失败（-43）：transport read" told a user nothing, and neither did the case names
    // around it (failed("…"), remoteExit): the line says what happened in words, once.
    if (reason.kind() == ChannelEndReason::Kind::failed)
        return endpoint + "｜" + droppedReason(reason.message());
    return endpoint;
}

std::string attemptLogDetail(std::int64_t attempt, std::int64_t maxAttempts, const std::string& endpoint,
                             const std::optional<std::string>& failure, const std::string& elapsed) {
    std::string detail =
        "第 " + std::to_string(attempt) + "/" + std::to_string(maxAttempts) + " 次｜" + endpoint;
    // The failure brings its own separator, so without one the line has no empty field: "第 2/5
    // 次｜host｜耗时 1.3s".
    if (failure)
        detail += "｜" + *failure;
    return detail + "｜耗时 " + elapsed;
}

std::string endedLogMessage(const ChannelEndReason& reason) {
    return reason.kind() == ChannelEndReason::Kind::remoteExit ? "远程 shell 已退出" : "连接意外中断";
}

bool endedAtOnce(const ChannelEndReason& reason, Clock::time_point boundAt, Clock::time_point endedAt,
                 std::optional<Clock::time_point> lastTypedAt) {
    // An end earlier than the binding is refused here, since its negative duration would pass the
    // limit test below.
    if (reason.kind() != ChannelEndReason::Kind::remoteExit || endedAt < boundAt)
        return false;
    // Typing since the binding shows that the shell was in use, so its exit does not count as
    // immediate. Typing from before the binding is ignored.
    if (lastTypedAt && *lastTypedAt >= boundAt)
        return false;
    return endedAt - boundAt <= atOnceLimit;
}

std::string fileTransferCheckHeader() {
    return "远程 shell 已退出，正在确认能否传输文件…";
}

std::string fileTransferOnlyHeader(const std::string& endpoint) {
    return endpoint + " · 仅文件传输";
}

// The escape codes switch to faint text and back, so later output keeps its own look. The "\r\n"
// on both sides gives the divider a row of its own, starting at the left edge.
std::string fileTransferOnlyDivider() {
    // Short enough for a narrow terminal: the header says the rest.
    return "\r\n\x1b[2m──── 该服务器只允许文件传输（SFTP），不提供 shell ────\x1b[0m\r\n";
}

std::string fileTransferOnlyLogDetail(const std::string& endpoint) {
    return endpoint + "｜服务器只允许文件传输，连接保留给文件面板";
}

std::string noDraftNotice() {
    return "该标签没有可复用的连接参数，请按 " + reconnectKey() + " 手动重连。";
}

std::string givenUpNotice(std::int64_t maxAttempts) {
    return "自动重连 " + std::to_string(maxAttempts) + " 次未成功。网络恢复后按 " + reconnectKey() +
           " 重试，" + closeKey() + " 关闭标签页。";
}

// The bracket opened before the elapsed time is closed on both paths; without nextDelay the text
// promises no further try.
std::string attemptFailedNotice(std::int64_t attempt, const std::string& title, const std::string& elapsed,
                                std::optional<std::int64_t> nextDelay) {
    std::string text = "第 " + std::to_string(attempt) + " 次重连失败：" + title + "（本次尝试 " + elapsed;
    if (nextDelay)
        text += "，" + std::to_string(*nextDelay) + " 秒后重试";
    return text + "）";
}

// The label follows with no space because one from attemptLabel has its own full-width brackets:
// "5 秒后重连（第 2/5 次）".
std::string countdownText(const std::string& endpoint, std::int64_t seconds, const std::string& label) {
    return endpoint + " · " + std::to_string(seconds) + " 秒后重连" + label;
}

std::string tickerText(const std::string& endpoint, const std::string& label, std::int64_t seconds) {
    return "正在重连 " + endpoint + label + " · 已等待 " + std::to_string(seconds) + "s";
}

std::string reconnectedDivider(const std::string& time, std::int64_t attempt, std::int64_t maxAttempts,
                               const std::string& elapsed) {
    return "\r\n\x1b[2m──── 已重新连接 · " + time + "（第 " + std::to_string(attempt) + "/" +
           std::to_string(maxAttempts) + " 次 · " + elapsed + "） ────\x1b[0m\r\n";
}

std::string manualDivider(const std::string& time) {
    return "\r\n\x1b[2m──── 手动重连 · " + time + " ────\x1b[0m\r\n";
}

// The deadline is fixed once, so late or uneven ticks cannot stretch the wait.
Countdown::Countdown(Clock::time_point now, std::chrono::milliseconds delay, std::string endpoint,
                     std::string label)
    : deadline_(now + delay), endpoint_(std::move(endpoint)), label_(std::move(label)) {}

// An empty result means either that the deadline has come or that the second is already shown, so
// the caller needs isDue to tell them apart. With a 3000 ms delay and 3 on display, a tick at 400
// ms gives nothing and one at 1100 ms gives 2.
std::optional<std::string> Countdown::tick(Clock::time_point now) {
    if (isDue(now))
        return std::nullopt;
    const std::int64_t seconds = wholeSecondsUp(deadline_ - now);
    if (shown_ == seconds)
        return std::nullopt;
    shown_ = seconds;
    return countdownText(endpoint_, seconds, label_);
}

Ticker::Ticker(Clock::time_point started, std::string endpoint, std::string label)
    : started_(started), endpoint_(std::move(endpoint)), label_(std::move(label)) {}

std::optional<std::string> Ticker::tick(Clock::time_point now) {
    // Rounds down, unlike the countdown: at 1999 ms the text still says 1s, so it never claims
    // more waiting than has passed.
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    if (shown_ == seconds)
        return std::nullopt;
    shown_ = seconds;
    return tickerText(endpoint_, label_, seconds);
}

}  // namespace velmora::AutoReconnect
