/*
 * Runs the hook installation as a stage machine that step() advances: start, first output, prompt,
 * receipt, finished. Each stage answers a delay until the next step, or nothing once the work has
 * ended. A failed attempt goes from the prompt or receipt stage back to the prompt stage through
 * nextAttempt(), until the attempts run out. Success is judged by comparing the tab's report count
 * with the one saved in reportsAtSend_ when the line was sent.
 */
#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"

#include <algorithm>

#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

// Serves the diagnostic line only. Counting stops where nextScalar fails, so the result can fall
// short of the whole text.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t offset = 0;
    while (offset < text.size() && Utf8::nextScalar(text, offset))
        ++count;
    return count;
}

}  // namespace

// prompt_ is built from host_ and now_, so both must stay declared before it in the class: members
// are initialised in declaration order. The now parameter has already been moved from by then,
// which is why the member is called.
RemoteDirectoryReporter::RemoteDirectoryReporter(std::optional<std::string> shell, std::string tabName,
                                                 Host& host, std::function<Clock::time_point()> now)
    : shell_(std::move(shell)),
      tabName_(std::move(tabName)),
      host_(host),
      now_(std::move(now)),
      prompt_(host_.tabState().shell, now_()) {}

void RemoteDirectoryReporter::finishUnsupported() {
    host_.showNotice(unsupportedNotice);
    stage_ = Stage::finished;
}

void RemoteDirectoryReporter::finishInstalled(int attempt) {
    host_.diag("目录上报钩子生效：attempt=" + std::to_string(attempt) + " [" + tabName_ + "]");
    installed_ = true;
    stage_ = Stage::finished;
}

// Clearing promptSeenAt_ makes the new attempt look for a prompt itself; a leftover time would let
// stepPrompt skip that search and measure its deadline from the earlier prompt.
void RemoteDirectoryReporter::enterPromptWait(Clock::time_point now) {
    stage_ = Stage::prompt;
    deadline_ = now + quietWait;
    promptSeenAt_.reset();
}

// Needs shell_ to be set, which the start stage ensures by finishing when it is empty. Whenever
// this returns false, the stage is already finished.
bool RemoteDirectoryReporter::send(const TabState& tab, Clock::time_point now) {
    if (!tab.channelIsCurrent) {
        stage_ = Stage::finished;
        return false;
    }
    // Very narrow or unset widths are raised to the minimum: 0 or 12 columns become 20, while 80
    // stays 80.
    const int columns = std::max(tab.columns, minimumColumns);
    const int cursorColumn = tab.shell.cursorColumn;
    const auto payload =
        TerminalDirectoryReport::combinedShellHookPayload(*shell_, columns, cursorColumn, attempt_);
    if (!payload) {
        host_.diag("目录上报钩子载荷生成失败：shell=" + *shell_ + " attempt=" + std::to_string(attempt_));
        finishUnsupported();
        return false;
    }
    host_.diag("installDirectoryHook attempt=" + std::to_string(attempt_) + " shell=" + *shell_ +
               " cols=" + std::to_string(columns) + " prompt=" + std::to_string(cursorColumn) +
               " chars=" + std::to_string(characterCount(*payload)));
    // Baseline for both later checks: if 4 reports were counted here, a count of 5 means a hook
    // has answered.
    reportsAtSend_ = tab.shell.reports;
    host_.write(*payload);
    prompt_.sent(ShellPrompt::Sender::program, tab.shell, now);
    stage_ = Stage::receipt;
    deadline_ = now + receiptWait;
    return true;
}

// attempt_ starts at 1, so failures of attempts 1 and 2 move on to 2 and 3, and a failure of
// attempt 3 shows the notice and finishes.
bool RemoteDirectoryReporter::nextAttempt(Clock::time_point now) {
    if (attempt_ >= attempts) {
        host_.diag("目录上报钩子尝试耗尽：shell=" + *shell_ + " [" + tabName_ + "]");
        finishUnsupported();
        return false;
    }
    ++attempt_;
    enterPromptWait(now);
    return true;
}

std::optional<RemoteDirectoryReporter::Millis> RemoteDirectoryReporter::stepPrompt(const TabState& tab,
                                                                                   Clock::time_point now) {
    if (!tab.channelIsCurrent) {
        stage_ = Stage::finished;
        return std::nullopt;
    }
    // The line of an earlier attempt answered late.
    if (reportsAtSend_ && tab.shell.reports != *reportsAtSend_) {
        // nextAttempt() has already raised attempt_, so a line sent in attempt 1 and answered
        // while attempt 2 waits is logged as 1.
        finishInstalled(attempt_ - 1);
        return std::nullopt;
    }
    // A visible prompt wins over the give-up rule below, and the same step then goes on to the
    // drawing check. The first attempt keeps waiting up to its deadline even with keys held; only
    // later ones give up early.
    if (!promptSeenAt_) {
        if (prompt_.atMainPrompt(tab.shell, now, false)) {
            promptSeenAt_ = now;
        } else if (attempt_ > 1 && tab.heldInputSince && now >= *tab.heldInputSince + heldInputWait) {
            // The user's keys wait for this attempt, and its prompt is not in sight.
            host_.diag("目录上报钩子未写入：用户已在输入，不再重试，attempt=" + std::to_string(attempt_) +
                       " [" + tabName_ + "]");
            finishUnsupported();
            return std::nullopt;
        } else if (now < deadline_) {
            return quietPoll;
        } else {
            // Typed before the prompt, the line would land in a start-up file still running and
            // stay on the screen as the remote terminal echoes it.
            host_.diag("目录上报钩子未写入：未等到 shell 的提示符，attempt=" + std::to_string(attempt_) +
                       " [" + tabName_ + "]");
            return nextAttempt(now) ? std::optional(quietPoll) : std::nullopt;
        }
    }
    // At the prompt: let it finish drawing, for the quiet wait at most, and only a moment while
    // keys wait for the line.
    Clock::time_point deadline = *promptSeenAt_ + quietWait;
    // Counted from the later of the two times, capped by the quiet wait. With the prompt seen at 0
    // ms, keys held since before it give 1000 ms, keys from 2000 ms give 3000 ms, and keys from
    // 3500 ms still give 4000 ms.
    if (tab.heldInputSince)
        deadline = std::min(deadline, std::max(*tab.heldInputSince, *promptSeenAt_) + heldInputWait);
    const bool quiet = !tab.shell.lastOutputAt || now - *tab.shell.lastOutputAt >= ShellPrompt::quietPeriod;
    // Once the deadline has passed the line is sent even if output is still coming.
    if (now < deadline && !quiet)
        return quietPoll;
    if (!send(tab, now))
        return std::nullopt;
    return receiptPoll;
}

std::optional<RemoteDirectoryReporter::Millis> RemoteDirectoryReporter::stepReceipt(const TabState& tab,
                                                                                    Clock::time_point now) {
    // reportsAtSend_ holds a value here, since only send() enters the receipt stage.
    if (tab.shell.reports != *reportsAtSend_) {
        finishInstalled(attempt_);
        return std::nullopt;
    }
    // Back at its prompt without a report, the shell refused every hook of this attempt.
    const bool promptBack =
        prompt_.usesBracketedPaste(tab.shell) && prompt_.atMainPrompt(tab.shell, now, false);
    // A returned prompt ends the wait before the deadline. Without bracketed paste promptBack
    // stays false, so such a shell gets the full receipt wait.
    if (!promptBack && now < deadline_)
        return receiptPoll;
    if (!promptBack && tab.heldInputSince) {
        // Where the shell stands is unknown, and keys have waited for it long enough: they go, and
        // no line of ours follows them.
        host_.diag("目录上报钩子无回执且用户已在输入，不再重试：attempt=" + std::to_string(attempt_) + " [" +
                   tabName_ + "]");
        finishUnsupported();
        return std::nullopt;
    }
    // With the prompt back, held keys do not stop the retry here; stepPrompt weighs them against
    // its own limits.
    host_.diag("目录上报钩子无回执：attempt=" + std::to_string(attempt_) + " [" + tabName_ + "]");
    return nextAttempt(now) ? std::optional(quietPoll) : std::nullopt;
}

std::optional<RemoteDirectoryReporter::Millis> RemoteDirectoryReporter::step() {
    // Bounded: each pass either answers a delay, finishes, or moves to a later stage.
    for (int pass = 0; pass < 8; ++pass) {
        const Clock::time_point now = now_();
        switch (stage_) {
            case Stage::start:
                if (!shell_ || !TerminalDirectoryReport::supportsAutoReporting(*shell_)) {
                    host_.diag(
                        !shell_
                            ? "installDirectoryHook 跳过：loginShell 未知（detectLoginShell 未取到 $SHELL）"
                            : "installDirectoryHook 跳过：shell=" + *shell_ +
                                  " 不支持自动上报（只支持 bash / zsh）");
                    finishUnsupported();
                    return std::nullopt;
                }
                stage_ = Stage::firstOutput;
                deadline_ = now + firstOutputWait;
                continue;
            case Stage::firstOutput:
                // A shell that stays silent is not waited for beyond the deadline; the prompt
                // stage then takes over with its own.
                if (!host_.tabState().shell.lastOutputAt && now < deadline_)
                    return firstOutputPoll;
                enterPromptWait(now);
                continue;
            case Stage::prompt:
                return stepPrompt(host_.tabState(), now);
            case Stage::receipt:
                return stepReceipt(host_.tabState(), now);
            case Stage::finished:
                return std::nullopt;
        }
    }
    return receiptPoll;
}

}  // namespace velmora
