#pragma once

// What a terminal tab is and where its connection stands, and the rules for the notices it shows
// in its header instead of writing them into the terminal. Pure; any thread.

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
/// A chain of notices restores the text from before the first; an endpoint set during a notice
/// shows at once and is what comes back when the notice ends.
class TerminalHeaderSubtitle final {
public:
    enum class Tone { tertiary, danger };

    explicit TerminalHeaderSubtitle(std::string initialText) : text_(std::move(initialText)) {}

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] Tone tone() const { return tone_; }
    [[nodiscard]] bool isNoticeShowing() const { return noticeShowing_; }
    [[nodiscard]] const std::optional<std::string>& originalSubtitle() const { return original_; }

    /// Shows the endpoint text; during a notice it keeps the notice's tone until the notice ends.
    void setEndpoint(std::string text);
    /// Shows a notice on one line (line feeds become spaces).
    void showNotice(std::string_view text, bool isError);
    /// Ends the notice: the remembered text comes back, in the tertiary tone.
    void clearNotice();

private:
    std::string text_;
    Tone tone_ = Tone::tertiary;
    bool noticeShowing_ = false;
    std::optional<std::string> original_;
};

}  // namespace velmora
