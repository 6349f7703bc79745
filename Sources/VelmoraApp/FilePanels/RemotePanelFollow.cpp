/*
 * Makes the panel's listing follow the directories the terminal reports. The follower held by
 * folder_ decides what is due and when; report() passes it each path, schedule() turns its
 * deadline into a single-shot timer, and timerFired() loads what has fallen due. The button
 * mirrors the follower's state.
 */
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <QTimer>

#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"

namespace velmora {

RemotePanelFollow::RemotePanelFollow(RemoteFolderModel& folder, RemotePanelContext& panel,
                                     ChromeButton* button, std::function<bool()> syncTerminal)
    : folder_(folder),
      panel_(panel),
      button_(button),
      syncTerminal_(std::move(syncTerminal)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &RemotePanelFollow::timerFired);
}

RemotePanelFollow::~RemotePanelFollow() = default;

void RemotePanelFollow::report(const RemotePath& path) {
    const auto ignored =
        folder_.follower().report(path, folder_.currentPath(), TerminalDirectoryFollower::Clock::now());
    if (ignored)
        Diag::log([&] { return *ignored; });
    showState();
    schedule();
}

void RemotePanelFollow::schedule() {
    const auto deadline = folder_.follower().deadline();
    if (!deadline) {
        timer_->stop();
        return;
    }
    // Rounded up, since rounding down would wake the timer too early: 0.4 ms left becomes 1, not
    // 0. A deadline already past gives a negative wait, raised to 0 below.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - TerminalDirectoryFollower::Clock::now());
    timer_->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void RemotePanelFollow::timerFired() {
    if (const auto due = folder_.follower().takeDue(TerminalDirectoryFollower::Clock::now()))
        panel_.load(*due, true);
    else
        schedule();  // woke early: wait for the rest
}

void RemotePanelFollow::stop() {
    folder_.follower().userNavigated();
    timer_->stop();
    showState();
}

void RemotePanelFollow::resume() {
    // Stopped first, so that a pending wait does not fire after the load below.
    timer_->stop();
    const auto target = folder_.follower().resume(folder_.currentPath());
    showState();
    if (target)
        panel_.load(*target, true);
}

void RemotePanelFollow::resumeForSync() {
    // The report comes later, on its own path: asking first follows it all the same.
    if (syncTerminal_ && !syncTerminal_())
        return;
    folder_.follower().resumeForSync();
    showState();
}

// The follower is not told, so its deadline stays and a later schedule() can start the timer
// again.
void RemotePanelFollow::cancelDue() {
    timer_->stop();
}

void RemotePanelFollow::showState() {
    const TerminalDirectoryFollower::Button button = folder_.follower().button(folder_.isAttached());
    button_->setVisible(button.visible);
    // Restyled only on a real change, because this runs on every report.
    if (button_->isEnabled() != button.enabled) {
        button_->setEnabled(button.enabled);
        button_->applyTheme();
    }
    button_->setToolTip(plainToolTip(toQString(button.tooltip)));
}

}  // namespace velmora
