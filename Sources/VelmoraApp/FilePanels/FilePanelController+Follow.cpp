// Following the folder the terminal's shell reports.

#include <algorithm>

#include <QTimer>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

namespace velmora {

// Each reported folder goes to the follower in folder_, which decides if and when the panel loads
// it; the code here turns the follower's deadline into a timer run and its state into the look of
// the follow button. When the timer fires, the due folder is taken and loaded as a follow, or the
// rest of the wait is set again. Detaching stops the timer, and resuming may load a folder at
// once.
void FilePanelController::reportTerminalDirectory(const RemotePath& path) {
    const auto ignored =
        folder_.follower().report(path, currentPath(), TerminalDirectoryFollower::Clock::now());
    if (ignored)
        Diag::log([&] { return *ignored; });
    applyFollowState();
    scheduleFollowTimer();
}

void FilePanelController::scheduleFollowTimer() {
    const auto deadline = folder_.follower().deadline();
    if (!deadline) {
        followTimer_->stop();
        return;
    }
    // Rounded up to whole milliseconds: with 0.4 ms left the wait is 1 ms, where truncation would
    // give 0 and wake before the deadline.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - TerminalDirectoryFollower::Clock::now());
    // A deadline already past gives a negative wait, which becomes 0, so the timer fires on the
    // next pass of the event loop.
    followTimer_->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void FilePanelController::followTimerFired() {
    if (const auto due = folder_.follower().takeDue(TerminalDirectoryFollower::Clock::now()))
        load(*due, true);
    else
        scheduleFollowTimer();  // woke early: wait for the rest
}

void FilePanelController::detachFollow() {
    folder_.follower().userNavigated();
    followTimer_->stop();
    applyFollowState();
}

void FilePanelController::resumeFollow() {
    followTimer_->stop();
    const auto target = folder_.follower().resume(currentPath());
    applyFollowState();
    if (target)
        load(*target, true);
}

void FilePanelController::syncTerminalDirectory() {
    folder_.follower().resumeForSync();
    applyFollowState();
    if (onSyncTerminalDirectory)
        onSyncTerminalDirectory();
}

void FilePanelController::applyFollowState() {
    const TerminalDirectoryFollower::Button button = folder_.follower().button(isAttached());
    ChromeButton* follow = buttons_.follow;
    follow->setVisible(button.visible);
    if (follow->isEnabled() != button.enabled) {
        follow->setEnabled(button.enabled);
        follow->applyTheme();
    }
    follow->setToolTip(plainToolTip(toQString(button.tooltip)));
}

}  // namespace velmora
