#pragma once

// Every window that holds tabs: the main window's tab host and the detached windows, with the order
// windows were activated in. Answers which host holds a tab and which has the keyboard, and ends a
// tab drag that left its strip: into another strip, or into a new detached window. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "VelmoraCore/Support/Uuid.hpp"

class QFont;

namespace velmora {

class MainWindow;
class OperationLog;
class TabHostController;
class TabHostServices;
class Workspace;
class WorkspaceHost;
class WorkspaceWindowController;

class WindowRegistry final : public QObject {
    Q_OBJECT

public:
    /// `main` is the main window's host; it outlives this.
    WindowRegistry(TabHostServices& services, TabHostController& main,
                   std::shared_ptr<OperationLog> operationLog);
    ~WindowRegistry() override;

    [[nodiscard]] TabHostController& main() const { return main_; }
    /// The main window's tabs, then each detached window's, windows in the order they opened.
    [[nodiscard]] std::vector<Workspace*> allWorkspaces() const;
    /// The tab wherever it lives.
    [[nodiscard]] Workspace* hostedWorkspace(const Uuid& id) const;
    /// The host that holds the tab; none when no window does.
    [[nodiscard]] TabHostController* host(const Uuid& id) const;
    /// The host of the active window (a dialog counts as its parent window); the main window when
    /// no host's window is active.
    [[nodiscard]] TabHostController& keyWorkspaceHost() const;
    /// The active tab of the window with the keyboard, else the main window's.
    [[nodiscard]] Workspace* keyWorkspace() const;
    [[nodiscard]] bool isDetached(const TabHostController& host) const { return &host != &main_; }
    [[nodiscard]] const std::vector<std::unique_ptr<WorkspaceWindowController>>& detachedWindows() const {
        return detachedWindows_;
    }

    /// The front-most host whose tab strip lies under the global point, with where a tab dropped
    /// there lands.
    [[nodiscard]] std::optional<std::pair<WorkspaceHost*, int>> tabBarTarget(QPoint globalPoint) const;
    /// A tab dragged out of its strip: into the strip under the point, else (over empty desktop or
    /// its own window) into a new detached window; a drop on another window does nothing.
    void finishTabDrag(const Uuid& id, WorkspaceHost& source, QPoint globalPoint);
    /// The content rectangle of a new detached window for a tab dropped at the point.
    [[nodiscard]] static QRect detachedFrame(QPoint globalPoint, QSize contentSize);

    void applyTheme();
    void applyTerminalFont(const QFont& font);
    /// Quitting: every detached window closes without asking and hands over its tabs.
    std::vector<std::unique_ptr<Workspace>> closeDetachedForQuit();

    /// Installs a menu bar on a detached window as it opens; unset means none.
    std::function<void(MainWindow&)> menuBarInstaller;

private:
    void trackWindowOrder();
    /// A detached window that closed; it is let go of after the current event.
    void unregister(WorkspaceWindowController& controller);

    TabHostServices& services_;
    TabHostController& main_;
    std::shared_ptr<OperationLog> operationLog_;
    std::vector<std::unique_ptr<WorkspaceWindowController>> detachedWindows_;
    /// Top-level windows, most recently activated first (Qt keeps no such order).
    std::vector<QPointer<QWidget>> windowOrder_;
};

}  // namespace velmora
