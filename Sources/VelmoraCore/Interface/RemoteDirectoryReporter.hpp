#pragma once

// Installs the prompt hook that makes a remote bash or zsh report its working folder, once per
// bound channel: it waits for the shell's first output and then for a quiet moment, types the hook
// line, and counts a folder report arriving within the receipt wait as success; up to three
// attempts, each with its own function names. Its first line goes before any key the user typed
// (the tab holds them meanwhile, and it waits for them only a moment); a later attempt is written
// only while the user's line at the shell is empty. Keys typed while a line of its own runs wait
// for the shell's prompt (for the receipt wait at most): the remote terminal echoes what reaches
// it before then, and that echo would stay on the screen in front of the prompt. Display-free
// and single-threaded: its owner steps it on the GUI thread whenever the answered delay has
// passed, and it reads the tab and writes through the tab's ordered channel writer by way of its
// host.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

class RemoteDirectoryReporter final {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    static constexpr int attempts = 3;
    static constexpr int minimumColumns = 20;
    static constexpr Millis firstOutputWait{1500};
    static constexpr Millis firstOutputPoll{40};
    static constexpr Millis quietPeriod{260};
    static constexpr Millis quietWait{4000};
    static constexpr Millis quietPoll{60};
    /// How long keys typed in the quiet wait are held back at most for the first line.
    static constexpr Millis heldInputWait{1000};
    static constexpr Millis receiptWait{1200};
    static constexpr Millis receiptPoll{50};

    /// Shown when automatic reporting is not possible.
    static constexpr const char* unsupportedNotice =
        "该服务器无法自动上报终端目录（shell 不支持、提示符钩子被锁定或持续有输入），远端面板不会自动跟随；"
        "可在面板「更多」菜单点「同步终端当前目录」手动对齐。";

    /// What the reporter reads of its tab at each step.
    struct TabState {
        /// Still bound to the channel the reporter was made for.
        bool channelIsCurrent = true;
        /// The last output chunk since binding; none before the first.
        std::optional<Clock::time_point> lastOutputAt;
        std::optional<Clock::time_point> lastUserInputAt;
        /// When the first key that waits for the reporter's first line was typed.
        std::optional<Clock::time_point> heldInputSince;
        /// No key reached the shell since the user's line was last ended.
        bool userLineIsEmpty = true;
        int directoryReportCount = 0;
        /// Bracketed paste is on, and how often the shell switched it on (at each prompt).
        bool bracketedPaste = false;
        std::uint64_t bracketedPasteSwitchOns = 0;
        int columns = 80;
        int cursorColumn = 0;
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

    /// `shell`: the remote login shell's name, none when it was not detected.
    RemoteDirectoryReporter(std::optional<std::string> shell, std::string tabName, Host& host,
                            std::function<Clock::time_point()> now);

    /// Runs what is due; answers when to be stepped next, or nothing once finished.
    std::optional<Millis> step();
    [[nodiscard]] bool isFinished() const { return stage_ == Stage::finished; }
    [[nodiscard]] int attempt() const { return attempt_; }
    /// The first line is still to be written, or a line of its own runs: keys the user types wait.
    [[nodiscard]] bool holdsInput() const;

private:
    enum class Stage { start, firstOutput, quiet, receipt, prompt, finished };

    void finishUnsupported();
    void enterFirstOutputWait(Clock::time_point now);
    /// Writes the hook; false when the reporter finished instead.
    bool send(Clock::time_point now);
    /// An attempt ended without a receipt: the next one, or the notice after the last.
    /// False when the reporter finished.
    bool nextAttempt(Clock::time_point now);
    /// Ends the wait of the keys typed after the line once the shell is back at its prompt.
    void followPrompt(const TabState& tab, Clock::time_point now);

    const std::optional<std::string> shell_;
    const std::string tabName_;
    Host& host_;
    const std::function<Clock::time_point()> now_;
    Stage stage_ = Stage::start;
    int attempt_ = 1;
    Clock::time_point deadline_{};
    Clock::time_point quietSince_{};
    Clock::time_point sentAt_{};
    int countAtSend_ = 0;
    // Keys typed since the line was written wait for the prompt: with bracketed paste on at the
    // prompt the line was typed at, until the shell switches it on again; without, until the
    // receipt came and the output went quiet.
    bool keysWaitForPrompt_ = false;
    bool promptSwitchesBracketedPaste_ = false;
    std::uint64_t switchOnsAtSend_ = 0;
};

}  // namespace velmora
