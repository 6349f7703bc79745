#pragma once

// Installs the prompt hook that makes a remote bash or zsh report its working folder, once per
// bound channel: it waits for the shell's first output, then for the shell to wait at its main
// prompt (`ShellPrompt`: bracketed paste switched on, or, for a shell without it, a prompt's line
// gone quiet), types the hook line there once the prompt is drawn, and counts a folder report as
// success; up to three attempts, each with its own function names. A start-up file that is slow
// to finish never gets the line typed into it, where the remote terminal would echo it onto the
// screen for good; an attempt whose prompt never comes is not typed at all. Keys the user types
// wait while it waits for a prompt (`holdsInput`; its owner holds them while a line runs), so
// every attempt goes into an empty line; once keys have waited a moment past a failed attempt it
// gives up and lets them go rather than hold them any longer. Display-free and
// single-threaded: its owner steps it on the GUI thread whenever the answered delay has passed,
// and it reads the tab and writes through the tab's ordered channel writer by way of its host.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "VelmoraCore/Interface/ShellPrompt.hpp"

namespace velmora {

class RemoteDirectoryReporter final {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    static constexpr int attempts = 3;
    static constexpr int minimumColumns = 20;
    static constexpr Millis firstOutputWait{1500};
    static constexpr Millis firstOutputPoll{40};
    /// How long an attempt waits for the shell's prompt; then for its output to pause.
    static constexpr Millis quietWait{4000};
    static constexpr Millis quietPoll{60};
    /// How long keys waiting for a line keep output that never pauses from delaying it, and a later
    /// attempt from waiting for its prompt.
    static constexpr Millis heldInputWait{1000};
    static constexpr Millis receiptWait = ShellPrompt::answerWait;
    static constexpr Millis receiptPoll{50};

    /// Shown when automatic reporting is not possible.
    static constexpr const char* unsupportedNotice =
        "该服务器无法自动上报终端目录（shell 不支持、提示符钩子被锁定或持续有输入），远端面板不会自动跟随；"
        "可在面板「更多」菜单点「同步终端当前目录」手动对齐。";

    /// What the reporter reads of its tab at each step.
    struct TabState {
        /// Still bound to the channel the reporter was made for.
        bool channelIsCurrent = true;
        /// What the terminal has shown; no output yet while `lastOutputAt` is empty.
        ShellPrompt::Signals shell;
        /// When the first key that waits was typed.
        std::optional<Clock::time_point> heldInputSince;
        int columns = 80;
    };

    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual TabState tabState() = 0;
        /// Queues the bytes on the channel's ordered writer.
        virtual void write(const std::string& payload) = 0;
        virtual void showNotice(const std::string& text) = 0;
        virtual void diag(const std::string& line) = 0;
    };

    /// `shell`: the remote login shell's name, none when it was not detected. Made as its channel
    /// is bound: what the tab shows then is where the shell's signs are counted from.
    RemoteDirectoryReporter(std::optional<std::string> shell, std::string tabName, Host& host,
                            std::function<Clock::time_point()> now);

    /// Runs what is due; answers when to be stepped next, or nothing once finished.
    std::optional<Millis> step();
    [[nodiscard]] bool isFinished() const { return stage_ == Stage::finished; }
    /// It finished with a report: the hook reports at every prompt from now on.
    [[nodiscard]] bool isInstalled() const { return installed_; }
    [[nodiscard]] int attempt() const { return attempt_; }
    /// While it waits to type a line, keys the user types wait: the line goes into an empty line.
    [[nodiscard]] bool holdsInput() const {
        return stage_ == Stage::start || stage_ == Stage::firstOutput || stage_ == Stage::prompt;
    }

private:
    enum class Stage { start, firstOutput, prompt, receipt, finished };

    void finishUnsupported();
    void finishInstalled(int attempt);
    void enterPromptWait(Clock::time_point now);
    /// Waits for the prompt, then for the output to pause, then writes; nothing once finished.
    std::optional<Millis> stepPrompt(const TabState& tab, Clock::time_point now);
    std::optional<Millis> stepReceipt(const TabState& tab, Clock::time_point now);
    /// Writes the hook; false when the reporter finished instead.
    bool send(const TabState& tab, Clock::time_point now);
    /// An attempt ended without a receipt or was never written: the next one, or the notice after
    /// the last. False when the reporter finished.
    bool nextAttempt(Clock::time_point now);

    const std::optional<std::string> shell_;
    const std::string tabName_;
    Host& host_;
    const std::function<Clock::time_point()> now_;
    Stage stage_ = Stage::start;
    int attempt_ = 1;
    bool installed_ = false;
    Clock::time_point deadline_{};
    // Since the bind, then since its last line: where the shell stands.
    ShellPrompt prompt_;
    std::optional<Clock::time_point> promptSeenAt_;
    /// Reports counted when its last line went; none before the first.
    std::optional<int> reportsAtSend_;
};

}  // namespace velmora
