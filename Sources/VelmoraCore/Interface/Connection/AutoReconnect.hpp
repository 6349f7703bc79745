#pragma once

// What a remote tab shows and waits when its channel ends: the header and notice for each end
// reason, the countdown before each automatic attempt (delays from the reconnect policy, capped at
// what a GUI timer takes), the attempt and ticker texts, the dividers written into the terminal and
// the operation-log details. Key names are the effective Linux bindings. Pure; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/SSH/ReconnectPolicy.hpp"
#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora::AutoReconnect {

using Clock = std::chrono::steady_clock;

/// The longest wait a GUI timer takes (a signed 32-bit count of milliseconds).
inline constexpr std::chrono::milliseconds longestTimerWait{2147483647};

/// The wait before automatic attempt `attempt`, capped at `longestTimerWait`.
[[nodiscard]] std::chrono::milliseconds delay(const ReconnectPolicy& policy, std::int64_t attempt);

/// "（第 n/max 次）".
[[nodiscard]] std::string attemptLabel(std::int64_t attempt, std::int64_t maxAttempts);
/// "%.1fs".
[[nodiscard]] std::string elapsedText(Clock::duration elapsed);

/// The key that reconnects at once, the one that stops reconnecting, the one that closes a tab.
[[nodiscard]] std::string reconnectKey();
[[nodiscard]] std::string stopKey();
[[nodiscard]] std::string closeKey();

/// What a remote tab shows when its channel ended, and whether it reconnects by itself.
struct ChannelEnd {
    std::string header;
    std::optional<std::string> notice;
    bool reconnects = false;
};
/// The reason a dropped connection's notice and log line give: the Chinese part of the channel's
/// message, or a plain sentence when only the library's words and number are there (the
/// diagnostic log keeps them all).
[[nodiscard]] std::string droppedReason(std::string_view message);
[[nodiscard]] ChannelEnd channelEnded(const ChannelEndReason& reason, bool userInitiated);

/// The operation-log detail of an unexpected end: "endpoint｜reason" for a failure, its message in
/// the words of `droppedReason`; the endpoint alone otherwise (the log's message says the rest).
[[nodiscard]] std::string droppedLogDetail(const std::string& endpoint, const ChannelEndReason& reason);
/// The operation-log detail of automatic attempt `attempt`: "第 n/max 次｜endpoint｜耗时 e", with
/// "｜" and the failure's title before the time when it failed. The endpoint is the same
/// "user@host:port" as every other connection line, not the tab's name.
[[nodiscard]] std::string attemptLogDetail(std::int64_t attempt, std::int64_t maxAttempts,
                                           const std::string& endpoint,
                                           const std::optional<std::string>& failure,
                                           const std::string& elapsed);
/// The operation-log message of an end the user did not ask for: a shell that exited is no
/// dropped connection.
[[nodiscard]] std::string endedLogMessage(const ChannelEndReason& reason);

/// A remote shell that exits this soon after its terminal was bound, before anything was typed
/// into it, ended at once: the server may allow file transfer only (an SFTP-only account), and the
/// connection may still serve the file panel.
inline constexpr std::chrono::seconds atOnceLimit{10};
[[nodiscard]] bool endedAtOnce(const ChannelEndReason& reason, Clock::time_point boundAt,
                               Clock::time_point endedAt, std::optional<Clock::time_point> lastTypedAt);
/// The header while the connection is asked whether it still transfers files.
[[nodiscard]] std::string fileTransferCheckHeader();
/// What a tab shows and logs when its connection stays for the file panel alone.
[[nodiscard]] std::string fileTransferOnlyHeader(const std::string& endpoint);
/// Written into the terminal, below what the server said.
[[nodiscard]] std::string fileTransferOnlyDivider();
[[nodiscard]] std::string fileTransferOnlyLogDetail(const std::string& endpoint);

[[nodiscard]] std::string noDraftNotice();
[[nodiscard]] std::string givenUpNotice(std::int64_t maxAttempts);
/// The notice after a failed attempt; `nextDelay` is the wait before the next one, none after the last.
[[nodiscard]] std::string attemptFailedNotice(std::int64_t attempt, const std::string& title,
                                              const std::string& elapsed,
                                              std::optional<std::int64_t> nextDelay);

/// "endpoint · s 秒后重连（第 n/max 次）".
[[nodiscard]] std::string countdownText(const std::string& endpoint, std::int64_t seconds,
                                        const std::string& label);
/// "正在重连 endpoint（第 n/max 次） · 已等待 es".
[[nodiscard]] std::string tickerText(const std::string& endpoint, const std::string& label,
                                     std::int64_t seconds);

/// The dim lines written into the terminal around a reconnection; `time` is the local time.
[[nodiscard]] std::string reconnectedDivider(const std::string& time, std::int64_t attempt,
                                             std::int64_t maxAttempts, const std::string& elapsed);
[[nodiscard]] std::string manualDivider(const std::string& time);

/// Counts down to one automatic attempt; the header changes once per whole second.
class Countdown final {
public:
    Countdown(Clock::time_point now, std::chrono::milliseconds delay, std::string endpoint,
              std::string label);
    /// The header text when the whole seconds left changed since the last call (always the first
    /// time); nothing otherwise, and nothing once the deadline has passed.
    [[nodiscard]] std::optional<std::string> tick(Clock::time_point now);
    [[nodiscard]] bool isDue(Clock::time_point now) const { return now >= deadline_; }

private:
    const Clock::time_point deadline_;
    const std::string endpoint_;
    const std::string label_;
    std::optional<std::int64_t> shown_;
};

/// The waiting ticker of one attempt.
class Ticker final {
public:
    Ticker(Clock::time_point started, std::string endpoint, std::string label);
    /// The header text when the whole seconds waited changed (always the first time).
    [[nodiscard]] std::optional<std::string> tick(Clock::time_point now);
    [[nodiscard]] Clock::time_point started() const { return started_; }

private:
    const Clock::time_point started_;
    const std::string endpoint_;
    const std::string label_;
    std::optional<std::int64_t> shown_;
};

}  // namespace velmora::AutoReconnect
