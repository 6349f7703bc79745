#pragma once

// The hub of the program: it owns the main window (tab strip over a split of the local file
// panel and the host of the tabs' panes), the main window's tabs, the process's stores, and the
// one quit path that every way of quitting takes. GUI thread only; it never waits there for a
// channel or a session.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>

#include "VelmoraApp/Connection/ConnectCoordinator.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/WorkspaceHost.hpp"
#include "VelmoraCore/Interface/TabList.hpp"
#include "VelmoraCore/SSH/ReconnectPolicy.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class BackgroundReaper;
class ChromeRootView;
class ConnectionFormWindow;
class FilePanelActionTarget;
class LocalFilePanelController;
class MenuActions;
struct MenuHostState;
class OperationLog;
class PanelCardView;
class PaneHost;
class PortForwardSheetController;
class PreferencesWindowController;
class PreferenceStore;
class SessionListCoordinator;
class SessionRepository;
class ThemeProviding;
class ThemedSplitView;
class Workspace;
class WorkspaceTabBar;
class WorkspaceWindowController;
class ChannelEndReason;
class FilePanelActionTarget;
class SecretBackend;
class SoftwareUpdater;
class UpdateFramework;
class UpdateScheduler;

class VelmoraAppDelegate final : public QObject, public WorkspaceHost {
    Q_OBJECT

public:
    /// What the delegate works on; the defaults are the process's own (tests give their own).
    struct Environment {
        PreferenceStore* preferences = nullptr;
        ThemeProviding* themeProvider = nullptr;
        std::shared_ptr<OperationLog> operationLog;
        std::optional<std::filesystem::path> terminalPreferencesFile;
        BackgroundReaper* reaper = nullptr;
        /// Whether new local tabs start their login shell.
        bool startsShells = true;
        /// The session library (bookmarks and recents); the user's own when none.
        std::optional<std::filesystem::path> sessionLibraryFile{};
        /// Where passwords and passphrases are kept; the desktop keyring when none.
        std::shared_ptr<SecretBackend> credentialBackend{};
        /// Makes the update framework at launch; the build's own feed when none.
        std::function<std::unique_ptr<UpdateFramework>()> updateFramework{};
    };

    /// On the process's own stores.
    VelmoraAppDelegate();
    explicit VelmoraAppDelegate(Environment environment);
    ~VelmoraAppDelegate() override;

    /// The launch sequence: preferences, the operation log, the theme, the main window, the first
    /// tab with its shell.
    void applicationDidFinishLaunching();
    /// The connection the VELMORA_ variables name, if any; the last step of launching.
    void startInitialConnection();

    // Views.
    [[nodiscard]] MainWindow* window() const { return window_; }
    [[nodiscard]] WorkspaceTabBar* tabBar() const { return tabBar_; }
    [[nodiscard]] ThemedSplitView* outerSplit() const { return outerSplit_; }
    [[nodiscard]] PanelCardView* localCard() const { return localCard_; }
    [[nodiscard]] LocalFilePanelController* localFilePanel() const { return localFilePanel_; }
    [[nodiscard]] PaneHost* paneHost() const { return paneHost_; }
    [[nodiscard]] ChromeRootView* rootView() const { return rootView_; }

    // The main window's tabs.
    [[nodiscard]] std::vector<Workspace*> workspaces() const;
    [[nodiscard]] const std::optional<Uuid>& activeID() const { return activeID_; }
    [[nodiscard]] Workspace* activeWorkspace() const;
    [[nodiscard]] Workspace* lastLocalWorkspace() const;
    [[nodiscard]] Workspace* workspace(const Uuid& id) const;
    /// The tab wherever it lives: the main window or a detached window.
    [[nodiscard]] Workspace* hostedWorkspace(const Uuid& id) const;

    void activate(Workspace& workspace, bool focusTerminal);
    void refreshTabs();
    void adopt(Workspace& workspace);
    void selectTab(const Uuid& id);
    void closeTab(const Uuid& id);
    void performCloseTab(const Uuid& id);
    void closeOtherTabs(const Uuid& keeping);
    void duplicateTab(const Uuid& id);
    void reorderTab(const Uuid& id, int target);
    void shiftTab(int step);
    void moveWorkspace(std::size_t from, long to);
    [[nodiscard]] bool canCloseWorkspace(const Workspace& workspace) const;
    Workspace* createLocalTerminal(const std::optional<std::string>& workingDirectory);
    Workspace& ensureLocalWorkspace();
    /// A new local tab (no shell yet), adopted and placed after the active one.
    Workspace& insertLocalWorkspace();
    void startLocalTerminal(Workspace& workspace, bool bringToFront);
    [[nodiscard]] std::string nextLocalTerminalName() const;
    [[nodiscard]] std::size_t indexAfterActive() const;
    /// What a tab shows when its channel ended; a remote tab whose channel failed reconnects by
    /// itself.
    void handleChannelEnded(Workspace& workspace, const ChannelEndReason& reason);

    // Reconnecting.
    /// Counts down to automatic attempt `attempt` (from 1) of a remote tab, or gives up after the
    /// policy's last one.
    void scheduleAutoReconnect(Workspace& workspace, std::int64_t attempt);
    void performAutoReconnect(Workspace& workspace, std::int64_t attempt);
    /// Stops a pending countdown or attempt of the tab; an attempt under way is stopped and what it
    /// made is torn down.
    void cancelAutoReconnect(const Uuid& id);
    [[nodiscard]] bool hasPendingReconnect(const Uuid& id) const { return autoReconnects_.contains(id); }
    /// The reconnect command: the key window's active remote tab connects anew at once,
    /// superseding any automatic attempt; without such a tab the connection form opens (nothing
    /// while it is open).
    void reconnectActive();
    /// Reconnects a remote tab that has a draft at once, wherever it lives.
    void reconnectTab(Workspace& workspace);
    /// The disconnect command: the key window's active remote tab lets go of its connection and stops
    /// reconnecting.
    void disconnectActive();
    [[nodiscard]] const ReconnectPolicy& reconnectPolicy() const { return reconnectPolicy_; }

    // Panes of the main window.
    [[nodiscard]] bool isLocalPanelVisible();
    [[nodiscard]] bool isFilePanelVisible();
    [[nodiscard]] bool isTerminalVisible();
    void setLocalPanelVisible(bool visible, bool persist);
    void setFilePanelVisible(bool visible, bool persist);
    void setTerminalVisible(bool visible, bool persist);
    [[nodiscard]] double lastLocalWidth() const { return lastLocalWidth_; }

    // Connecting.
    /// Connects `draft` in a new remote tab after the active one; returns at once. `completion`
    /// runs once, later, on the GUI thread: success carries the tab's id; on failure or stop the
    /// tab is gone again and the tab active before is back. `stop()` on the answer stops it.
    std::shared_ptr<ConnectRequest> connectInNewWorkspace(ConnectionDraft draft, ConnectOptions options,
                                                          ConnectCoordinator::Completion completion);
    /// A new remote tab for `draft` (phase connecting, no session), adopted, placed after the
    /// active tab and activated.
    Workspace& insertRemoteWorkspace(const ConnectionDraft& draft);
    /// Drops a tab without asking, then brings back `previous` when it is still there.
    void removeWorkspace(const Uuid& id, const std::optional<Uuid>& previous);
    /// Shows a failure in `workspace` (else the active tab) unless that tab still has a session or
    /// a channel.
    void reportFailure(const ConnectionFailure& failure, Workspace* workspace);
    /// After a connection from the form, the session list or the reconnect command: names the tab
    /// and marks it connected, records the newest recent, reconciles the keyring when the form gave
    /// a remember choice, refreshes and closes the session list.
    void finishConnection(const ConnectionDraft& draft, std::optional<bool> rememberCredentials,
                          const std::optional<Uuid>& workspaceID);
    /// Saves the secret (remember on) or only tells of one kept (off), off the GUI thread; a notice
    /// goes to the active tab.
    void reconcileStoredCredential(const ConnectionDraft& draft, bool remember);
    [[nodiscard]] const CredentialStore& credentialStore() const { return credentialStore_; }
    /// The host and port of the last host-key failure, for the forget-host-key command.
    [[nodiscard]] const std::optional<std::pair<std::string, std::uint16_t>>& lastHostKeyEndpoint() const {
        return lastHostKeyEndpoint_;
    }
    void setLastHostKeyEndpoint(std::pair<std::string, std::uint16_t> endpoint) {
        lastHostKeyEndpoint_ = std::move(endpoint);
    }
    [[nodiscard]] ConnectCoordinator& connector() { return *connector_; }
    [[nodiscard]] SessionRepository& sessionRepository() { return *sessionRepository_; }
    [[nodiscard]] const std::shared_ptr<OperationLog>& operationLog() const { return operationLog_; }
    [[nodiscard]] BackgroundReaper& reaper() const { return reaper_; }

    /// Opens the port-forward sheet of the active tab over the main window (again, for the tab
    /// that owns the open one); a tab without a session is told that forwarding needs one.
    void showPortForwarding();
    [[nodiscard]] PortForwardSheetController* portForwardSheet() const;
    /// Closes the port-forward sheet when it belongs to the tab.
    void dismissPortForwardSheet(const Uuid& owner);

    void showAlert(const QString& title, const QString& message);
    void applyTheme();

    /// The session list, made hidden at launch; Ctrl+L reloads and shows it.
    void setUpSessionList();
    [[nodiscard]] SessionListCoordinator* sessionList() const { return sessionList_.get(); }
    /// Opens the connection form filled with `initial` over `over` (else the active window, else
    /// the session list). One form at a time: while one is open it is only brought forward.
    void presentConnectionForm(const ConnectionDraft& initial, QWidget* over = nullptr);
    /// "新建标签页…": a blank form.
    void showConnectionForm();
    [[nodiscard]] ConnectionFormWindow* connectionForm() const;

    /// The settings window, made on first use and kept; shown over the main window.
    void showPreferences();
    [[nodiscard]] PreferencesWindowController* preferencesWindow() const { return preferencesWindow_.get(); }
    /// Keeps the terminal preferences and gives every tab their font.
    void applyTerminalPreferences(const TerminalAppearancePreferences& preferences);
    [[nodiscard]] const TerminalAppearancePreferences& terminalPreferences() const {
        return terminalPreferences_;
    }

    [[nodiscard]] SoftwareUpdater& softwareUpdater() const { return *softwareUpdater_; }

    // Menus.
    /// The shared menu actions; every window that hosts tabs makes its menu bar from them.
    [[nodiscard]] MenuActions* menuActions() const { return menuActions_.get(); }
    [[nodiscard]] MenuHostState menuHostState();
    /// The file panel, local or remote, that had the keyboard last; null when none.
    [[nodiscard]] FilePanelActionTarget* activeFilePanel() const;
    void closeActiveTab();
    void showLocalTerminal();
    void forgetHostKey();
    void openOperationLog();
    void revealOperationLog();
    void clearOperationLog();
    void toggleOperationLog();

    /// The one way to quit: asks first (unless told not to) when tabs still run something, then
    /// closes every tab and ends the event loop. A second request while quitting does nothing.
    void requestQuit(bool ask = true);
    [[nodiscard]] bool isTerminating() const { return isTerminating_; }
    /// The question shown while the user decides; none otherwise.
    [[nodiscard]] QMessageBox* pendingQuestion() const { return pendingQuestion_; }

    // The main window as a host of tabs.
    [[nodiscard]] QWidget* hostWindow() const override;
    [[nodiscard]] WorkspaceTabBar* hostTabBar() const override { return tabBar_; }
    [[nodiscard]] std::vector<Workspace*> hostWorkspaces() const override { return workspaces(); }
    [[nodiscard]] std::optional<Uuid> hostActiveID() const override { return activeID_; }
    [[nodiscard]] Workspace* hostActiveWorkspace() const override { return activeWorkspace(); }
    [[nodiscard]] bool hostRemotePanelVisible() override { return isFilePanelVisible(); }
    void putWorkspace(std::unique_ptr<Workspace> workspace, long index) override;
    void activateHostedWorkspace(Workspace& workspace) override { activate(workspace, true); }
    void closeHostedTab(const Uuid& id) override { closeTab(id); }
    /// The main window never stays without a tab: losing its last one starts a local terminal.
    std::optional<Taken> takeWorkspace(const Uuid& id) override;

    // Every window's tabs.
    /// The main window's tabs, then each detached window's, windows in the order they opened.
    [[nodiscard]] std::vector<Workspace*> allWorkspaces() const;
    /// The host that holds the tab; none when no window does.
    [[nodiscard]] WorkspaceHost* host(const Uuid& id);
    /// The host of the active window (a dialog counts as its parent window); the main window when
    /// no host's window is active.
    [[nodiscard]] WorkspaceHost& keyWorkspaceHost();
    /// The active tab of the window with the keyboard, else the main window's.
    [[nodiscard]] Workspace* keyWorkspace();
    [[nodiscard]] const std::vector<std::unique_ptr<WorkspaceWindowController>>& detachedWindows() const {
        return detachedWindows_;
    }
    /// The front-most host whose tab strip lies under the global point, with where a tab dropped
    /// there lands.
    [[nodiscard]] std::optional<std::pair<WorkspaceHost*, int>> tabBarTarget(QPoint globalPoint);
    /// A tab dragged out of its strip: into the strip under the point, else (over empty desktop or
    /// its own window) into a new detached window; a drop on another window does nothing.
    void finishTabDrag(const Uuid& id, WorkspaceHost& source, QPoint globalPoint);
    /// The content rectangle of a new detached window for a tab dropped at the point.
    [[nodiscard]] static QRect detachedFrame(QPoint globalPoint, QSize contentSize);
    /// A detached window that closed; it is let go of after the current event.
    void unregisterDetachedWindow(WorkspaceWindowController& controller);
    /// Installs a menu bar on a detached window as it opens; unset means none.
    std::function<void(MainWindow&)> menuBarInstaller;

private:
    void trackWindowOrder();
    struct PendingReconnect;
    void handleRemoteChannelEnded(Workspace& workspace, const ChannelEndReason& reason);
    void autoReconnectFinished(const Uuid& id, std::int64_t attempt, const ConnectOutcome& outcome);
    /// Lets go of the tab's connection: the runtime, the sessions (disconnected off the GUI thread).
    void dropConnection(Workspace& workspace);
    /// Refreshes the strip of the window that holds the tab.
    void refreshHostOf(Workspace& workspace);
    void buildMainWindow();
    void buildMainMenu();
    void noteFocus(QWidget* now);
    /// The local panel's focus, uploads to the active remote panel.
    void wireLocalFilePanel();
    void scheduleInitialSplitLayout();
    void applyOuterSplitLimits();
    [[nodiscard]] TabList tabList() const;
    [[nodiscard]] QFont terminalFont() const;
    [[nodiscard]] std::vector<TabEntry> allTabs() const;
    void ask(const TabQuestion& question, const QString& confirm, std::function<void()> onConfirm,
             bool applicationModal);
    /// Drops a tab from the list and lets go of it after the current event.
    void discard(std::unique_ptr<Workspace> workspace);
    [[nodiscard]] std::optional<bool> cachedPreference(std::optional<bool>& cache,
                                                       std::optional<bool> (PreferenceStore::*read)() const,
                                                       bool fallback);

    PreferenceStore& preferences_;
    QPointer<ThemeProviding> themeProvider_;
    std::shared_ptr<OperationLog> operationLog_;
    BackgroundReaper& reaper_;
    const bool startsShells_;
    TerminalPreferenceStore terminalPreferenceStore_;
    TerminalAppearancePreferences terminalPreferences_;
    const ReconnectPolicy reconnectPolicy_;
    std::unique_ptr<SessionRepository> sessionRepository_;
    CredentialStore credentialStore_;
    std::optional<std::pair<std::string, std::uint16_t>> lastHostKeyEndpoint_;

    QPointer<MainWindow> window_;
    WorkspaceTabBar* tabBar_ = nullptr;
    LocalFilePanelController* localFilePanel_ = nullptr;
    ThemedSplitView* outerSplit_ = nullptr;
    PanelCardView* localCard_ = nullptr;
    PaneHost* paneHost_ = nullptr;
    ChromeRootView* rootView_ = nullptr;

    std::unique_ptr<PreferencesWindowController> preferencesWindow_;
    std::unique_ptr<SessionListCoordinator> sessionList_;
    QPointer<ConnectionFormWindow> connectionForm_;
    std::vector<std::unique_ptr<Workspace>> workspaces_;
    std::optional<Uuid> activeID_;
    std::optional<Uuid> lastLocalWorkspaceID_;
    std::optional<bool> isFilePanelVisible_;
    std::optional<bool> isLocalPanelVisible_;
    std::optional<bool> isTerminalVisible_;
    double lastLocalWidth_ = OuterSplitRules::initialLocalWidth;
    bool isTerminating_ = false;
    bool quitApproved_ = false;
    QPointer<QMessageBox> pendingQuestion_;
    std::unique_ptr<MenuActions> menuActions_;
    QPointer<QObject> activeFilePanelObject_;
    FilePanelActionTarget* activeFilePanel_ = nullptr;
    QPointer<PortForwardSheetController> portForwardSheet_;
    std::vector<std::unique_ptr<WorkspaceWindowController>> detachedWindows_;
    /// Top-level windows, most recently activated first (Qt keeps no such order).
    std::vector<QPointer<QWidget>> windowOrder_;
    std::optional<Uuid> portForwardSheetOwner_;
    // Shared: the type is complete only where reconnecting is implemented.
    std::map<Uuid, std::shared_ptr<PendingReconnect>> autoReconnects_;
    std::unique_ptr<UpdateScheduler> updateScheduler_;
    std::unique_ptr<SoftwareUpdater> softwareUpdater_;
    // Last: its attempts are stopped before anything they reach goes away.
    std::unique_ptr<ConnectCoordinator> connector_;
};

}  // namespace velmora
