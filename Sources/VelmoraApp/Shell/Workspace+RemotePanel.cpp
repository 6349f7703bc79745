// The remote side of a tab: the file panel (made once, placed in the remote card, fed the
// terminal's folder reports, the receiver of drops on the terminal pane), attaching a connection
// to it and the connection side, and letting go of them again in their order.

#include <QCoreApplication>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/Kit/DesktopNotifications.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"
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
    panel->onSyncTerminalDirectory = [this] { return writeOneShotDirectoryReport(); };
    panel->showConnecting(phase_ == Phase::connecting);
    // Reports arrive already checked and normalised.
    onTerminalDirectory = [panel](const std::string& path) { panel->follow().report(RemotePath(path)); };
    return *panel;
}

void Workspace::attach(std::shared_ptr<SSHSession> target, std::vector<std::shared_ptr<SSHSession>> jumps,
                       const std::string& endpoint) {
    Diag::log([&] { return "attach [" + toStdString(name) + "] " + endpoint; });
    const auto& draft = connection_.draft();
    connection_.adopt(std::move(target), std::move(jumps),
                      !endpoint.empty() ? endpoint
                      : draft           ? draft->endpointDescription()
                                        : toStdString(name));
    const std::optional<std::string>& endpointKey = connection_.endpointKey();
    if (kind_ == Kind::remote)
        prepareRemotePanel().attach(connection_.session(), endpointKey);
    if (awaitedAttempt_)
        restoreAfterReport_ = *endpointKey;
    else
        connection_.restoreForwarding(connection_.forwardManager(), *endpointKey);
    emit forwardingAttached();
}

void Workspace::detachRuntime(bool discardQueue) {
    connection_.stopForwarding();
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
    std::shared_ptr<PortForwardManager> manager = connection_.releaseForwarding();
    ++bindGeneration_;
    stopDirectoryReporter();
    if (pane_)
        terminalView_->output().show(nullptr);
    std::shared_ptr<TerminalChannelWriter> writer(std::move(writer_));
    std::shared_ptr<TerminalChannel> channel = std::move(channel_);
    channel_.reset();
    if (remotePanel_)
        suspensions_.push_back(remotePanel_->detach(discardQueue));
    WorkspaceConnection::Sessions sessions = connection_.releaseSessions();
    std::shared_ptr<SSHSession> target = std::move(sessions.target);
    std::vector<std::shared_ptr<SSHSession>> jumps = std::move(sessions.jumps);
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
