// The session list: made at launch, answered by its coordinator, connected through the app's own
// connect entry point.

#include <QPointer>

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
        try {
            self->sessionRepository_->store.recordRecent(draft.profile(), std::chrono::system_clock::now());
        } catch (const std::exception&) {
            // The connection stands; only the recent is not kept on disk.
        }
        self->sessionList_->reloadSessionList(std::nullopt);
        self->sessionList_->listWindow()->hide();
        self->window_->raise();
        self->window_->activateWindow();
        if (Workspace* tab = self->workspace(workspaceID))
            self->activate(*tab, true);
    };
    services.showAlert = [self](const QString& title, const QString& message) {
        if (self)
            self->showAlert(title, message);
    };
    sessionList_ = std::make_unique<SessionListCoordinator>(
        *sessionRepository_, CredentialStore(std::string(CredentialStore::defaultService)), operationLog_,
        std::move(services), themeProvider_);
}

}  // namespace velmora
