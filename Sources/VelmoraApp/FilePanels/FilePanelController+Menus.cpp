// What the remote panel's menus offer and what their items do.

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteFileOperations.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/FilePanels/RemotePanelMenuController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"

namespace velmora {

// Tells the menus what state the panel is in and carries out the action chosen from them.
// menuState gathers the facts the items depend on, and performMenuAction hands the action to the
// transfers, the file operations, the follow or the panel's own methods.
void FilePanelController::openClickedEntry() {
    const int clicked = menus_->clickedRow();
    // A negative clicked row means none was clicked, and the current row is used. Without a
    // current row either, row() is -1, which activateRow ignores.
    activateRow(clicked >= 0 ? clicked : tableView_->currentIndex().row());
}

RemotePanelMenus::PanelState FilePanelController::menuState() const {
    RemotePanelMenus::PanelState state;
    state.ready = canPerformFileAction();
    state.includeHidden = folder_.includeHidden();
    const std::vector<RemoteEntry> selected = selectedEntries();
    state.selectedCount = selected.size();
    // The name is set for exactly one selected entry; with none or several, singleName keeps its
    // initial value.
    if (selected.size() == 1)
        state.singleName = selected.front().listedName();
    // True only while a handler is set.
    state.canSyncTerminal = static_cast<bool>(onSyncTerminalDirectory);
    return state;
}

void FilePanelController::performMenuAction(RemotePanelMenus::Action action) {
    using RemotePanelMenus::Action;
    // There is no default case, so a compiler that checks enum switches can point out an action
    // added later but not handled here.
    switch (action) {
        case Action::openEntry:
            openClickedEntry();
            break;
        case Action::download:
            transfers_->download();
            break;
        case Action::goToPath:
            operations_->goToPath();
            break;
        case Action::newFolder:
            operations_->createFolder();
            break;
        case Action::rename:
            operations_->renameEntry();
            break;
        case Action::permissions:
            operations_->editPermissions();
            break;
        case Action::copyPaths:
            operations_->copyPaths();
            break;
        case Action::upload:
            transfers_->upload();
            break;
        case Action::toggleHidden:
            toggleHidden();
            break;
        case Action::refresh:
            refresh();
            break;
        case Action::syncTerminal:
            follow_->resumeForSync();
            break;
        case Action::deleteEntries:
            operations_->deleteEntry();
            break;
        // A separator has nothing to run; its case only keeps the switch complete.
        case Action::separator:
            break;
    }
}

}  // namespace velmora
