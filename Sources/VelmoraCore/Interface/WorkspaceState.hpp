#pragma once

// What a terminal tab is and where its connection stands, and the rules for the notices it shows
// in its header instead of writing them into the terminal. Pure; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

enum class WorkspaceKind { local, remote };

enum class WorkspacePhase { connecting, connected, disconnected, failed };

/// The case name, as diagnostic lines write it.
[[nodiscard]] std::string_view toString(WorkspacePhase phase);

namespace WorkspaceNotices {

inline constexpr std::string_view localStarting = "正在启动…";
inline constexpr std::string_view remoteConnecting = "正在连接…";
inline constexpr std::string_view localEndpointPrefix = "本地 · ";
inline constexpr std::string_view localStartFailedEndpoint = "本地终端启动失败";
inline constexpr std::string_view localStartFailed = "本地终端启动失败：无法创建伪终端。";

/// The text a notice shows: every "\r\n" becomes "\n"; lone line feeds stay.
[[nodiscard]] std::string normalised(std::string_view text);

/// Whether a notice is shown as an error: it names a failure or an error.
[[nodiscard]] bool isError(std::string_view text);

}  // namespace WorkspaceNotices

/// The header subtitle of a terminal pane: the endpoint text, or for a while a notice instead.
/// A notice stays its full time whatever the tab sets meanwhile: an endpoint set during it is
/// what comes back when it ends. Progress (a countdown, an attempt under way) is never hidden: it
/// shows at once, with a notice showing after it. A failure outlasts its time, but not the state
/// it describes: it stays until a newer notice, the next attempt or success (`endFailure`), or
/// the user dismisses it.
class TerminalHeaderSubtitle final {
public:
    enum class Tone { tertiary, danger };

    /// How long a notice that is no failure stays.
    static constexpr std::chrono::milliseconds noticeDuration{2000};
    /// Between progress and the notice shown after it.
    static constexpr std::string_view progressSeparator = " · ";

    explicit TerminalHeaderSubtitle(std::string initialText) : endpoint_(std::move(initialText)) {}

    /// What the subtitle shows now.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] Tone tone() const { return notice_ && isError_ ? Tone::danger : Tone::tertiary; }
    [[nodiscard]] bool isNoticeShowing() const { return notice_.has_value(); }
    /// A failure is showing: it waits for a newer notice, the state after it, or the user.
    [[nodiscard]] bool isFailureShowing() const { return notice_ && isError_; }
    /// Whether the notice showing is the one `showNotice(text, …)` showed.
    [[nodiscard]] bool isShowingNotice(std::string_view text) const;
    /// The endpoint text that comes back when the notice showing ends; none without a notice.
    [[nodiscard]] std::optional<std::string> originalSubtitle() const;

    /// The endpoint text: shown now, or when the notice showing ends.
    void setEndpoint(std::string text);
    /// An endpoint text that says something is under way: shown at once, ahead of a notice.
    void setProgress(std::string text);
    /// Shows a notice on one line (line feeds become spaces).
    void showNotice(std::string_view text, bool isError);
    /// The notice's time ran out: it ends, unless it is a failure.
    void noticeTimeElapsed();
    /// The state a failure described is over (a new attempt began, or a connection succeeded):
    /// the failure ends. Any other notice keeps its time.
    void endFailure();
    /// Ends any notice, a failure too (the user dismissed it): the endpoint text comes back, in
    /// the tertiary tone.
    void clearNotice();

private:
    std::string endpoint_;
    bool endpointIsProgress_ = false;
    std::optional<std::string> notice_;
    bool isError_ = false;
};

}  // namespace velmora
