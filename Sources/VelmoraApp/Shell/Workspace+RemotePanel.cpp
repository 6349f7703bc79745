// The remote side of a tab: the file panel (made once, placed in the remote card, fed the
// terminal's folder reports, the receiver of drops on the terminal pane), attaching a connection
// with its forwarding, and letting go of it again in its order.

#include <QCoreApplication>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/DesktopNotifications.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/Forwarding/ForwardFailureLog.hpp"
#include "VelmoraCore/Interface/Forwarding/ForwardingRestore.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

FilePanelController& Workspace::prepareRemotePanel() {
    if (remotePanel_)
        return *remotePanel_;
    FilePanelController::Options options;
    options.themeProvider = themeProvider_;
    options.isApplicationActive = [] { return DesktopNotifications::isApplicationActive(); };
    // Read when a chooser opens, so a tab moved to another window follows that window's host.
    options.localFolder = [this] { return localPanelFolder ? localPanelFolder() : std::nullopt; };
    remotePanel_ = std::make_unique<FilePanelController>(nullptr, std::move(options));
    FilePanelController* panel = remotePanel_.get();
    prepareRemoteCard(panel->view());
    container_->setDropDelegate(&panel->frame());
    panel->statusSink = [container =
                             QPointer<TerminalDropContainer>(container_)](const TransferNotice& notice) {
        if (container)
            container->showTransferStatus(notice);
    };
    // The panel lives as long as this tab: plain pointers are safe in its callbacks.
    panel->onFocus = [this, panel] {
        if (onFilePanelFocus)
            onFilePanelFocus(*panel);
    };
    panel->onSyncTerminalDirectory = [this] { writeOneShotDirectoryReport(); };
    panel->showConnecting(phase_ == Phase::connecting);
    // Reports arrive already checked and normalised.
    onTerminalDirectory = [panel](const std::string& path) {
        panel->reportTerminalDirectory(RemotePath(path));
    };
    return *panel;
}

void Workspace::attach(std::shared_ptr<SSHSession> target, std::vector<std::shared_ptr<SSHSession>> jumps,
                       const std::string& endpoint) {
    Diag::log([&] { return "attach [" + toStdString(name) + "] " + endpoint; });
    session_ = std::move(target);
    jumpSessions_ = std::move(jumps);
    endpointKey_ = !endpoint.empty() ? endpoint : draft_ ? draft_->endpointDescription() : toStdString(name);
    // A manager of an earlier connection never runs on beside the new one.
    stopForwarding();
    // Each connection a server refuses is logged with its answer, a few at most per rule.
    forwardManager_ = std::make_shared<PortForwardManager>(
        session_,
        [failures = std::make_shared<ForwardFailureLog>(OperationLog::shared(), *endpointKey_)](
            const PortForwardSpec& spec, const std::string& text) { failures->record(spec, text); });
    forwardingCurrent_ = std::make_shared<std::atomic<bool>>(true);
    if (kind_ == Kind::remote)
        prepareRemotePanel().attach(session_, endpointKey_);
    if (awaitedAttempt_)
        restoreAfterReport_ = *endpointKey_;
    else
        restoreForwarding(forwardManager_, *endpointKey_);
    emit forwardingAttached();
}

void Workspace::restoreForwarding(const std::shared_ptr<PortForwardManager>& manager,
                                  const std::string& endpoint) {
    if (!manager || !forwardStore_ || !forwardingCurrent_)
        return;
    std::vector<PortForwardSpec> specs = forwardStore_->specs(endpoint);
    if (specs.empty())
        return;
    // Starting a rule may wait for the session: off the GUI thread. The stop of this manager is
    // queued behind the restore on the same reaper, and the token ends the restore early.
    reaper_.run([specs = std::move(specs), manager, current = forwardingCurrent_, endpoint,
                 self = QPointer<Workspace>(this)] {
        const auto runner = ForwardingRestore::runner(manager);
        ForwardingRestore::run(
            specs, *runner, [&current] { return current->load(); },
            [&self](const std::string& text) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, text] {
                        if (self)
                            self->feedSystem(toQString(text));
                    },
                    Qt::QueuedConnection);
            },
            // The saved rule's row shows it too, from the manager, until the rule next runs.
            [&endpoint](const PortForwardSpec& spec, const std::string& failure) {
                OperationLog::shared()->record(
                    OperationCategory::forwarding, PortForwardSheetTexts::notRestoredLog,
                    PortForwardSheetTexts::logDetail(endpoint, spec) + "｜" + failure,
                    std::chrono::system_clock::now());
            });
    });
}

void Workspace::stopForwarding() {
    if (forwardingCurrent_)
        forwardingCurrent_->store(false);
    // Stopping its rules may wait for the session's lock: off the GUI thread.
    if (forwardManager_)
        reaper_.run([manager = std::move(forwardManager_)] { manager->close(); });
    forwardManager_.reset();
}

void Workspace::detachRuntime(bool discardQueue) {
    stopForwarding();
    // Output still queued from the old channel is dropped, and its end is not reported.
    ++bindGeneration_;
    stopDirectoryReporter();
    releaseChannel(true);
    channel_.reset();
    if (remotePanel_) {
        std::erase_if(suspensions_, [](const std::shared_future<void>& suspension) {
            return suspension.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        suspensions_.push_back(remotePanel_->detach(discardQueue));
    }
    phase_ = Phase::disconnected;
    if (onChange)
        onChange();
}

void Workspace::close(bool preserveQueue, std::function<void()> done) {
    markClosing();
    if (pane_)
        pane_->hide();
    if (tornDown_) {
        if (done)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
        return;
    }
    tearDown(!preserveQueue, std::move(done));
}

void Workspace::tearDown(bool discardQueue, std::function<void()> done) {
    tornDown_ = true;
    if (forwardingCurrent_)
        forwardingCurrent_->store(false);
    std::shared_ptr<PortForwardManager> manager = std::move(forwardManager_);
    forwardManager_.reset();
    ++bindGeneration_;
    stopDirectoryReporter();
    if (pane_)
        terminalView_->output().show(nullptr);
    std::shared_ptr<TerminalChannelWriter> writer(std::move(writer_));
    std::shared_ptr<TerminalChannel> channel = std::move(channel_);
    channel_.reset();
    if (remotePanel_)
        suspensions_.push_back(remotePanel_->detach(discardQueue));
    std::shared_ptr<SSHSession> target = std::move(session_);
    session_.reset();
    std::vector<std::shared_ptr<SSHSession>> jumps = std::move(jumpSessions_);
    jumpSessions_.clear();
    phase_ = Phase::disconnected;
    // One job keeps the order: forwarding, the queue's last write, the target, the jump hosts last
    // to first, then the channel (which also wakes a write waiting for room).
    reaper_.run([manager, suspensions = std::move(suspensions_), target, jumps, writer, channel,
                 done = std::move(done)]() mutable {
        if (manager)
            manager->close();
        for (const auto& suspension : suspensions) {
            if (suspension.valid())
                suspension.wait();
        }
        if (target)
            target->disconnect();
        for (auto it = jumps.rbegin(); it != jumps.rend(); ++it)
            (*it)->disconnect();
        if (channel)
            channel->close();
        writer.reset();
        manager.reset();
        if (done)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    });
    suspensions_.clear();
}

}  // namespace velmora
