/*
 * Builds the remote panel's two popup menus and sends a chosen action back through a hook. Both
 * menus ask for the panel's state as they open, pass an item list to one shared builder, and keep
 * the result in a guarded pointer that turns null once the menu is gone. The row menu also records
 * the clicked row before it opens, for an action that runs later.
 */
#include "VelmoraApp/FilePanels/RemotePanelMenuController.hpp"

#include <QMenu>
#include <QTableView>

#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"
#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

RemotePanelMenuController::RemotePanelMenuController(RemotePanelContext& panel, FilePanelFrame& frame,
                                                     Hooks hooks)
    : panel_(panel), frame_(frame), hooks_(std::move(hooks)) {}

RemotePanelMenuController::~RemotePanelMenuController() = default;

QMenu* RemotePanelMenuController::replaceMenu(QMenu* previous,
                                              const std::vector<RemotePanelMenus::Item>& items) {
    using RemotePanelMenus::Action;
    // Deleted through the event loop, since the old menu may still be open or delivering a signal.
    // One that closed earlier has deleted itself and arrives here as null.
    if (previous != nullptr)
        previous->deleteLater();
    auto* menu = new QMenu(frame_.dropTarget());
    menu->setAttribute(Qt::WA_DeleteOnClose);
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
        const QPointer<RemotePanelMenuController> self(this);
        connect(action, &QAction::triggered, this, [self, which = item.action] {
            if (self && which != Action::separator)
                self->hooks_.perform(which);
        });
    }
    return menu;
}

void RemotePanelMenuController::showRowMenu(const QPoint& position) {
    const int row = frame_.rowAt(position);
    const std::vector<RemoteEntry>& entries = panel_.entries();
    QTableView* table = frame_.tableView();
    std::optional<RemotePanelMenus::ClickedEntry> clicked;
    // Cleared first, so a click below the rows leaves -1 and no clicked entry for the item
    // builder.
    clickedRow_ = -1;
    if (row >= 0 && static_cast<std::size_t>(row) < entries.size()) {
        clickedRow_ = row;
        // A row already selected is left alone: selecting it again could shrink a selection of
        // several rows to one.
        if (!table->selectionModel()->isRowSelected(row, QModelIndex()))
            table->selectRow(row);
        const RemoteEntry& entry = entries[static_cast<std::size_t>(row)];
        clicked = RemotePanelMenus::ClickedEntry{entry.isDirectory(), entry.listedName()};
    }
    rowMenu_ = replaceMenu(rowMenu_, RemotePanelMenus::rowMenu(hooks_.state(), clicked));
    // The position counts from the viewport, which starts below the table's header, so the
    // viewport does the mapping.
    rowMenu_->popup(table->viewport()->mapToGlobal(position));
}

void RemotePanelMenuController::showMoreMenu(ChromeButton* anchor) {
    moreMenu_ = replaceMenu(moreMenu_, RemotePanelMenus::moreMenu(hooks_.state()));
    moreMenu_->popup(anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())));
}

QMenu* RemotePanelMenuController::moreMenu() const {
    return moreMenu_;
}

QMenu* RemotePanelMenuController::rowMenu() const {
    return rowMenu_;
}

}  // namespace velmora
