#pragma once

// The remote panel's two menus, built anew each time from what the panel can do at that moment:
// "更多操作" under the toolbar's button, and the menu of a row (or of the empty space below the
// rows) in the table. A chosen item goes back to the panel as its action. GUI thread only.

#include <functional>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>

#include "VelmoraCore/Interface/FilePanels/RemotePanelMenus.hpp"

class QMenu;

namespace velmora {

class ChromeButton;
class FilePanelFrame;
class RemotePanelContext;

class RemotePanelMenuController final : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        /// What the panel can do now.
        std::function<RemotePanelMenus::PanelState()> state;
        /// Runs a chosen item's action.
        std::function<void(RemotePanelMenus::Action)> perform;
    };

    RemotePanelMenuController(RemotePanelContext& panel, FilePanelFrame& frame, Hooks hooks);
    ~RemotePanelMenuController() override;

    /// Builds and opens the row menu for a click at `position` (table viewport coordinates); a
    /// click on an unselected row selects it first.
    void showRowMenu(const QPoint& position);
    /// Builds and opens "更多操作" below `anchor`.
    void showMoreMenu(ChromeButton* anchor);
    /// The row the last row menu was opened on, -1 for empty space.
    [[nodiscard]] int clickedRow() const { return clickedRow_; }
    /// The last menu of each kind built.
    [[nodiscard]] QMenu* moreMenu() const;
    [[nodiscard]] QMenu* rowMenu() const;

private:
    /// A fresh menu in place of `previous`, filled with `items`.
    QMenu* replaceMenu(QMenu* previous, const std::vector<RemotePanelMenus::Item>& items);

    RemotePanelContext& panel_;
    FilePanelFrame& frame_;
    Hooks hooks_;
    QPointer<QMenu> moreMenu_;
    QPointer<QMenu> rowMenu_;
    int clickedRow_ = -1;
};

}  // namespace velmora
