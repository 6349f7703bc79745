// Following the folder the terminal's shell reports, and dragging rows out.

#include <algorithm>

#include <QCoreApplication>
#include <QDrag>
#include <QTimer>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

namespace velmora {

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
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - TerminalDirectoryFollower::Clock::now());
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

std::unique_ptr<QMimeData> FilePanelController::makeDragData() {
    const std::vector<RemoteEntry> rows = selectedEntries();
    if (rows.empty() || !client_)
        return nullptr;
    const QPointer<FilePanelController> self(this);
    RemoteFilePromise promise = makeRemoteFilePromiseProvider(
        rows, *client_,
        [self](const std::string& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, message] {
                    if (self)
                        self->showNotice(TransferNotice::Kind::failed, "拖出失败：" + message);
                },
                Qt::QueuedConnection);
        },
        [self](const Uuid& id) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id] {
                    if (self)
                        self->promiseDelegates_.erase(id);
                },
                Qt::QueuedConnection);
        });
    promiseDelegates_[promise.delegate->id] = promise.delegate;
    return std::move(promise.provider);
}

void FilePanelController::dragRows() {
    std::unique_ptr<QMimeData> data = makeDragData();
    if (!data)
        return;
    auto* drag = new QDrag(tableView_);
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

}  // namespace velmora
