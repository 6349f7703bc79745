#pragma once

// What a window's tab list needs of the program around it: the shared parts a new tab is made
// with, and where the requests of its tabs go (reconnecting, a channel's end, a tab dragged out of
// its strip, a remote copy). GUI thread only.

#include <filesystem>
#include <optional>

#include <QPoint>

#include "VelmoraCore/Support/Uuid.hpp"

class QFont;
class QObject;

namespace velmora {

class BackgroundReaper;
class ChannelEndReason;
struct ConnectionDraft;
class FilePanelController;
class ThemeProviding;
class Workspace;
class WorkspaceHost;

class TabHostServices {
public:
    virtual ~TabHostServices() = default;

    [[nodiscard]] virtual QFont terminalFont() const = 0;
    [[nodiscard]] virtual ThemeProviding* themeProvider() const = 0;
    [[nodiscard]] virtual BackgroundReaper& reaper() const = 0;
    /// Whether new local tabs start their login shell.
    [[nodiscard]] virtual bool startsShells() const = 0;
    /// Tabs that leave for good are let go of after the current event, while this lives.
    [[nodiscard]] virtual QObject* releaseContext() = 0;
    /// The folder the program's local panel shows; none without one.
    [[nodiscard]] virtual std::optional<std::filesystem::path> localPanelFolder() const = 0;

    /// A tab leaves for good: its reconnection stops and its port-forward sheet closes.
    virtual void tabWillClose(const Uuid& id) = 0;
    /// Ctrl+R in the active remote tab that has no channel.
    virtual void reconnectTab(Workspace& workspace) = 0;
    virtual void channelEnded(Workspace& workspace, const ChannelEndReason& reason) = 0;
    virtual void filePanelFocused(FilePanelController& panel) = 0;
    virtual void tabDraggedOut(const Uuid& id, WorkspaceHost& source, QPoint globalPoint) = 0;
    /// A copy of a remote tab connects anew in a new tab of the main window.
    virtual void duplicateRemote(const ConnectionDraft& draft) = 0;
};

}  // namespace velmora
