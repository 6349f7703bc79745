// Finishing a connection made from the form, the session list or the reconnect command: the tab
// named and marked connected, the newest recent, the stored secret reconciled with the form's
// choice, the session list refreshed and closed. Never fails the connection: store and keyring
// errors become notices.

#include <QCoreApplication>
#include <QPointer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionCompletion.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

void VelmoraAppDelegate::finishConnection(const ConnectionDraft& draft,
                                          std::optional<bool> rememberCredentials,
                                          const std::optional<Uuid>& workspaceID) {
    WorkspaceHost* owner = workspaceID ? host(*workspaceID) : nullptr;
    Workspace* finished = owner != nullptr ? hostedWorkspace(*workspaceID) : nullptr;
    if (finished != nullptr) {
        finished->name = toQString(draft.sessionName());
        finished->setPhase(WorkspacePhase::connected);
        finished->setEndpoint(toQString(draft.endpointDescription()), false);
        if (owner->hostActiveID() == *workspaceID)
            finished->setRemotePanelVisible(owner->hostRemotePanelVisible());
        finished->feedSystem(toQString(ConnectionCompletion::connectedNotice(draft)));
    }
    try {
        sessionRepository_->store.recordRecent(draft.profile(), std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        if (Workspace* active = activeWorkspace())
            active->feedSystem(toQString(ConnectionCompletion::recentFailedNotice(error.what())));
    }
    if (rememberCredentials)
        reconcileStoredCredential(draft, *rememberCredentials);
    refreshTabs();
    if (finished != nullptr)
        refreshHostOf(*finished);
    if (sessionList_)
        sessionList_->reloadSessionList(std::nullopt);
    // A tab in a detached window leaves the main window where it is.
    if (!workspaceID || owner == this) {
        if (window_) {
            window_->raise();
            window_->activateWindow();
        }
        if (Workspace* active = activeWorkspace())
            active->terminalView()->setFocus(Qt::OtherFocusReason);
    }
    if (sessionList_ && sessionList_->listWindow() != nullptr)
        sessionList_->listWindow()->hide();
}

void VelmoraAppDelegate::reconcileStoredCredential(const ConnectionDraft& draft, bool remember) {
    // The keyring may wait (an unlock prompt, a slow bus): off the GUI thread.
    reaper_.run([draft, remember, store = credentialStore_, self = QPointer<VelmoraAppDelegate>(this)] {
        auto notice = ConnectionCompletion::reconcileStoredCredential(draft, remember, store);
        if (!notice)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, notice = std::move(*notice)] {
                if (!self)
                    return;
                if (Workspace* active = self->activeWorkspace())
                    active->feedSystem(toQString(notice));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace velmora
