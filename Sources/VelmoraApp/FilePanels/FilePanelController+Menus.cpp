// The remote panel's menus: "更多操作" under the toolbar's button and the row menu, built from
// what the panel can do now; their actions go to the panel's parts.

#include <QMenu>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteFileOperations.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

void FilePanelController::openClickedEntry() {
    activateRow(menuRow_ >= 0 ? menuRow_ : tableView_->currentIndex().row());
}

RemotePanelMenus::PanelState FilePanelController::menuState() const {
    RemotePanelMenus::PanelState state;
    state.ready = canPerformFileAction();
    state.includeHidden = folder_.includeHidden();
    const std::vector<RemoteEntry> selected = selectedEntries();
    state.selectedCount = selected.size();
    if (selected.size() == 1)
        state.singleName = selected.front().name;
    state.canSyncTerminal = static_cast<bool>(onSyncTerminalDirectory);
    return state;
}

void FilePanelController::fillMenu(QMenu* menu, const std::vector<RemotePanelMenus::Item>& items) {
    using RemotePanelMenus::Action;
    for (const RemotePanelMenus::Item& item : items) {
        if (item.action == Action::separator) {
            menu->addSeparator();
            continue;
        }
        // A server's name in a title is text: "&" would otherwise become a mnemonic.
        QAction* action = menu->addAction(toQString(item.title).replace(u'&', QStringLiteral("&&")));
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const QPointer<FilePanelController> self(this);
        connect(action, &QAction::triggered, this, [self, which = item.action] {
            if (!self)
                return;
            switch (which) {
                case Action::openEntry:
                    self->openClickedEntry();
                    break;
                case Action::download:
                    self->transfers_->download();
                    break;
                case Action::goToPath:
                    self->operations_->goToPath();
                    break;
                case Action::newFolder:
                    self->operations_->createFolder();
                    break;
                case Action::rename:
                    self->operations_->renameEntry();
                    break;
                case Action::permissions:
                    self->operations_->editPermissions();
                    break;
                case Action::copyPaths:
                    self->operations_->copyPaths();
                    break;
                case Action::upload:
                    self->transfers_->upload();
                    break;
                case Action::toggleHidden:
                    self->toggleHidden();
                    break;
                case Action::refresh:
                    self->refresh();
                    break;
                case Action::syncTerminal:
                    self->syncTerminalDirectory();
                    break;
                case Action::deleteEntries:
                    self->operations_->deleteEntry();
                    break;
                case Action::separator:
                    break;
            }
        });
    }
}

void FilePanelController::showRowMenu(const QPoint& position) {
    const int row = frame_->rowAt(position);
    std::optional<RemotePanelMenus::ClickedEntry> clicked;
    menuRow_ = -1;
    if (row >= 0 && static_cast<std::size_t>(row) < entries().size()) {
        menuRow_ = row;
        if (!tableView_->selectionModel()->isRowSelected(row, QModelIndex()))
            tableView_->selectRow(row);
        const RemoteEntry& entry = entries()[static_cast<std::size_t>(row)];
        clicked = RemotePanelMenus::ClickedEntry{entry.isDirectory(), entry.name};
    }
    if (rowMenu_)
        rowMenu_->deleteLater();
    rowMenu_ = new QMenu(view());
    rowMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(rowMenu_, RemotePanelMenus::rowMenu(menuState(), clicked));
    rowMenu_->popup(tableView_->viewport()->mapToGlobal(position));
}

QMenu* FilePanelController::moreMenu() const {
    return moreMenu_;
}

QMenu* FilePanelController::rowMenu() const {
    return rowMenu_;
}

void FilePanelController::showMoreMenu() {
    if (moreMenu_)
        moreMenu_->deleteLater();
    moreMenu_ = new QMenu(view());
    moreMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(moreMenu_, RemotePanelMenus::moreMenu(menuState()));
    ChromeButton* more = buttons_.more;
    moreMenu_->popup(more->mapToGlobal(QPoint(more->width() / 2, more->height())));
}

}  // namespace velmora
