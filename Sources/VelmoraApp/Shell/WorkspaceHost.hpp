#pragma once

// A window that holds tabs: the main window and every detached terminal window. Each has its
// window, its tab strip, its tabs in strip order and an active tab. A tab moves between hosts
// with everything it runs (terminal, session, forwarding, panels); nothing reconnects.
// GUI thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "VelmoraCore/Support/Uuid.hpp"

class QWidget;

namespace velmora {

class Workspace;
class WorkspaceTabBar;

class WorkspaceHost {
public:
    virtual ~WorkspaceHost() = default;

    [[nodiscard]] virtual QWidget* hostWindow() const = 0;
    [[nodiscard]] virtual WorkspaceTabBar* hostTabBar() const = 0;
    [[nodiscard]] virtual std::vector<Workspace*> workspaces() const = 0;
    [[nodiscard]] virtual const std::optional<Uuid>& activeID() const = 0;
    /// The active tab; the first one when the active one is unknown.
    [[nodiscard]] virtual Workspace* activeWorkspace() const = 0;
    /// Whether the host's remote tabs show their remote panel.
    [[nodiscard]] virtual bool showsRemotePanel() const = 0;

    /// Inserts a tab that comes from another host at `index` (clamped) and makes it active.
    virtual void putWorkspace(std::unique_ptr<Workspace> workspace, long index) = 0;
    virtual void activate(Workspace& workspace, bool focusTerminal = true) = 0;
    /// Closes a tab as the close command does, asking first when it still runs something.
    virtual void closeTab(const Uuid& id) = 0;

    struct Taken {
        std::unique_ptr<Workspace> workspace;
        std::size_t index = 0;
    };
    /// Removes a tab without closing it (its pane leaves the window); none when not held here.
    virtual std::optional<Taken> takeWorkspace(const Uuid& id) = 0;
    /// A detached window closes once no tab is left; the main window never does.
    virtual void closeIfEmpty() {}
    /// Whether the host's window is going away (a detached window once its close was handled).
    [[nodiscard]] virtual bool isHostClosing() const { return false; }
};

}  // namespace velmora
