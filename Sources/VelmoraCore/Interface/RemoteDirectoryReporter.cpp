#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"

#include <algorithm>

#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t offset = 0;
    while (offset < text.size() && Utf8::nextScalar(text, offset))
        ++count;
    return count;
}

}  // namespace

RemoteDirectoryReporter::RemoteDirectoryReporter(std::optional<std::string> shell, std::string tabName,
                                                 Host& host, std::function<Clock::time_point()> now)
    : shell_(std::move(shell)), tabName_(std::move(tabName)), host_(host), now_(std::move(now)) {}

void RemoteDirectoryReporter::finishUnsupported() {
    host_.showNotice(unsupportedNotice);
    stage_ = Stage::finished;
}

void RemoteDirectoryReporter::enterFirstOutputWait(Clock::time_point now) {
    stage_ = Stage::firstOutput;
    deadline_ = now + firstOutputWait;
}

bool RemoteDirectoryReporter::send(Clock::time_point now) {
    const TabState tab = host_.tabState();
    if (!tab.channelIsCurrent) {
        stage_ = Stage::finished;
        return false;
    }
    const int columns = std::max(tab.columns, minimumColumns);
    const auto payload =
        TerminalDirectoryReport::combinedShellHookPayload(*shell_, columns, tab.cursorColumn, attempt_);
    if (!payload) {
        host_.diag("目录上报钩子载荷生成失败：shell=" + *shell_ + " attempt=" + std::to_string(attempt_));
        finishUnsupported();
        return false;
    }
    host_.diag("installDirectoryHook attempt=" + std::to_string(attempt_) + " shell=" + *shell_ +
               " cols=" + std::to_string(columns) + " prompt=" + std::to_string(tab.cursorColumn) +
               " chars=" + std::to_string(characterCount(*payload)));
    countAtSend_ = tab.directoryReportCount;
    sentAt_ = now;
    keysWaitForPrompt_ = true;
    promptSwitchesBracketedPaste_ = tab.bracketedPaste;
    switchOnsAtSend_ = tab.bracketedPasteSwitchOns;
    host_.write(*payload);
    stage_ = Stage::receipt;
    deadline_ = now + receiptWait;
    return true;
}

bool RemoteDirectoryReporter::holdsInput() const {
    return keysWaitForPrompt_ || (attempt_ == 1 && (stage_ == Stage::start || stage_ == Stage::firstOutput ||
                                                    stage_ == Stage::quiet));
}

void RemoteDirectoryReporter::followPrompt(const TabState& tab, Clock::time_point now) {
    if (!keysWaitForPrompt_)
        return;
    const bool switchedOn = tab.bracketedPasteSwitchOns != switchOnsAtSend_;
    const bool quietAfterReceipt = !promptSwitchesBracketedPaste_ &&
                                   tab.directoryReportCount != countAtSend_ && tab.lastOutputAt &&
                                   now - *tab.lastOutputAt >= quietPeriod;
    if (switchedOn || quietAfterReceipt || now >= sentAt_ + receiptWait)
        keysWaitForPrompt_ = false;
}

bool RemoteDirectoryReporter::nextAttempt(Clock::time_point now) {
    if (attempt_ >= attempts) {
        host_.diag("目录上报钩子尝试耗尽：shell=" + *shell_ + " [" + tabName_ + "]");
        finishUnsupported();
        return false;
    }
    ++attempt_;
    enterFirstOutputWait(now);
    return true;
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
                enterFirstOutputWait(now);
                continue;
            case Stage::firstOutput:
                if (!host_.tabState().lastOutputAt && now < deadline_)
                    return firstOutputPoll;
                stage_ = Stage::quiet;
                deadline_ = now + quietWait;
                quietSince_ = now;
                continue;
            case Stage::quiet: {
                const TabState tab = host_.tabState();
                if (attempt_ > 1 && !tab.userLineIsEmpty) {
                    // Never into a line the user has begun: wait for it to be ended, and let the
                    // attempt go when it is not.
                    if (now < deadline_)
                        return quietPoll;
                    host_.diag("目录上报钩子未写入：命令行上有用户输入，attempt=" + std::to_string(attempt_) +
                               " [" + tabName_ + "]");
                    if (!nextAttempt(now))
                        return std::nullopt;
                    continue;
                }
                Clock::time_point deadline = deadline_;
                // Keys wait for the first line: not for long.
                if (holdsInput() && tab.heldInputSince)
                    deadline = std::min(deadline, std::max(*tab.heldInputSince, quietSince_) + heldInputWait);
                // Output that never pauses delays the hook by the quiet wait, not longer.
                if (now < deadline && tab.lastOutputAt && now - *tab.lastOutputAt < quietPeriod)
                    return quietPoll;
                if (!send(now))
                    return std::nullopt;
                return receiptPoll;
            }
            case Stage::receipt: {
                const TabState tab = host_.tabState();
                const bool keysWaited = keysWaitForPrompt_;
                followPrompt(tab, now);
                if (tab.directoryReportCount != countAtSend_) {
                    host_.diag("目录上报钩子生效：attempt=" + std::to_string(attempt_) + " [" + tabName_ +
                               "]");
                    stage_ = keysWaitForPrompt_ ? Stage::prompt : Stage::finished;
                    continue;
                }
                if (now < deadline_)
                    return receiptPoll;
                if (tab.lastUserInputAt && *tab.lastUserInputAt > sentAt_)
                    host_.diag("目录上报钩子无回执且用户已在输入，推迟重试 " + std::to_string(attempt_) +
                               "/" + std::to_string(attempts) + " [" + tabName_ + "]");
                else
                    host_.diag("目录上报钩子无回执：attempt=" + std::to_string(attempt_) + " [" + tabName_ +
                               "]");
                if (!nextAttempt(now))
                    return std::nullopt;
                // Back to the owner first, which lets the keys that waited go to the shell.
                if (keysWaited)
                    return firstOutputPoll;
                continue;
            }
            case Stage::prompt:
                followPrompt(host_.tabState(), now);
                if (keysWaitForPrompt_)
                    return receiptPoll;
                stage_ = Stage::finished;
                return std::nullopt;
            case Stage::finished:
                return std::nullopt;
        }
    }
    return receiptPoll;
}

}  // namespace velmora
