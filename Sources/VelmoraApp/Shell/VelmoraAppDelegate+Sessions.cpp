// The session list: made at launch, answered by its coordinator, connected through the app's own
// connect entry point.

#include <QPointer>

#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

namespace velmora {

void VelmoraAppDelegate::setUpSessionList() {
    const QPointer<VelmoraAppDelegate> self(this);
    SessionListServices services;
    services.presentConnectionForm = [self](const ConnectionDraft& draft, QWidget* over) {
        if (self)
            self->presentConnectionForm(draft, over);
    };
    services.isConnectionFormOpen = [self] { return self && self->connectionForm_; };
    services.connectInNewWorkspace = [self](const ConnectionDraft& draft, QWidget* hostKeyParent,
                                            std::function<void(const ConnectOutcome&)> completion) {
        if (!self) {
            completion(ConnectOutcome{.failure = ConnectionFailure{"应用已退出", "无法继续连接。"}});
            return;
        }
        // Nothing stops an attempt started from the list; the request need not be kept.
        (void)self->connectInNewWorkspace(draft, ConnectOptions{.hostKeyParent = hostKeyParent},
                                          std::move(completion));
    };
    services.finishConnection = [self](const ConnectionDraft& draft, const Uuid& workspaceID) {
        if (!self)
            return;
        // The tab this row's attempt made, whichever tab is active now: attempts overlap.
        if (Workspace* tab = self->workspace(workspaceID))
            self->activate(*tab, true);
        // The list never touches the keyring.
        self->finishConnection(draft, std::nullopt, workspaceID);
    };
    services.showAlert = [self](const QString& title, const QString& message) {
        if (self)
            self->showAlert(title, message);
    };
    services.reloadFormBookmarks = [self] {
        if (self && self->connectionForm_)
            self->connectionForm_->reloadMenus(std::nullopt);
    };
    sessionList_ = std::make_unique<SessionListCoordinator>(
        *sessionRepository_, credentialStore_, operationLog_, std::move(services), themeProvider_);
}

}  // namespace velmora
