/*
 * Turns the shell's folder reports into delayed loads: report stores a path with its deadline, and
 * the owner calls takeDue with the current time to collect it once. Path and deadline are set and
 * cleared together. Navigation drops them, while a failed load leaves them for takeDue to discard
 * unless following resumes first.
 */
#include "VelmoraCore/Interface/FilePanels/DirectoryFollowMachine.hpp"

namespace velmora {

bool DirectoryFollowMachine::detach() {
    if (state == State::detached)
        return false;
    state = State::detached;
    return true;
}

bool DirectoryFollowMachine::resume() {
    if (state == State::following)
        return false;
    state = State::following;
    return true;
}

std::optional<TerminalDirectoryFollower::Clock::time_point> TerminalDirectoryFollower::deadline() const {
    return pendingDeadline_;
}

std::optional<std::string> TerminalDirectoryFollower::report(const RemotePath& path,
                                                             const std::optional<RemotePath>& shown,
                                                             Clock::time_point now) {
    // Recorded even while detached, because the button and resume need the latest folder.
    terminalDirectory_ = path;
    if (machine_.shouldFollowTerminal()) {
        // Back in the shown folder: a load still pending for a folder the shell has left must not run.
        if (shown == path) {
            pendingPath_.reset();
            pendingDeadline_.reset();
            return std::nullopt;
        }
        pendingPath_ = path;
        // Each newer report restarts the wait: reports of two unshown folders at 0 ms and 100 ms
        // give one load, of the second, due at 350 ms.
        pendingDeadline_ = now + settleTime;
        return std::nullopt;
    }
    if (shown == path)
        return std::nullopt;
    return "目录跟随已脱离，忽略终端目录 " + path.raw() + "（当前 " +
           (shown ? shown->raw() : std::string("-")) + "）";
}

std::optional<RemotePath> TerminalDirectoryFollower::takeDue(Clock::time_point now) {
    if (!pendingDeadline_ || now < *pendingDeadline_)
        return std::nullopt;
    // Emptied before the follow check, so a load falling due while detached is dropped instead of
    // running after a later resume.
    std::optional<RemotePath> due = std::move(pendingPath_);
    pendingPath_.reset();
    pendingDeadline_.reset();
    if (!machine_.shouldFollowTerminal())
        return std::nullopt;
    return due;
}

void TerminalDirectoryFollower::userNavigated() {
    if (!machine_.shouldFollowTerminal())
        return;
    pendingPath_.reset();
    pendingDeadline_.reset();
    machine_.detach();
}

std::optional<RemotePath> TerminalDirectoryFollower::resume(const std::optional<RemotePath>& shown) {
    if (!terminalDirectory_)
        return std::nullopt;
    pendingPath_.reset();
    pendingDeadline_.reset();
    machine_.resume();
    // An empty `shown` differs from the known folder and so leads to a load.
    if (shown == terminalDirectory_)
        return std::nullopt;
    return terminalDirectory_;
}

void TerminalDirectoryFollower::resumeForSync() {
    // Unlike resume, this keeps a pending load, which takeDue can still hand out.
    machine_.resume();
}

void TerminalDirectoryFollower::followLoadFailed() {
    machine_.detach();
}

void TerminalDirectoryFollower::reset() {
    machine_ = DirectoryFollowMachine{};
    terminalDirectory_.reset();
    pendingPath_.reset();
    pendingDeadline_.reset();
}

TerminalDirectoryFollower::Button TerminalDirectoryFollower::button(bool connected) const {
    Button shown;
    if (!machine_.shouldFollowTerminal()) {
        shown.visible = terminalDirectory_.has_value();
        shown.enabled = connected;
    }
    shown.tooltip = terminalDirectory_ ? "回到终端目录：" + terminalDirectory_->raw() : "回到终端目录";
    return shown;
}

}  // namespace velmora
