#pragma once

// A detached terminal window: a tab dragged out of a strip into free space opens here, with its
// own strip (no new-tab or panel buttons) over the panes of its tabs, and the same tab operations
// as the main window. It is a workspace host; the delegate keeps it until it closes, which it does
// once its last tab leaves, or when the user closes it (asking first while tabs still run
// something). GUI thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "VelmoraApp/Shell/WorkspaceHost.hpp"
#include "VelmoraCore/Interface/TabList.hpp"

class QMessageBox;

namespace velmora {

class ChromeRootView;
class MainWindow;
class PaneHost;
class VelmoraAppDelegate;

class WorkspaceWindowController final : public QObject, public WorkspaceHost {
    Q_OBJECT

public:
    /// `frame` is the window's content rectangle on the screen.
    WorkspaceWindowController(VelmoraAppDelegate& app, std::unique_ptr<Workspace> workspace, QRect frame);
    ~WorkspaceWindowController() override;

    /// Shows the window growing in from near the point where its tab was dropped.
    void showDetached(QPoint near);

    [[nodiscard]] MainWindow* window() const { return window_; }
    [[nodiscard]] PaneHost* paneHost() const { return paneHost_; }

    // The host.
    [[nodiscard]] QWidget* hostWindow() const override;
    [[nodiscard]] WorkspaceTabBar* hostTabBar() const override { return tabBar_; }
    [[nodiscard]] std::vector<Workspace*> hostWorkspaces() const override;
    [[nodiscard]] std::optional<Uuid> hostActiveID() const override { return activeID_; }
    [[nodiscard]] Workspace* hostActiveWorkspace() const override;
    [[nodiscard]] bool hostRemotePanelVisible() override { return isRemotePanelVisible; }
    void putWorkspace(std::unique_ptr<Workspace> workspace, long index) override;
    void activateHostedWorkspace(Workspace& workspace) override { activate(workspace); }
    void closeHostedTab(const Uuid& id) override { closeTab(id); }
    std::optional<Taken> takeWorkspace(const Uuid& id) override;
    void closeIfEmpty() override;
    [[nodiscard]] bool isHostClosing() const override { return isClosingHandled_; }

    /// Whether a remote active tab shows its file panel in this window; not kept across runs.
    bool isRemotePanelVisible = true;

    // Tab operations.
    void activate(Workspace& workspace);
    void selectTab(const Uuid& id);
    void selectTab(int index);
    void shiftTab(int step);
    void reorderTab(const Uuid& id, int target);
    void closeTab(const Uuid& id);
    void closeOtherTabs(const Uuid& keeping);
    /// Closes a tab without asking: its reconnect stops, its port-forward sheet closes and its
    /// persisted transfers are discarded.
    void closeForGood(const Uuid& id);
    void duplicateHostedTab(const Uuid& id);
    [[nodiscard]] std::string nextLocalName() const;
    void refreshHostTabs();
    void layoutActiveWorkspace();
    void applyTheme();
    void applyTerminalFont(const QFont& font);

    /// The question shown while the user decides about closing a tab or the window.
    [[nodiscard]] QMessageBox* pendingQuestion() const { return pendingQuestion_; }
    /// Quitting: the window closes without asking and hands its tabs to the caller, who closes
    /// them.
    std::vector<std::unique_ptr<Workspace>> closeForQuit();

private:
    void adopt(Workspace& workspace);
    [[nodiscard]] Workspace* workspace(const Uuid& id) const;
    [[nodiscard]] TabList tabList() const;
    /// Drops a tab from the list without closing it; the next one becomes active or the window
    /// closes when none is left. The caller owns the tab from then on.
    std::unique_ptr<Workspace> discardHostedWorkspace(const Uuid& id);
    [[nodiscard]] bool shouldClose();
    void windowWillClose();
    void ask(const TabQuestion& question, std::function<void()> onConfirm);

    QPointer<VelmoraAppDelegate> app_;
    QPointer<MainWindow> window_;
    WorkspaceTabBar* tabBar_;
    PaneHost* paneHost_;
    ChromeRootView* rootView_;
    std::vector<std::unique_ptr<Workspace>> workspaces_;
    std::optional<Uuid> activeID_;
    bool isClosingHandled_ = false;
    bool closeApproved_ = false;
    QPointer<QMessageBox> pendingQuestion_;
};

/// Lets go of a tab that leaves for good after the current event (it may be closing from inside
/// one of its own callbacks).
void releaseWorkspaceLater(std::unique_ptr<Workspace> workspace, QObject* context);

}  // namespace velmora
