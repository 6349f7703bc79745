#include "VelmoraApp/Connection/ReconnectController.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include "VelmoraApp/Connection/ConnectionFlow.hpp"
#include "VelmoraApp/Connection/SessionDropWatch.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/WindowRegistry.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/AutoReconnect.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/MenuCommands.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

constexpr int countdownRefreshMilliseconds = 100;
constexpr int tickerRefreshMilliseconds = 200;

std::string localTime() {
    return toStdString(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

std::string endpointOf(const Workspace& workspace) {
    const auto& draft = workspace.connection().draft();
    return draft ? draft->endpointDescription() : toStdString(workspace.name);
}

void writeDivider(Workspace& workspace, const std::string& divider) {
    workspace.terminalView()->feed(QByteArray::fromStdString(divider));
}

// Each window wires its tabs' change callback to its own strip.
void refreshHostOf(Workspace& workspace) {
    if (workspace.onChange)
        workspace.onChange();
}

}  // namespace

ReconnectController::ReconnectController(WindowRegistry& windows, ConnectionFlow& connections,
                                         std::shared_ptr<OperationLog> operationLog, ReconnectPolicy policy)
    : windows_(windows), connections_(connections), operationLog_(std::move(operationLog)), policy_(policy) {}

ReconnectController::~ReconnectController() = default;

void ReconnectController::cancelAll() {
    autoReconnects_.clear();
    fileTransferLinks_.clear();
}

void ReconnectController::tabWillClose(const Uuid& id) {
    cancelAutoReconnect(id);
    // The tab's connection closes in the background, perhaps long after (a server that stopped
    // answering): nothing of the closed tab waits for it.
    fileTransferLinks_.erase(id);
}

void ReconnectController::dropConnection(Workspace& workspace) {
    fileTransferLinks_.erase(workspace.id());
    workspace.dropConnection();
}

void ReconnectController::channelEnded(Workspace& workspace, const ChannelEndReason& reason) {
    Diag::log([&] {
        return "channelEnded [" + toStdString(workspace.name) +
               "] kind=" + (workspace.kind() == WorkspaceKind::local ? "local" : "remote") +
               " reason=" + toString(reason) +
               " userInitiated=" + (workspace.isUserInitiatedDisconnect ? "true" : "false");
    });
    if (workspace.kind() == WorkspaceKind::local) {
        const std::string reopen = AppKeyBindings::hint("showLocalTerminal");
        if (reason.kind() == ChannelEndReason::Kind::failed) {
            workspace.setEndpoint(QStringLiteral("本地 shell 异常结束"), true);
            workspace.feedSystem(
                toQString("本地 shell 异常结束：" + reason.message() + "。" + reopen + " 可重新打开。"));
        } else {
            workspace.setEndpoint(QStringLiteral("本地 shell 已退出"), true);
            workspace.feedSystem(toQString("本地 shell 已退出。" + reopen + " 可重新打开本地终端。"));
        }
    } else {
        remoteChannelEnded(workspace, reason);
    }
}

// One pending reconnection of a tab: the countdown to attempt n, then the attempt with its ticker.
struct ReconnectController::PendingReconnect {
    std::int64_t attempt = 1;
    std::optional<AutoReconnect::Countdown> countdown;
    std::optional<AutoReconnect::Ticker> ticker;
    QTimer timer;
    std::shared_ptr<ConnectRequest> request;
};

void ReconnectController::remoteChannelEnded(Workspace& workspace, const ChannelEndReason& reason) {
    const auto typedAt = workspace.lastUserInputAt == Workspace::Clock::time_point::min()
                             ? std::nullopt
                             : std::optional(workspace.lastUserInputAt);
    if (!workspace.isUserInitiatedDisconnect && workspace.connection().session() != nullptr &&
        AutoReconnect::endedAtOnce(reason, workspace.lastBoundAt, Workspace::Clock::now(), typedAt)) {
        checkFileTransferOnly(workspace, reason);
        return;
    }
    endRemoteChannel(workspace, reason);
}

void ReconnectController::checkFileTransferOnly(Workspace& workspace, const ChannelEndReason& reason) {
    Diag::log([&] { return "shell ended at once, asking for SFTP [" + toStdString(workspace.name) + "]"; });
    workspace.setEndpoint(toQString(AutoReconnect::fileTransferCheckHeader()), false);
    BackgroundReaper::shared().run([self = QPointer<ReconnectController>(this), id = workspace.id(),
                                    session = workspace.connection().session(), reason] {
        bool transfersFiles = false;
        try {
            (void)SFTPClient(session).homeDirectory();
            transfersFiles = true;
        } catch (const std::exception& error) {
            Diag::log([&] { return std::string("no SFTP after the shell ended: ") + error.what(); });
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, session, reason, transfersFiles] {
                if (!self)
                    return;
                Workspace* tab = self->windows_.hostedWorkspace(id);
                // Reconnected, disconnected or closed meanwhile: that took over.
                if (tab == nullptr || tab->connection().session() != session || tab->channel() != nullptr ||
                    tab->isUserInitiatedDisconnect)
                    return;
                if (transfersFiles)
                    self->keepForFileTransfer(*tab);
                else
                    self->endRemoteChannel(*tab, reason);
            },
            Qt::QueuedConnection);
    });
}

void ReconnectController::keepForFileTransfer(Workspace& workspace) {
    const std::string endpoint = endpointOf(workspace);
    operationLog_->record(
        OperationCategory::connection, AutoReconnect::endedLogMessage(ChannelEndReason::remoteExit()),
        AutoReconnect::fileTransferOnlyLogDetail(endpoint), std::chrono::system_clock::now());
    workspace.setPhase(WorkspacePhase::connected);
    workspace.setEndpoint(toQString(AutoReconnect::fileTransferOnlyHeader(endpoint)), false);
    writeDivider(workspace, AutoReconnect::fileTransferOnlyDivider());
    refreshHostOf(workspace);
    watchFileTransferLink(workspace);
}

void ReconnectController::watchFileTransferLink(Workspace& workspace) {
    const std::shared_ptr<SSHSession>& session = workspace.connection().session();
    if (!session)
        return;
    const std::weak_ptr<SSHSession> watched = session;
    fileTransferLinks_[workspace.id()] = std::make_unique<SessionDropWatch>(
        session, [this, id = workspace.id(), watched](const std::optional<std::string>& reason) {
            fileTransferLinkClosed(id, watched, reason);
        });
}

void ReconnectController::fileTransferLinkClosed(const Uuid& id, const std::weak_ptr<SSHSession>& watched,
                                                 const std::optional<std::string>& reason) {
    const auto sameSession = [](const std::weak_ptr<SSHSession>& a, const std::weak_ptr<SSHSession>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    if (const auto found = fileTransferLinks_.find(id);
        found != fileTransferLinks_.end() && sameSession(found->second->session(), watched))
        fileTransferLinks_.erase(found);
    const std::shared_ptr<SSHSession> session = watched.lock();
    Workspace* tab = windows_.hostedWorkspace(id);
    // Let go of on purpose (a disconnect, a reconnect, a closed tab): that took over.
    if (tab == nullptr || session == nullptr || tab->connection().session() != session ||
        tab->channel() != nullptr || tab->isUserInitiatedDisconnect)
        return;
    Diag::log([&] { return "file-transfer connection closed [" + toStdString(tab->name) + "]"; });
    endRemoteChannel(*tab, ChannelEndReason::failed(reason.value_or("与服务器的连接意外断开")));
}

void ReconnectController::endRemoteChannel(Workspace& workspace, const ChannelEndReason& reason) {
    if (!workspace.isUserInitiatedDisconnect)
        operationLog_->record(OperationCategory::connection, AutoReconnect::endedLogMessage(reason),
                              AutoReconnect::droppedLogDetail(endpointOf(workspace), reason),
                              std::chrono::system_clock::now());
    // The persisted transfer queue stays for the next connection.
    dropConnection(workspace);
    const AutoReconnect::ChannelEnd end =
        AutoReconnect::channelEnded(reason, workspace.isUserInitiatedDisconnect);
    if (workspace.isUserInitiatedDisconnect)
        cancelAutoReconnect(workspace.id());
    workspace.setEndpoint(toQString(end.header), false);
    if (end.notice)
        workspace.feedSystem(toQString(*end.notice));
    if (end.reconnects)
        scheduleAutoReconnect(workspace, 1);
}

void ReconnectController::scheduleAutoReconnect(Workspace& target, std::int64_t attempt) {
    if (windows_.hostedWorkspace(target.id()) == nullptr) {
        Diag::log([] { return std::string("scheduleReconnect aborted: workspace gone"); });
        return;
    }
    const std::string name = toStdString(target.name);
    if (!target.connection().draft()) {
        Diag::log([&] { return "scheduleReconnect aborted: no draft [" + name + "]"; });
        target.feedSystem(toQString(AutoReconnect::noDraftNotice()));
        return;
    }
    const std::int64_t maxAttempts = policy_.maxAttempts;
    if (attempt > maxAttempts) {
        Diag::log([&] {
            return "scheduleReconnect exhausted after " + std::to_string(maxAttempts) + " attempts [" + name +
                   "]";
        });
        cancelAutoReconnect(target.id());
        target.setPhase(WorkspacePhase::disconnected);
        target.setEndpoint(QStringLiteral("连接已断开"), false);
        target.feedSystem(toQString(AutoReconnect::givenUpNotice(maxAttempts)));
        refreshHostOf(target);
        return;
    }
    cancelAutoReconnect(target.id());
    const auto delay = AutoReconnect::delay(policy_, attempt);
    Diag::log([&] {
        return "scheduleReconnect attempt=" + std::to_string(attempt) +
               " seconds=" + std::to_string(std::chrono::duration<double>(delay).count()) + " [" + name + "]";
    });
    target.setPhase(WorkspacePhase::connecting);

    auto pending = std::make_shared<PendingReconnect>();
    pending->attempt = attempt;
    pending->countdown.emplace(AutoReconnect::Clock::now(), delay, endpointOf(target),
                               AutoReconnect::attemptLabel(attempt, maxAttempts));
    autoReconnects_[target.id()] = pending;
    const auto tick = [this, id = target.id(), raw = pending.get()] {
        Workspace* tab = windows_.hostedWorkspace(id);
        if (tab == nullptr) {
            cancelAutoReconnect(id);
            return;
        }
        const auto now = AutoReconnect::Clock::now();
        if (const auto text = raw->countdown->tick(now))
            tab->setProgress(toQString(*text));
        if (raw->countdown->isDue(now)) {
            raw->timer.stop();
            performAutoReconnect(*tab, raw->attempt);
        }
    };
    connect(&pending->timer, &QTimer::timeout, this, tick);
    pending->timer.start(countdownRefreshMilliseconds);
    tick();
}

void ReconnectController::performAutoReconnect(Workspace& target, std::int64_t attempt) {
    const auto found = autoReconnects_.find(target.id());
    if (windows_.hostedWorkspace(target.id()) == nullptr || !target.connection().draft() ||
        target.isUserInitiatedDisconnect || found == autoReconnects_.end()) {
        Diag::log([&] { return "performReconnect skipped [" + toStdString(target.name) + "]"; });
        cancelAutoReconnect(target.id());
        return;
    }
    PendingReconnect& pending = *found->second;
    pending.timer.stop();
    pending.timer.disconnect();
    pending.ticker.emplace(AutoReconnect::Clock::now(), endpointOf(target),
                           AutoReconnect::attemptLabel(attempt, policy_.maxAttempts));
    const auto tick = [this, id = target.id(), raw = &pending] {
        if (Workspace* tab = windows_.hostedWorkspace(id)) {
            if (const auto text = raw->ticker->tick(AutoReconnect::Clock::now()))
                tab->setProgress(toQString(*text));
        }
    };
    connect(&pending.timer, &QTimer::timeout, this, tick);
    pending.timer.start(tickerRefreshMilliseconds);
    tick();
    const QPointer<ReconnectController> self(this);
    pending.request = connections_.connector().reconnectWorkspace(
        target, policy_.attemptTimeout.count(),
        [self, id = target.id(), attempt](const ConnectOutcome& outcome) {
            if (self)
                self->autoReconnectFinished(id, attempt, outcome);
        });
}

void ReconnectController::autoReconnectFinished(const Uuid& id, std::int64_t attempt,
                                                const ConnectOutcome& outcome) {
    // A newer attempt on the tab (the reconnect command) took over; this one let go of its sessions.
    if (outcome.superseded)
        return;
    Workspace* tab = windows_.hostedWorkspace(id);
    const auto found = autoReconnects_.find(id);
    if (tab == nullptr || found == autoReconnects_.end() || tab->isUserInitiatedDisconnect) {
        // Stopped meanwhile: what the attempt made is torn down and nothing is shown.
        if (tab != nullptr) {
            Diag::log([&] { return "reconnect attempt cancelled by user [" + toStdString(tab->name) + "]"; });
            dropConnection(*tab);
        }
        cancelAutoReconnect(id);
        return;
    }
    const std::string elapsed =
        AutoReconnect::elapsedText(AutoReconnect::Clock::now() - found->second->ticker->started());
    found->second->timer.stop();
    const std::int64_t maxAttempts = policy_.maxAttempts;
    const std::string endpoint = endpointOf(*tab);
    if (outcome.succeeded()) {
        Diag::log([&] {
            return "reconnect attempt=" + std::to_string(attempt) + " succeeded after " + elapsed + " [" +
                   toStdString(tab->name) + "]";
        });
        operationLog_->record(
            OperationCategory::connection, "自动重连成功",
            AutoReconnect::attemptLogDetail(attempt, maxAttempts, endpoint, std::nullopt, elapsed),
            std::chrono::system_clock::now());
        tab->setPhase(WorkspacePhase::connected);
        tab->setEndpoint(toQString(endpoint), false);
        writeDivider(*tab, AutoReconnect::reconnectedDivider(localTime(), attempt, maxAttempts, elapsed));
        if (connections_.sessionList.connected)
            connections_.sessionList.connected();
        cancelAutoReconnect(id);
        refreshHostOf(*tab);
        return;
    }
    const std::string title = outcome.failure ? outcome.failure->title : std::string("连接失败");
    Diag::log([&] {
        return "reconnect attempt=" + std::to_string(attempt) + " failed after " + elapsed + ": " + title +
               " [" + toStdString(tab->name) + "]";
    });
    operationLog_->record(OperationCategory::connection, "自动重连失败",
                          AutoReconnect::attemptLogDetail(attempt, maxAttempts, endpoint, title, elapsed),
                          std::chrono::system_clock::now());
    if (attempt < maxAttempts) {
        const auto next =
            std::chrono::duration_cast<std::chrono::seconds>(AutoReconnect::delay(policy_, attempt + 1))
                .count();
        tab->feedSystem(toQString(AutoReconnect::attemptFailedNotice(attempt, title, elapsed, next)));
    } else {
        tab->feedSystem(toQString(AutoReconnect::attemptFailedNotice(attempt, title, elapsed, std::nullopt)));
        cancelAutoReconnect(id);
    }
    scheduleAutoReconnect(*tab, attempt + 1);
}

void ReconnectController::cancelAutoReconnect(const Uuid& id) {
    const auto found = autoReconnects_.find(id);
    if (found == autoReconnects_.end())
        return;
    std::shared_ptr<PendingReconnect> pending = std::move(found->second);
    autoReconnects_.erase(found);
    pending->timer.stop();
    pending->timer.disconnect();
    // An attempt under way ends at its next check; its outcome then finds no entry.
    if (pending->request)
        pending->request->stop();
    // This may run inside the timer's own signal: the timer goes after the current event.
    QMetaObject::invokeMethod(
        this, [pending = std::move(pending)] {}, Qt::QueuedConnection);
}

void ReconnectController::reconnectActive() {
    // The form's own attempt would race this one.
    if (connections_.connectionForm() != nullptr)
        return;
    Workspace* target = windows_.keyWorkspace();
    // Nothing to reconnect from: a new connection instead.
    if (target == nullptr || target->kind() != WorkspaceKind::remote || !target->connection().draft()) {
        connections_.showConnectionForm();
        return;
    }
    reconnectTab(*target);
}

void ReconnectController::reconnectTab(Workspace& target) {
    if (target.kind() != WorkspaceKind::remote || !target.connection().draft())
        return;
    const Uuid id = target.id();
    // A connection already under way (the first one, or an earlier command's) is left to finish;
    // only a countdown or an automatic attempt gives way.
    if (target.phase() == WorkspacePhase::connecting && !hasPendingReconnect(id))
        return;
    cancelAutoReconnect(id);
    operationLog_->record(OperationCategory::connection, "手动重连",
                          target.connection().draft()->endpointDescription(),
                          std::chrono::system_clock::now());
    dropConnection(target);
    target.setPhase(WorkspacePhase::connecting);
    target.setProgress(QStringLiteral("正在重新连接…"));
    writeDivider(target, AutoReconnect::manualDivider(localTime()));
    const QPointer<ReconnectController> self(this);
    connections_.connector().reconnectWorkspace(
        target, 30, [self, id, draft = *target.connection().draft()](const ConnectOutcome& outcome) {
            if (!self || outcome.superseded)
                return;
            Workspace* tab = self->windows_.hostedWorkspace(id);
            if (tab == nullptr)
                return;
            if (outcome.succeeded()) {
                self->operationLog_->record(OperationCategory::connection, "手动重连成功",
                                            draft.endpointDescription(), std::chrono::system_clock::now());
                self->connections_.finishConnection(draft, std::nullopt, id);
                return;
            }
            // Shown in the tab, which has neither session nor channel now, and kept in the log.
            if (!outcome.cancelled)
                self->operationLog_->record(OperationCategory::connection, "手动重连失败",
                                            draft.endpointDescription() + "｜" + outcome.failure->title +
                                                "：" + outcome.failure->detail,
                                            std::chrono::system_clock::now());
            self->connections_.reportFailure(*outcome.failure, tab);
            tab->setPhase(WorkspacePhase::disconnected);
            tab->setEndpoint(QStringLiteral("连接失败"), false);
            refreshHostOf(*tab);
        });
}

void ReconnectController::disconnectActive() {
    Workspace* target = windows_.keyWorkspace();
    if (target == nullptr)
        return;
    const Uuid id = target->id();
    if (target->kind() != WorkspaceKind::remote || (!target->isBusy() && !hasPendingReconnect(id))) {
        target->feedSystem(toQString(DisconnectTexts::nothingToDisconnect()));
        return;
    }
    const std::string description = endpointOf(*target);
    operationLog_->record(OperationCategory::connection, "主动断开", description,
                          std::chrono::system_clock::now());
    cancelAutoReconnect(id);
    target->isUserInitiatedDisconnect = true;
    // An attempt still under way on the tab is stale from here on.
    target->connectState()->beginAttempt();
    dropConnection(*target);
    target->setEndpoint(QStringLiteral("已断开"), false);
    target->feedSystem(toQString(DisconnectTexts::disconnected(description)));
    refreshHostOf(*target);
}

}  // namespace velmora
