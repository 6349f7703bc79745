#pragma once

// The application object: it makes the process's stores and the program's parts (the main window,
// the registry of windows, connecting, reconnecting, the menus, the session list, the settings
// window, the updater) and wires them together, and it owns the one quit path that every way of
// quitting takes. It decides nothing else itself. GUI thread only; it never waits there for a
// channel or a session.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QFont>
#include <QObject>
#include <QPointer>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/ActiveFilePanel.hpp"
#include "VelmoraApp/Shell/TabHostServices.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"

namespace velmora {

class ConnectionFlow;
class MainWindow;
class MainWindowController;
class MenuController;
class OperationLog;
class PreferencesWindowController;
class PreferenceStore;
class ReconnectController;
class SecretBackend;
class SessionListCoordinator;
class SessionRepository;
class SoftwareUpdater;
class TabHostController;
class UpdateFramework;
class UpdateScheduler;
class WindowRegistry;

class VelmoraAppDelegate final : public QObject, public TabHostServices {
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
        /// The program's folders and files whose access start-up narrowed, told at launch.
        std::vector<ProgramFolders::Tightened> tightened{};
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

    // The parts, once launched.
    [[nodiscard]] MainWindow* window() const;
    [[nodiscard]] MainWindowController& mainWindow() const { return *mainWindow_; }
    /// The main window's tabs.
    [[nodiscard]] TabHostController& tabs() const;
    [[nodiscard]] WindowRegistry& windows() const { return *windows_; }
    [[nodiscard]] ConnectionFlow& connections() const { return *connections_; }
    [[nodiscard]] ReconnectController& reconnects() const { return *reconnects_; }
    [[nodiscard]] MenuController& menus() const { return *menus_; }
    [[nodiscard]] SessionListCoordinator* sessionList() const { return sessionList_.get(); }
    [[nodiscard]] SessionRepository& sessionRepository() { return *sessionRepository_; }
    [[nodiscard]] const CredentialStore& credentialStore() const { return credentialStore_; }
    [[nodiscard]] SoftwareUpdater& softwareUpdater() const { return *softwareUpdater_; }

    /// The settings window, made on first use and kept; shown over the main window.
    void showPreferences();
    [[nodiscard]] PreferencesWindowController* preferencesWindow() const { return preferencesWindow_.get(); }
    /// Keeps the terminal preferences and gives every tab their font.
    void applyTerminalPreferences(const TerminalAppearancePreferences& preferences);
    [[nodiscard]] const TerminalAppearancePreferences& terminalPreferences() const {
        return terminalPreferences_;
    }
    void showAlert(const QString& title, const QString& message);
    void applyTheme();

    /// The one way to quit: asks first (unless told not to) when tabs still run something, then
    /// closes every tab and ends the event loop. A second request while quitting does nothing.
    void requestQuit(bool ask = true);
    [[nodiscard]] bool isTerminating() const { return isTerminating_; }
    /// The question shown while the user decides; none otherwise.
    [[nodiscard]] AlertDialog* pendingQuestion() const;

private:
    /// What start-up found in the program's folders and saved files (narrowed access, a folder
    /// that cannot be used, files kept aside or left alone, known_hosts' skipped lines): one alert
    /// says it all, and the operation log keeps a line for each.
    void tellSetAsideStores();
    // What the windows' tab hosts need of the program.
    [[nodiscard]] QFont terminalFont() const override;
    [[nodiscard]] ThemeProviding* themeProvider() const override { return themeProvider_; }
    [[nodiscard]] BackgroundReaper& reaper() const override { return reaper_; }
    [[nodiscard]] bool startsShells() const override { return startsShells_; }
    [[nodiscard]] std::optional<std::filesystem::path> localPanelFolder() const override;
    [[nodiscard]] QObject* releaseContext() override { return this; }
    void tabWillClose(const Uuid& id) override;
    void reconnectTab(Workspace& workspace) override;
    void channelEnded(Workspace& workspace, const ChannelEndReason& reason) override;
    void filePanelFocused(FilePanelController& panel) override;
    void tabDraggedOut(const Uuid& id, WorkspaceHost& source, QPoint globalPoint) override;
    void duplicateRemote(const ConnectionDraft& draft) override;

    void buildMainWindow();
    void buildMenus();
    /// The session list, made hidden at launch; Ctrl+L reloads and shows it.
    void setUpSessionList();
    /// A window whose closing quits: asks to quit, and answers whether it may close now.
    bool closeQuits();
    /// Rows dragged from a remote panel, in whichever window, download through that panel's queue.
    void wireRemoteDrops();

    PreferenceStore& preferences_;
    QPointer<ThemeProviding> themeProvider_;
    std::shared_ptr<OperationLog> operationLog_;
    BackgroundReaper& reaper_;
    const bool startsShells_;
    const std::vector<ProgramFolders::Tightened> tightened_;
    TerminalPreferenceStore terminalPreferenceStore_;
    TerminalAppearancePreferences terminalPreferences_;
    std::unique_ptr<SessionRepository> sessionRepository_;
    CredentialStore credentialStore_;
    ActiveFilePanel activeFilePanel_;

    std::unique_ptr<MainWindowController> mainWindow_;
    std::unique_ptr<WindowRegistry> windows_;
    std::unique_ptr<PreferencesWindowController> preferencesWindow_;
    std::unique_ptr<SessionListCoordinator> sessionList_;
    std::unique_ptr<MenuController> menus_;
    bool isTerminating_ = false;
    bool quitApproved_ = false;
    QPointer<AlertDialog> quitQuestion_;
    std::unique_ptr<UpdateScheduler> updateScheduler_;
    std::unique_ptr<SoftwareUpdater> softwareUpdater_;
    std::unique_ptr<ReconnectController> reconnects_;
    // Last: its attempts are stopped before anything they reach goes away.
    std::unique_ptr<ConnectionFlow> connections_;
};

}  // namespace velmora
