// Construction, the launch sequence, the wiring of the program's parts, and quitting.

#include "VelmoraApp/App/VelmoraAppDelegate.hpp"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>

#include "VelmoraApp/Connection/ConnectionFlow.hpp"
#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Connection/ReconnectController.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/FeedUpdateFramework.hpp"
#include "VelmoraApp/Shell/MainThreadUpdateScheduler.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MainWindowController.hpp"
#include "VelmoraApp/Shell/MenuController.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/WindowRegistry.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Interface/SetAsideNotice.hpp"
#include "VelmoraCore/Interface/SoftwareUpdater.hpp"
#include "VelmoraCore/Interface/StartupNotice.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/SecretMemory.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {

namespace {

// Used only when no saved geometry exists or the saved one cannot be restored.
constexpr QSize initialWindowSize{1200, 760};

}  // namespace

VelmoraAppDelegate::VelmoraAppDelegate() : VelmoraAppDelegate(Environment{}) {}

// Each field left empty in the environment falls back to the process-wide object or default file,
// so a caller can replace one store and keep the rest. The preferences and the reaper are held as
// references and the theme provider as a non-owning pointer, so the caller must keep what it
// passes alive for as long as the delegate uses it.
VelmoraAppDelegate::VelmoraAppDelegate(Environment environment)
    : preferences_(environment.preferences != nullptr ? *environment.preferences : PreferenceStore::shared()),
      themeProvider_(environment.themeProvider != nullptr ? environment.themeProvider
                                                          : &ThemeManager::shared()),
      operationLog_(environment.operationLog ? environment.operationLog : OperationLog::shared()),
      reaper_(environment.reaper != nullptr ? *environment.reaper : BackgroundReaper::shared()),
      startsShells_(environment.startsShells),
      tightened_(std::move(environment.tightened)),
      terminalPreferenceStore_(
          environment.terminalPreferencesFile.value_or(TerminalPreferenceStore::defaultFileURL())),
      sessionRepository_(std::make_unique<SessionRepository>(
          environment.sessionLibraryFile.value_or(SessionStore::defaultFileURL()))),
      credentialStore_(std::string(CredentialStore::defaultService),
                       std::move(environment.credentialBackend)) {
    // A factory given by the caller wins. The built-in one asks for window() each time a dialog
    // needs a parent instead of taking the pointer now, because the main window is not made until
    // launch.
    auto makeFramework = std::move(environment.updateFramework);
    if (!makeFramework) {
        makeFramework = [this]() -> std::unique_ptr<UpdateFramework> {
            auto configuration = FeedUpdateFramework::Configuration::builtIn();
            configuration.dialogParent = [this]() -> QWidget* { return window(); };
            return std::make_unique<FeedUpdateFramework>(std::move(configuration));
        };
    }
    // The scheduler has to exist before the updater that is given it. The class also declares it
    // first, so it is destroyed after the updater.
    updateScheduler_ = std::make_unique<MainThreadUpdateScheduler>();
    softwareUpdater_ = std::make_unique<SoftwareUpdater>(std::move(makeFramework), *updateScheduler_);
}

// Takes the parts down in dependency order instead of leaving it to the order of declaration: the
// menus, settings window and session list go before the connections and windows they were given or
// call into, and the registry goes before the main window whose tabs it was built on.
VelmoraAppDelegate::~VelmoraAppDelegate() {
    softwareUpdater_.reset();
    menus_.reset();
    preferencesWindow_.reset();
    // QPointers to the delegate are still set during this destructor, since QObject's own
    // destructor clears them later. Callbacks that reach the session list therefore test
    // sessionList_ as well as self.
    sessionList_.reset();
    // Attempts stop before the tabs they reach go.
    connections_.reset();
    reconnects_.reset();
    windows_.reset();
    mainWindow_.reset();
}

// Null until buildMainWindow() has run, so code that may be asked earlier, such as the updater's
// dialog parent, can call it at any time.
MainWindow* VelmoraAppDelegate::window() const {
    return mainWindow_ ? mainWindow_->window() : nullptr;
}

// Needs the main window to exist; unlike window() it does not check.
TabHostController& VelmoraAppDelegate::tabs() const {
    return mainWindow_->tabs();
}

// The steps depend on each other: preferences and the log come first, then the window and the
// parts built on it, then the first tab, and only once the window is shown the start-up notice and
// the launch connection.
void VelmoraAppDelegate::applicationDidFinishLaunching() {
    terminalPreferences_ = terminalPreferenceStore_.load();
    // A user who never chose gets the log switched on. This comes before the first record() so
    // that the launch line already falls under the setting.
    operationLog_->setEnabled(preferences_.operationLogEnabled().value_or(true));
    const QString version = QCoreApplication::applicationVersion();
    // With no version set on the application the line reads "版本 dev".
    operationLog_->record(OperationCategory::app, "启动 Velmora",
                          "版本 " + (version.isEmpty() ? std::string("dev") : toStdString(version)),
                          std::chrono::system_clock::now());
    themeProvider_->applyAppearance();
    // Connected before any window exists, which is why applyTheme() checks for each part. Naming
    // this as the context ends the connection with the delegate.
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { applyTheme(); });

    // Must come first of the three: buildMenus() dereferences windows_ and mainWindow_, and
    // setUpSessionList() dereferences connections_, all of which are made here.
    buildMainWindow();
    buildMenus();
    setUpSessionList();
    softwareUpdater_->start();

    MainWindow* main = window();
    Workspace& first = mainWindow_->ensureLocalWorkspace();
    tabs().activate(first);
    // applyAppearance() ran before there was a window to colour, so the new window and its first
    // tab are themed here once by hand; later changes arrive through the signal.
    applyTheme();
    const QByteArray geometry = preferences_.mainWindowGeometry();
    // An empty value means nothing was saved, and restoreGeometry() returns false for data it
    // cannot use. Both cases lead to the default size, centred.
    if (geometry.isEmpty() || !main->restoreGeometry(geometry)) {
        main->resize(initialWindowSize);
        // Subtracting the window's own centre from the screen's gives the top left corner. For an
        // available area of 1920 by 1040 at the origin the centres are (959, 519) and (599, 379),
        // so the window moves to (360, 140). Without a primary screen the placing is left to the
        // window system.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            main->move(screen->availableGeometry().center() - main->rect().center());
    }
    main->show();
    main->activateWindow();
    mainWindow_->startLocalTerminal(first, true);
    // Runs after show(), so that a notice has a visible window to sit on, and before the modal
    // check below, which looks for that very notice. When one is found, the launch connection
    // waits for its finished signal; the queued connection lets the dialog finish its own handling
    // first.
    tellSetAsideStores();
    // The launch-time form is a sheet on the same window: it waits until a start-up notice is
    // dismissed, else it would find that notice up and not open at all.
    if (auto* notice = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        connect(notice, &QDialog::finished, this, &VelmoraAppDelegate::startInitialConnection,
                Qt::QueuedConnection);
    else
        startInitialConnection();
}

// Gathers every finding into one StartupNotice, then writes the log lines and shows a single
// alert. It needs connections_, so it can only run after buildMainWindow().
void VelmoraAppDelegate::tellSetAsideStores() {
    using SetAsideNotice::Store;
    // One time for the whole pass, so the lines it logs carry the same moment.
    const auto now = std::chrono::system_clock::now();
    StartupNotice notice;
    notice.addTightened(tightened_);
    // The narrowed folders go two ways: into the notice for the alert, and straight to the
    // operation log.
    ProgramFolders::record(tightened_, *operationLog_, now);
    if (const std::optional<LeftAloneFile> folder = ProgramFolders::unusable()) {
        // Lines still go to a log file that is there and may be written, folder or not.
        const bool logWritten = operationLog_->isEnabled() && !operationLog_->unreadableFile() &&
                                ::access(operationLog_->fileURL().c_str(), W_OK) == 0;
        // logWritten is true only if the log is enabled, has no unreadable file, and access()
        // grants writing. access() fails for a path that does not exist, so a log file not yet
        // created counts as not written.
        notice.addProgramFolder(*folder, logWritten);
    }
    // Each store is checked before anything reads it as empty and writes over it.
    notice.checkStore(Store::operationLog, operationLog_->fileURL(), *operationLog_);
    notice.checkStore(Store::sessions, SessionStore::defaultFileURL(), *sessionRepository_);
    // The delegate keeps no transfer queue or forwarding store of its own, so this check and the
    // next open a temporary one on the default file and drop it again.
    notice.checkStore(Store::transfers, TransferQueueStore::defaultFileURL(),
                      TransferQueueStore(TransferQueueStore::defaultFileURL()));
    notice.checkStore(Store::forwards, PortForwardRuleStore::defaultFileURL(),
                      PortForwardRuleStore(PortForwardRuleStore::defaultFileURL()));
    notice.checkStore(Store::preferences, terminalPreferenceStore_.fileURL(), terminalPreferenceStore_);
    // The settings are checked without a path, as the preference store is not addressed by file
    // here.
    notice.checkStore(Store::settings, {}, preferences_);
    // The connections' store: told here, it keeps this run's keys in memory when it cannot write.
    const HostKeyStore knownHosts =
        SSHConnectFactory::appHostKeyStore(connections_->connector().acceptedHostKeys());
    notice.addKnownHosts(knownHosts.knownHostsPath(), knownHosts.checkOwnFileAtStart());

    QStringList paragraphs;
    // Every entry adds a paragraph to the alert, but only those that carry a log pair are also
    // recorded.
    for (const StartupNotice::Entry& entry : notice.entries()) {
        if (entry.log)
            operationLog_->record(OperationCategory::app, entry.log->first, entry.log->second, now);
        paragraphs << toQString(entry.paragraph);
    }
    // With nothing found no alert appears, and the launch goes straight on to the initial
    // connection.
    if (!paragraphs.isEmpty())
        showAlert(toQString(SetAsideNotice::title), paragraphs.join(QStringLiteral("\n\n")));
}

// Takes one of three ways: no launch connection leaves things as they are, an incomplete one opens
// the form filled in, and a complete one connects at once and falls back to the form if it fails.
void VelmoraAppDelegate::startInitialConnection() {
    auto launch = LaunchConnection::fromProcessEnvironment();
    if (!launch)
        return;
    // Without a key or a password the form opens filled in, for the user to type the password.
    if (!launch->connectsAtOnce) {
        // The copy is taken before the launch data is wiped, since the form is filled from it. The
        // password is emptied, while the passphrase stays so that the form can receive it.
        ConnectionDraft draft = launch->draft;
        launch->wipeSecrets();
        draft.password.clear();
        connections_->presentConnectionForm(draft, window());
        // The form has been given the draft by now, so this function's own copy of the passphrase
        // is wiped here and not earlier.
        SecretMemory::wipe(draft.passphrase);
        return;
    }
    // A failure takes the tab away again: the form opens filled in with the reason, as after a
    // connection from the form, for the user to mend and connect. The secrets are typed anew.
    // The tab keeps the copy it signs in (and back in) with.
    ConnectionDraft retry = launch->draft;
    // Cleared before the callback below captures the draft: the callback lives as long as the
    // attempt, and would otherwise hold the secrets all that time.
    retry.password.clear();
    retry.passphrase.clear();
    // callerShowsFailure keeps the connecting code from reporting the error itself, because the
    // callback shows it in the form. Success and cancellation need no form, so both end quietly.
    connections_->connectInNewWorkspace(
        launch->draft, {.callerShowsFailure = true},
        [self = QPointer<VelmoraAppDelegate>(this), retry](const ConnectOutcome& outcome) {
            if (!self || outcome.succeeded() || outcome.cancelled)
                return;
            self->connections_->presentConnectionForm(retry, self->window(), outcome.failure);
        });
    // The attempt is usually still running at this point and works on its own copy, so the launch
    // data need not wait for the result.
    launch->wipeSecrets();
}

// Each part is built from the ones before it: the registry needs the main window's tabs,
// connecting needs both of them, and reconnecting needs the registry and the connections. Changing
// the order would dereference an empty pointer.
void VelmoraAppDelegate::buildMainWindow() {
    // The delegate passes itself as the tab hosts' services, and this constructor runs while
    // mainWindow_ is still null. activeFilePanel_ is the same object the menus get later.
    mainWindow_ = std::make_unique<MainWindowController>(*this, preferences_, activeFilePanel_, reaper_);
    windows_ = std::make_unique<WindowRegistry>(*this, mainWindow_->tabs(), operationLog_);
    connections_ =
        std::make_unique<ConnectionFlow>(ConnectionFlow::Parts{.mainWindow = *mainWindow_,
                                                               .windows = *windows_,
                                                               .sessionRepository = *sessionRepository_,
                                                               .credentialStore = credentialStore_,
                                                               .themeProvider = themeProvider_,
                                                               .reaper = reaper_,
                                                               .operationLog = operationLog_});
    reconnects_ = std::make_unique<ReconnectController>(*windows_, *connections_, operationLog_,
                                                        ReconnectPolicy::fromProcessEnvironment());
    // The callbacks are stored in objects that are not tied to the delegate's lifetime, so they
    // hold a QPointer and do nothing once it is null.
    const QPointer<VelmoraAppDelegate> self(this);
    mainWindow_->onNewTab = [self] {
        if (self)
            self->connections_->presentConnectionForm(blankConnectionDraft(), self->window());
    };
    // True lets the window close. With the delegate gone there is nobody left to ask, so closing
    // is allowed.
    window()->shouldClose = [self] { return !self || self->closeQuits(); };
    wireRemoteDrops();
}

// Maps command names to functions and hands the table to the menu controller, so the menus can
// trigger the program's parts through names alone.
void VelmoraAppDelegate::buildMenus() {
    const QPointer<VelmoraAppDelegate> self(this);
    // Wraps a member function without arguments into a guarded callback. data() is needed because
    // QPointer has no ->* operator.
    const auto run = [self](void (VelmoraAppDelegate::*command)()) {
        return [self, command] {
            if (self)
                (self.data()->*command)();
        };
    };
    // std::less<> allows lookups by string view or literal without building a std::string.
    std::map<std::string, std::function<void()>, std::less<>> commands;
    commands["showConnectionForm"] = [self] {
        if (self)
            self->connections_->showConnectionForm();
    };
    // The session list is made after the menus, so its pointer is tested when the command runs,
    // not when it is registered.
    commands["showSessionList"] = [self] {
        if (self && self->sessionList_)
            self->sessionList_->showSessionList();
    };
    commands["importSSHConfig"] = [self] {
        if (self && self->sessionList_)
            self->sessionList_->performImport(true);
    };
    commands["disconnectSession"] = [self] {
        if (self)
            self->reconnects_->disconnectActive();
    };
    commands["reconnect"] = [self] {
        if (self)
            self->reconnects_->reconnectActive();
    };
    commands["showPreferences"] = run(&VelmoraAppDelegate::showPreferences);
    commands["checkForUpdates"] = [self] {
        if (!self)
            return;
        // A check that cannot start says why in the window instead of passing silently.
        if (const auto notice = self->softwareUpdater_->checkForUpdates())
            self->showAlert(QStringLiteral("检查更新"), QString::fromStdString(*notice));
    };
    // Goes through the same path as closing the window, with the question allowed.
    commands["quit"] = [self] {
        if (self)
            self->requestQuit(true);
    };
    // The stores and windows are passed as they are, but the last host key endpoint is passed as a
    // function: it changes with each connection, so the menu must fetch it at the moment of use.
    menus_ = std::make_unique<MenuController>(MenuController::Parts{
        .windows = *windows_,
        .mainWindow = *mainWindow_,
        .activeFilePanel = activeFilePanel_,
        .preferences = preferences_,
        .themeProvider = themeProvider_,
        .operationLog = operationLog_,
        .commands = std::move(commands),
        .lastHostKeyEndpoint = [self]() -> std::optional<std::pair<std::string, std::uint16_t>> {
            return self ? self->connections_->lastHostKeyEndpoint() : std::nullopt;
        },
        .showAlert =
            [self](const QString& title, const QString& message) {
                if (self)
                    self->showAlert(title, message);
            }});
}

// Ties the session list and the connection flow together in both directions. The list reaches the
// flow through the services below, and the flow reaches the list through its sessionList hooks,
// which are filled in last.
void VelmoraAppDelegate::setUpSessionList() {
    const QPointer<VelmoraAppDelegate> self(this);
    ConnectionFlow& flow = *connections_;
    SessionListServices services;
    services.presentConnectionForm = [self](const ConnectionDraft& draft, QWidget* over) {
        if (self)
            self->connections_->presentConnectionForm(draft, over);
    };
    services.isConnectionFormOpen = [self] {
        return self && self->connections_->connectionForm() != nullptr;
    };
    services.connectInNewWorkspace = [self](const ConnectionDraft& draft, QWidget* hostKeyParent,
                                            std::function<void(const ConnectOutcome&)> completion) {
        // The completion is called even when the application object is gone, so that the caller
        // who waits for an outcome gets one.
        if (!self) {
            completion(ConnectOutcome{.failure = ConnectionFailure{"应用已退出", "无法继续连接。"}});
            return;
        }
        // Nothing stops an attempt started from the list; the request need not be kept. The list
        // shows a failure in its status line.
        (void)self->connections_->connectInNewWorkspace(
            draft, ConnectOptions{.hostKeyParent = hostKeyParent, .callerShowsFailure = true},
            std::move(completion));
    };
    // If the tab has closed meanwhile nothing is activated, but the flow is still told, with the
    // same id.
    services.finishConnection = [self](const ConnectionDraft& draft, const Uuid& workspaceID) {
        if (!self)
            return;
        // The tab this row's attempt made, whichever tab is active now: attempts overlap.
        if (Workspace* tab = self->tabs().workspace(workspaceID))
            self->tabs().activate(*tab);
        // The list never touches the keyring.
        self->connections_->finishConnection(draft, std::nullopt, workspaceID);
    };
    services.showAlert = [self](const QString& title, const QString& message) {
        if (self)
            self->showAlert(title, message);
    };
    // Only an open form has menus to refresh; one opened later is not this callback's concern.
    services.reloadFormBookmarks = [self] {
        if (self && self->connections_->connectionForm() != nullptr)
            self->connections_->connectionForm()->reloadMenus(std::nullopt);
    };
    // Without the delegate this answers no, while the close question below answers yes: no window
    // is on screen, and nothing should hold back a close.
    services.isMainWindowOnScreen = [self] { return self && self->mainWindow_->isOnScreen(); };
    services.quitFromClose = [self] { return !self || self->closeQuits(); };
    sessionList_ = std::make_unique<SessionListCoordinator>(
        *sessionRepository_, credentialStore_, operationLog_, std::move(services), themeProvider_);
    // The destructor drops the session list before the connections, so the flow may call these
    // hooks when the list is already gone. Each therefore tests sessionList_ too.
    flow.sessionList.window = [self]() -> QWidget* {
        return self && self->sessionList_ ? self->sessionList_->listWindow() : nullptr;
    };
    flow.sessionList.reload = [self] {
        if (self && self->sessionList_)
            self->sessionList_->reloadSessionList(std::nullopt);
    };
    flow.sessionList.connected = [self] {
        if (self && self->sessionList_)
            self->sessionList_->list().connectionSucceeded();
    };
}

// Lets the local panel accept rows dragged from a remote one without knowing the source: it offers
// the drop to each remote panel in turn, and the one that recognises its rows downloads them.
void VelmoraAppDelegate::wireRemoteDrops() {
    const QPointer<VelmoraAppDelegate> self(this);
    mainWindow_->localFilePanel()->onRemoteDrop =
        [self](const QMimeData& data, const std::filesystem::path& folder, std::function<void()> queued,
               std::function<void(LocalFilePanelController::RemoteDropEnd)> finished) {
            if (!self)
                return false;
            // Translates the remote panel's ending into the local panel's type. Anything other
            // than completed or declined counts as incomplete.
            const auto relay = [finished = std::move(finished)](FilePanelController::DownloadEnd end) {
                using End = LocalFilePanelController::RemoteDropEnd;
                finished(end == FilePanelController::DownloadEnd::completed  ? End::completed
                         : end == FilePanelController::DownloadEnd::declined ? End::declined
                                                                             : End::incomplete);
            };
            // The first panel to accept ends the search. With a local tab, a remote tab that
            // refuses and one that accepts, the first is skipped for having no remote panel, the
            // second returns false and the third takes the drop. The callbacks are copied into
            // each offer, not moved, since a later panel may need them.
            for (Workspace* tab : self->windows_->allWorkspaces()) {
                FilePanelController* panel = tab->remotePanel();
                if (panel != nullptr &&
                    panel->transfers().downloadDraggedRows(data, folder, self->window(), queued, relay))
                    return true;
            }
            // No panel knew the rows, so the drop is refused.
            return false;
        };
}

// Worked out anew from the current preferences on each call, so a tab made after a change gets the
// new font.
QFont VelmoraAppDelegate::terminalFont() const {
    return TerminalFonts::font(terminalPreferences_);
}

// Both parts work by tab id: the pending reconnect must not outlive the tab, nor may its port
// forwarding sheet stay open over a tab that is gone.
void VelmoraAppDelegate::tabWillClose(const Uuid& id) {
    reconnects_->tabWillClose(id);
    menus_->dismissPortForwardSheet(id);
}

void VelmoraAppDelegate::reconnectTab(Workspace& workspace) {
    reconnects_->reconnectTab(workspace);
}

void VelmoraAppDelegate::channelEnded(Workspace& workspace, const ChannelEndReason& reason) {
    reconnects_->channelEnded(workspace, reason);
}

// Answers none while mainWindow_ is unset, which includes the time the main window controller is
// being constructed with this object as its services.
std::optional<std::filesystem::path> VelmoraAppDelegate::localPanelFolder() const {
    if (!mainWindow_ || mainWindow_->localFilePanel() == nullptr)
        return std::nullopt;
    return mainWindow_->localFilePanel()->currentURL();
}

// Records the panel's frame as the active one in the object shared with the main window and the
// menus.
void VelmoraAppDelegate::filePanelFocused(FilePanelController& panel) {
    activeFilePanel_.set(&panel.frame());
}

void VelmoraAppDelegate::tabDraggedOut(const Uuid& id, WorkspaceHost& source, QPoint globalPoint) {
    windows_->finishTabDrag(id, source, globalPoint);
}

void VelmoraAppDelegate::duplicateRemote(const ConnectionDraft& draft) {
    // The copy opens in the main window, which comes to the front for it; only the operation log
    // tells of a failure.
    mainWindow_->bringToFront();
    connections_->connectInNewWorkspace(draft, {}, {});
}

// Called on every theme change and once during launch. The checks cover a change that arrives
// before the windows are built.
void VelmoraAppDelegate::applyTheme() {
    if (mainWindow_)
        mainWindow_->applyTheme();
    if (windows_)
        windows_->applyTheme();
}

void VelmoraAppDelegate::showPreferences() {
    // The window is made with the preferences of that moment and kept, so later calls only present
    // it again.
    if (!preferencesWindow_) {
        preferencesWindow_ = std::make_unique<PreferencesWindowController>(
            terminalPreferenceStore_, terminalPreferences_, themeProvider_);
        const QPointer<VelmoraAppDelegate> self(this);
        // Each change made in the window takes effect in the open tabs at once.
        preferencesWindow_->onChange = [self](const TerminalAppearancePreferences& preferences) {
            if (self)
                self->applyTerminalPreferences(preferences);
        };
    }
    preferencesWindow_->present(window());
}

void VelmoraAppDelegate::applyTerminalPreferences(const TerminalAppearancePreferences& preferences) {
    // Stored first, because terminalFont() below reads this member.
    terminalPreferences_ = preferences;
    const QFont font = terminalFont();
    // The main window's tabs and those held by the registry's other windows are reached by
    // separate calls; leaving one out would leave tabs with the old font.
    tabs().applyTerminalFont(font);
    windows_->applyTerminalFont(font);
}

void VelmoraAppDelegate::showAlert(const QString& title, const QString& message) {
    auto* alert = new AlertDialog(title, message, {QStringLiteral("好")}, nullptr, themeProvider_);
    // The alert goes over whichever window is active, for example the settings window, and over
    // the main window when the application has none. Its single button needs no action.
    runAlert(alert, QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : window(), {});
}

bool VelmoraAppDelegate::closeQuits() {
    // The window closes with the rest once quitting is under way; until then it stays while the
    // question is up.
    if (isTerminating_)
        return true;
    // If nothing needs asking, this call carries out the whole quit, and the close() at its end
    // comes back here and gets true. The false below then answers only the close that started it.
    requestQuit(true);
    return false;
}

// Runs in up to two passes. The first may put up the question and return with nothing changed;
// confirming sets quitApproved_ and calls again without asking. Declining leaves both flags as
// they were, so a later request can ask again.
void VelmoraAppDelegate::requestQuit(bool askFirst) {
    if (isTerminating_)
        return;
    if (!quitApproved_ && askFirst) {
        // This also counts a question shown by the main window's tabs, so the quit question is
        // never stacked on it.
        if (pendingQuestion() != nullptr)
            return;  // the question is already up
        std::vector<TabEntry> all;
        bool transfersQueued = false;
        // Covers the tabs of every window, not just the main one, as quitting ends them all.
        for (const Workspace* tab : windows_->allWorkspaces()) {
            all.push_back({.id = tab->id(),
                           .kind = tab->kind(),
                           .name = toStdString(tab->name),
                           .isBusy = tab->isBusy()});
            // A tab may have no remote panel and a queue may have no engine yet; neither counts as
            // a running transfer.
            const FilePanelController* panel = tab->remotePanel();
            if (panel != nullptr && panel->queue().engine() && panel->queue().engine()->hasActiveTasks())
                transfersQueued = true;
        }
        // No text means there is nothing to warn about, and quitting goes on below without a
        // question.
        if (const auto text = quitQuestionText(all, transfersQueued)) {
            quitQuestion_ = askQuestion(window(), {"退出 Velmora？", *text}, QStringLiteral("退出"), true,
                                        [self = QPointer<VelmoraAppDelegate>(this)] {
                                            if (!self)
                                                return;
                                            self->quitApproved_ = true;
                                            self->requestQuit(false);
                                        });
            return;
        }
    }
    quitApproved_ = true;
    // Set before anything is torn down: from here a second request returns at once, and
    // closeQuits() lets the windows close.
    isTerminating_ = true;
    // New connections and reconnects are stopped before the tabs are taken, so that no attempt
    // reaches a tab that is going and no closing channel starts a reconnect.
    connections_->connector().stopAll();
    reconnects_->cancelAll();
    // Counted before takeAll() below empties the main window.
    operationLog_->record(OperationCategory::app, "退出 Velmora",
                          "关闭 " + std::to_string(windows_->allWorkspaces().size()) + " 个标签页",
                          std::chrono::system_clock::now());
    // Saved while the window is still open, and synced at once because the process is about to
    // end.
    preferences_.setMainWindowGeometry(window()->saveGeometry());
    preferences_.sync();
    // Every tab lets go of its channel in the background; the process waits for that, bounded,
    // after the event loop has ended.
    std::vector<std::unique_ptr<Workspace>> closing = tabs().takeAll();
    // The tabs of detached windows join the same list, so the loop below releases all of them
    // alike.
    for (auto& tab : windows_->closeDetachedForQuit())
        closing.push_back(std::move(tab));
    for (auto& workspace : closing) {
        // The pane is hidden and taken out of its window before the tab is destroyed, since a Qt
        // parent deletes its remaining children.
        if (workspace->pane() != nullptr) {
            workspace->pane()->hide();
            workspace->pane()->setParent(nullptr);
        }
        workspace.reset();
    }
    window()->close();
    QCoreApplication::quit();
}

}  // namespace velmora

namespace velmora {

// The delegate's own quit question comes first, then one from the main window's tabs. The QPointer
// turns null when the dialog is destroyed, so an answered question stops counting without any
// reset.
AlertDialog* VelmoraAppDelegate::pendingQuestion() const {
    if (quitQuestion_)
        return quitQuestion_;
    return mainWindow_ ? mainWindow_->tabs().pendingQuestion() : nullptr;
}

}  // namespace velmora
