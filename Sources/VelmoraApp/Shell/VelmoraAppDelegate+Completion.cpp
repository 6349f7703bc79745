// Finishing a connection made from the form or the session list: the newest recent, the session
// list refreshed and closed, the main window in front.

#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

namespace velmora {

void VelmoraAppDelegate::finishConnection(const ConnectionDraft& draft,
                                          std::optional<bool> /*rememberCredentials*/,
                                          const std::optional<Uuid>& /*workspaceID*/) {
    try {
        sessionRepository_->store.recordRecent(draft.profile(), std::chrono::system_clock::now());
    } catch (const std::exception&) {
        // The connection stands; only the recent is not kept on disk.
    }
    if (sessionList_) {
        sessionList_->reloadSessionList(std::nullopt);
        // A list still connecting a row of its own stays open: that attempt's progress and
        // questions show on it.
        if (!sessionList_->list().presenter().isBusy())
            sessionList_->listWindow()->hide();
    }
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
    if (Workspace* active = activeWorkspace())
        active->terminalView()->setFocus(Qt::OtherFocusReason);
}

}  // namespace velmora
