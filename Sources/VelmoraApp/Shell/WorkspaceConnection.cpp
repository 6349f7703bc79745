#include "VelmoraApp/Shell/WorkspaceConnection.hpp"

#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Forwarding/ForwardFailureLog.hpp"
#include "VelmoraCore/Interface/Forwarding/ForwardingRestore.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

WorkspaceConnection::WorkspaceConnection(std::shared_ptr<PortForwardRuleStore> forwardStore,
                                         BackgroundReaper& reaper)
    : forwardStore_(std::move(forwardStore)), reaper_(reaper) {}

WorkspaceConnection::~WorkspaceConnection() = default;

void WorkspaceConnection::adopt(std::shared_ptr<SSHSession> target,
                                std::vector<std::shared_ptr<SSHSession>> jumps, std::string endpointKey) {
    session_ = std::move(target);
    jumpSessions_ = std::move(jumps);
    endpointKey_ = std::move(endpointKey);
    // A manager of an earlier connection never runs on beside the new one.
    stopForwarding();
    forwardingCurrent_ = std::make_shared<std::atomic<bool>>(true);
    // Each connection a server refuses is logged with its answer, a few at most per rule. A change
    // of the failed starts (a rule the restore could not start now runs) reaches the GUI thread.
    forwardManager_ = std::make_shared<PortForwardManager>(
        session_,
        [failures = std::make_shared<ForwardFailureLog>(OperationLog::shared(), *endpointKey_)](
            const PortForwardSpec& spec, const std::string& text) { failures->record(spec, text); },
        [self = QPointer<WorkspaceConnection>(this), current = forwardingCurrent_] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, current] {
                    if (self && self->forwardingCurrent_ == current && current->load())
                        self->failedStartsChanged();
                },
                Qt::QueuedConnection);
        });
}

void WorkspaceConnection::failedStartsChanged() {
    if (!forwardManager_)
        return;
    const auto change = unrestored_.update(forwardManager_->failedStarts());
    if (change && onRestoreNoticeChanged)
        onRestoreNoticeChanged(toQString(change->shown),
                               change->next ? std::optional(toQString(*change->next)) : std::nullopt);
}

void WorkspaceConnection::forgetSession() {
    stopForwarding();
    session_.reset();
    if (jumpSessions_.empty())
        return;
    reaper_.run([jumps = std::move(jumpSessions_)] {
        for (auto it = jumps.rbegin(); it != jumps.rend(); ++it)
            (*it)->disconnect();
    });
    jumpSessions_.clear();
}

void WorkspaceConnection::restoreForwarding(const std::shared_ptr<PortForwardManager>& manager,
                                            const std::string& endpoint) {
    if (!manager || !forwardStore_ || !forwardingCurrent_)
        return;
    std::vector<PortForwardSpec> specs = forwardStore_->specs(endpoint);
    if (specs.empty())
        return;
    // Starting a rule may wait for the session: off the GUI thread. The stop of this manager is
    // queued behind the restore on the same reaper, and the token ends the restore early.
    reaper_.run([specs = std::move(specs), manager, current = forwardingCurrent_, endpoint,
                 self = QPointer<WorkspaceConnection>(this)] {
        const auto runner = ForwardingRestore::runner(manager);
        ForwardingRestore::run(
            specs, *runner, [&current] { return current->load(); },
            [&self](const std::string& text) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, text] {
                        if (self && self->onNotice)
                            self->onNotice(toQString(text));
                    },
                    Qt::QueuedConnection);
            },
            // The saved rule's row shows it too, from the manager, until the rule next runs; the
            // header's notice goes when it runs.
            [&endpoint, &self, &current](const PortForwardSpec& spec, const std::string& failure) {
                OperationLog::shared()->record(
                    OperationCategory::forwarding, PortForwardSheetTexts::notRestoredLog,
                    PortForwardSheetTexts::logDetail(endpoint, spec) + "｜" + failure,
                    std::chrono::system_clock::now());
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, current, spec, notice = ForwardingRestore::failedNotice(spec, failure)] {
                        if (self && self->forwardingCurrent_ == current && current->load())
                            self->unrestored_.failed(spec, notice);
                    },
                    Qt::QueuedConnection);
            });
    });
}

void WorkspaceConnection::stopForwarding() {
    if (forwardingCurrent_)
        forwardingCurrent_->store(false);
    unrestored_.reset();
    // Stopping its rules may wait for the session's lock: off the GUI thread.
    if (forwardManager_)
        reaper_.run([manager = std::move(forwardManager_)] { manager->close(); });
    forwardManager_.reset();
}

std::shared_ptr<PortForwardManager> WorkspaceConnection::releaseForwarding() {
    if (forwardingCurrent_)
        forwardingCurrent_->store(false);
    unrestored_.reset();
    std::shared_ptr<PortForwardManager> manager = std::move(forwardManager_);
    forwardManager_.reset();
    return manager;
}

WorkspaceConnection::Sessions WorkspaceConnection::releaseSessions() {
    Sessions sessions{std::move(session_), std::move(jumpSessions_)};
    session_.reset();
    jumpSessions_.clear();
    return sessions;
}

}  // namespace velmora
