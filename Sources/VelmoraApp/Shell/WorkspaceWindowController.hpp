#pragma once

// A detached terminal window: a tab dragged out of a strip into free space opens here, with its
// own strip (no new-tab or panel buttons) over the panes of its tabs. Its tab list is a tab host
// of its own; this keeps the frame: showing, theming, and closing once its last tab leaves or when
// the user closes it (asking first while tabs still run something). GUI thread only.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "VelmoraApp/Kit/PanelDialogs.hpp"

class QFont;

namespace velmora {

class ChromeRootView;
class MainWindow;
class PaneHost;
class TabHostController;
class TabHostServices;
class Workspace;
class WorkspaceTabBar;

class WorkspaceWindowController final : public QObject {
    Q_OBJECT

public:
    /// `frame` is the window's content rectangle on the screen; `installMenuBar` gives the window
    /// its menu bar, when set.
    WorkspaceWindowController(TabHostServices& services, std::unique_ptr<Workspace> workspace, QRect frame,
                              const std::function<void(MainWindow&)>& installMenuBar);
    ~WorkspaceWindowController() override;

    /// Shows the window growing in from near the point where its tab was dropped.
    void showDetached(QPoint near);

    [[nodiscard]] MainWindow* window() const { return window_; }
    [[nodiscard]] PaneHost* paneHost() const { return paneHost_; }
    [[nodiscard]] TabHostController& tabs() const { return *tabs_; }
    [[nodiscard]] bool isClosing() const { return isClosingHandled_; }

    void applyTheme();

    /// The question shown while the user decides about closing a tab or the window.
    [[nodiscard]] AlertDialog* pendingQuestion() const;
    /// Quitting: the window closes without asking and hands its tabs to the caller, who closes
    /// them.
    std::vector<std::unique_ptr<Workspace>> closeForQuit();

    /// The window closed; the owner lets go of this after the current event.
    std::function<void(WorkspaceWindowController&)> onClosed;

private:
    /// Closes the window once no tab is left.
    void closeIfEmpty();
    [[nodiscard]] bool shouldClose();
    void windowWillClose();

    TabHostServices& services_;
    QPointer<MainWindow> window_;
    WorkspaceTabBar* tabBar_;
    PaneHost* paneHost_;
    ChromeRootView* rootView_;
    std::unique_ptr<TabHostController> tabs_;
    bool isClosingHandled_ = false;
    bool closeApproved_ = false;
    QPointer<AlertDialog> windowQuestion_;
};

}  // namespace velmora
