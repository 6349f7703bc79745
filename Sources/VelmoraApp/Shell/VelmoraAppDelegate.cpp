// Construction, the launch sequence, the main window and its outer split, and quitting.

#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Forwarding/PortForwardSheetController.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/ChromeRootView.hpp"
#include "VelmoraApp/Shell/FeedUpdateFramework.hpp"
#include "VelmoraApp/Shell/MainThreadUpdateScheduler.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Interface/SoftwareUpdater.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

// Used twice: as the size of the newly built window, and again at launch when no saved geometry
// can be restored.
constexpr QSize initialWindowSize{1200, 760};
constexpr QSize minimumWindowSize{960, 640};
// The first split layout waits for the window's first layout to settle.
constexpr int initialSplitDelayMilliseconds = 50;

}  // namespace

VelmoraAppDelegate::VelmoraAppDelegate() : VelmoraAppDelegate(Environment{}) {}

// Each null or empty member of the environment falls back to the process-wide object or default
// file, so a caller can replace just one. Members are initialised in the order the header declares
// them, which puts connector_ last. It receives *this before the constructor body has run, when
// softwareUpdater_ is still null.
VelmoraAppDelegate::VelmoraAppDelegate(Environment environment)
    : preferences_(environment.preferences != nullptr ? *environment.preferences : PreferenceStore::shared()),
      themeProvider_(environment.themeProvider != nullptr ? environment.themeProvider
                                                          : &ThemeManager::shared()),
      operationLog_(environment.operationLog ? environment.operationLog : OperationLog::shared()),
      reaper_(environment.reaper != nullptr ? *environment.reaper : BackgroundReaper::shared()),
      startsShells_(environment.startsShells),
      terminalPreferenceStore_(
          environment.terminalPreferencesFile.value_or(TerminalPreferenceStore::defaultFileURL())),
      reconnectPolicy_(ReconnectPolicy::fromProcessEnvironment()),
      sessionRepository_(std::make_unique<SessionRepository>(
          environment.sessionLibraryFile.value_or(SessionStore::defaultFileURL()))),
      credentialStore_(std::string(CredentialStore::defaultService),
                       std::move(environment.credentialBackend)),
      connector_(std::make_unique<ConnectCoordinator>(*this)) {
    // The updater takes a factory rather than a finished framework. No window exists yet at this
    // point, so the default factory sets a dialogParent that looks up window_ each time it is
    // called. As window_ is a QPointer, the answer is null before the window is built and after it
    // is deleted.
    auto makeFramework = std::move(environment.updateFramework);
    if (!makeFramework) {
        makeFramework = [this]() -> std::unique_ptr<UpdateFramework> {
            auto configuration = FeedUpdateFramework::Configuration::builtIn();
            configuration.dialogParent = [this]() -> QWidget* { return window_; };
            return std::make_unique<FeedUpdateFramework>(std::move(configuration));
        };
    }
    // The updater works with a reference to this scheduler, so the scheduler must outlive it. The
    // destructor resets the updater explicitly, and the member order in the header gives the same
    // result.
    updateScheduler_ = std::make_unique<MainThreadUpdateScheduler>();
    softwareUpdater_ = std::make_unique<SoftwareUpdater>(std::move(makeFramework), *updateScheduler_);
}

// The teardown order is spelled out because the parts reach into each other. The updater goes
// first, while window_, the parent its dialogs may use, still exists. The detached windows and the
// tabs follow, and the main window goes last. localFilePanel_ is a QObject child of the delegate,
// so the base class destructor deletes it after this body.
VelmoraAppDelegate::~VelmoraAppDelegate() {
    softwareUpdater_.reset();
    menuActions_.reset();
    preferencesWindow_.reset();
    sessionList_.reset();
    detachedWindows_.clear();
    // Tabs go before the window that shows their panes.
    for (auto& workspace : workspaces_) {
        // Takes the pane out of the window's widget tree, so that deleting the window cannot
        // delete it through Qt's parent ownership.
        if (workspace->pane() != nullptr)
            workspace->pane()->setParent(nullptr);
    }
    workspaces_.clear();
    // Deleting the window also deletes its child widgets. If the window is already gone the
    // QPointer is null and this does nothing.
    delete window_.data();
}

// The steps depend on each other: the terminal preferences are loaded before the first tab is
// made, and the window is built before a tab is activated in it. The tab's shell is started after
// the window is shown, and a connection named by the environment comes last, so it opens beside a
// local tab that already exists.
void VelmoraAppDelegate::applicationDidFinishLaunching() {
    terminalPreferences_ = terminalPreferenceStore_.load();
    // Set before the first record, so a stored choice to keep no log already holds for the launch
    // entry. A preference that was never set counts as on.
    operationLog_->setEnabled(preferences_.operationLogEnabled().value_or(true));
    const QString version = QCoreApplication::applicationVersion();
    operationLog_->record(OperationCategory::app, "启动 Velmora",
                          "版本 " + (version.isEmpty() ? std::string("dev") : toStdString(version)),
                          std::chrono::system_clock::now());
    themeProvider_->applyAppearance();
    // This covers later theme changes. The first colouring is the explicit applyTheme() call
    // below, once the window and the first tab exist.
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { applyTheme(); });

    buildMainWindow();
    trackWindowOrder();
    buildMainMenu();
    setUpSessionList();
    softwareUpdater_->start();

    Workspace& first = ensureLocalWorkspace();
    activate(first, true);
    applyTheme();
    const QByteArray geometry = preferences_.mainWindowGeometry();
    // restoreGeometry() returns false for data it cannot use, so a damaged value is treated like a
    // missing one. The window is then centred: on a 1920 by 1080 available area at the origin the
    // centres are (959, 539) and (599, 379), which puts the window at (360, 160).
    if (geometry.isEmpty() || !window_->restoreGeometry(geometry)) {
        window_->resize(initialWindowSize);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    window_->show();
    window_->activateWindow();
    startLocalTerminal(first, true);
    // The session list shows it too once it exists.
    if (const auto& notice = sessionRepository_->loadNotice()) {
        if (Workspace* active = activeWorkspace())
            active->feedSystem(toQString(*notice));
    }
    startInitialConnection();
}

void VelmoraAppDelegate::startInitialConnection() {
    const auto launch = LaunchConnection::fromProcessEnvironment();
    if (!launch)
        return;
    // Without a key or a password the form opens filled in, for the user to type the password.
    if (!launch->connectsAtOnce) {
        // Works on a copy, as the launch data is const, and empties the password so that the form
        // opens with that field blank.
        ConnectionDraft draft = launch->draft;
        draft.password.clear();
        presentConnectionForm(draft, window_);
        return;
    }
    // Its outcome shows in the tab and the operation log only.
    connectInNewWorkspace(launch->draft, {}, {});
}

void VelmoraAppDelegate::buildMainWindow() {
    window_ = new MainWindow;
    window_->setWindowTitle(QStringLiteral("Velmora"));
    window_->setMinimumSize(minimumWindowSize);
    window_->resize(initialWindowSize);
    // Closing the main window means quitting. The close is refused here and handed to
    // requestQuit(), which may ask first. Once quitting is under way, requestQuit() itself calls
    // close(), and isTerminating_ lets that one through.
    window_->shouldClose = [this] {
        if (isTerminating_)
            return true;
        requestQuit(true);
        return false;
    };
    window_->didResize = [this] {
        if (Workspace* active = activeWorkspace())
            active->reflow();
    };

    LocalFilePanelController::Environment localPanelEnvironment;
    localPanelEnvironment.themeProvider = themeProvider_;
    localPanelEnvironment.reaper = &reaper_;
    // The delegate is the QObject parent and so owns the controller. Its view goes into the card
    // below.
    localFilePanel_ = new LocalFilePanelController(std::move(localPanelEnvironment), this);
    wireLocalFilePanel();
    localCard_ = new PanelCardView(localFilePanel_->view(), nullptr, themeProvider_);
    paneHost_ = new PaneHost;
    outerSplit_ = new ThemedSplitView(Qt::Horizontal, nullptr, themeProvider_);
    outerSplit_->setGap(1);
    outerSplit_->addWidget(localCard_);
    outerSplit_->addWidget(paneHost_);
    // A window resize widens or narrows only the tabs.
    outerSplit_->setStretchFactor(0, 0);
    outerSplit_->setStretchFactor(1, 1);
    connect(outerSplit_, &QSplitter::splitterMoved, this, [this] { applyOuterSplitLimits(); });

    tabBar_ = new WorkspaceTabBar(nullptr, themeProvider_);
    // The tab strip's callbacks hold a guarded pointer, so a call that arrives after the delegate
    // is gone does nothing.
    const QPointer<VelmoraAppDelegate> self(this);
    tabBar_->onSelect = [self](const Uuid& id) {
        if (self)
            self->selectTab(id);
    };
    tabBar_->onClose = [self](const Uuid& id) {
        if (self)
            self->closeTab(id);
    };
    tabBar_->onNew = [self] {
        if (self)
            self->presentConnectionForm(blankConnectionDraft(), self->window_);
    };
    tabBar_->onDuplicate = [self](const Uuid& id) {
        if (self)
            self->duplicateTab(id);
    };
    tabBar_->onReorder = [self](const Uuid& id, int target) {
        if (self)
            self->reorderTab(id, target);
    };
    tabBar_->onCloseOthers = [self](const Uuid& id) {
        if (self)
            self->closeOtherTabs(id);
    };
    tabBar_->onDragOut = [self](const Uuid& id, QPoint point) {
        if (self)
            self->finishTabDrag(id, *self, point);
    };
    // Brings the window forward and gives the keyboard back to the active tab's terminal after a
    // panel toggle. With no active tab only the window comes forward.
    const auto refocus = [self] {
        if (!self)
            return;
        self->window_->raise();
        self->window_->activateWindow();
        if (Workspace* active = self->activeWorkspace())
            active->terminalView()->setFocus();
    };
    tabBar_->onToggleLocalPanel = [self, refocus] {
        if (!self)
            return;
        self->setLocalPanelVisible(!self->isLocalPanelVisible(), true);
        refocus();
    };
    tabBar_->onToggleRemotePanel = [self, refocus] {
        if (!self)
            return;
        self->setFilePanelVisible(!self->isFilePanelVisible(), true);
        refocus();
    };

    rootView_ = new ChromeRootView(tabBar_, outerSplit_, nullptr, themeProvider_);
    // Set before the root view becomes the central widget, so the callback is in place when the
    // first layout happens.
    rootView_->onFirstLayout = [this] { scheduleInitialSplitLayout(); };
    window_->setCentralWidget(rootView_);
}

PortForwardSheetController* VelmoraAppDelegate::portForwardSheet() const {
    return portForwardSheet_;
}

// An empty owner never equals an id, so without a recorded sheet this returns at once. If the
// sheet object has already been destroyed, the guarded pointer is null and only the owner is
// cleared.
void VelmoraAppDelegate::dismissPortForwardSheet(const Uuid& owner) {
    if (portForwardSheetOwner_ != owner)
        return;
    if (portForwardSheet_)
        portForwardSheet_->dismiss();
    portForwardSheet_ = nullptr;
    portForwardSheetOwner_.reset();
}

void VelmoraAppDelegate::showPortForwarding() {
    // Uses the window with the keyboard rather than always the main one, so a tab in a detached
    // window gets the sheet over its own window.
    WorkspaceHost& host = keyWorkspaceHost();
    Workspace* active = host.hostActiveWorkspace();
    if (active == nullptr)
        return;
    if (!active->forwardManager) {
        active->feedSystem(QStringLiteral("端口转发只对已连接的远程会话可用。"));
        return;
    }
    // There is one sheet for the whole program. Asking again for the tab that owns it brings the
    // same sheet back, while asking for another tab dismisses it and makes a new one.
    if (portForwardSheet_ && portForwardSheetOwner_ == active->id()) {
        portForwardSheet_->present();
        return;
    }
    if (portForwardSheet_)
        portForwardSheet_->dismiss();
    // A tab without an endpoint key is identified by its name instead.
    portForwardSheet_ =
        new PortForwardSheetController(active->forwardManager, active->forwardStore(),
                                       active->endpointKey.value_or(toStdString(active->name)),
                                       host.hostWindow(), operationLog_, themeProvider_);
    portForwardSheetOwner_ = active->id();
    portForwardSheet_->present();
}

void VelmoraAppDelegate::scheduleInitialSplitLayout() {
    // The timer is bound to the delegate and does not fire once it is destroyed. The visibilities
    // are applied with persist off, so laying out the window at launch writes nothing to the
    // preferences.
    QTimer::singleShot(initialSplitDelayMilliseconds, this, [this] {
        setLocalPanelVisible(isLocalPanelVisible(), false);
        if (Workspace* active = activeWorkspace()) {
            active->setTerminalVisible(isTerminalVisible());
            active->setRemotePanelVisible(isFilePanelVisible());
            if (active->kind() == WorkspaceKind::remote && active->remoteCard() != nullptr &&
                !active->remoteCard()->isHidden())
                active->applyRemoteWidth();
            active->collapseScroller();
        }
    });
}

// Reads the cached visibility, so a caller that changes it must do so first, as
// setLocalPanelVisible() does. While the panel is hidden both minimums drop to 0.
void VelmoraAppDelegate::applyOuterSplitLimits() {
    // A visible local panel keeps at least 220 pixels and leaves at least 360 to the tabs.
    const bool visible = isLocalPanelVisible();
    localCard_->setMinimumWidth(visible ? static_cast<int>(OuterSplitRules::localMinimum) : 0);
    paneHost_->setMinimumWidth(visible ? static_cast<int>(OuterSplitRules::tabsMinimum) : 0);
}

// Reads the store once and answers from the cache afterwards, so a value written to the store by
// other means is not noticed later. The result always holds a value, which is why the callers
// dereference it unchecked. With nothing stored for the file panel, for example, false is cached
// and returned.
std::optional<bool> VelmoraAppDelegate::cachedPreference(std::optional<bool>& cache,
                                                         std::optional<bool> (PreferenceStore::*read)() const,
                                                         bool fallback) {
    if (!cache)
        cache = (preferences_.*read)().value_or(fallback);
    return cache;
}

bool VelmoraAppDelegate::isLocalPanelVisible() {
    return *cachedPreference(isLocalPanelVisible_, &PreferenceStore::localFilePanelVisible, true);
}

bool VelmoraAppDelegate::isFilePanelVisible() {
    return *cachedPreference(isFilePanelVisible_, &PreferenceStore::filePanelVisible, false);
}

bool VelmoraAppDelegate::isTerminalVisible() {
    return *cachedPreference(isTerminalVisible_, &PreferenceStore::terminalVisible, true);
}

void VelmoraAppDelegate::setLocalPanelVisible(bool visible, bool persist) {
    // Set before anything else, because applyOuterSplitLimits() below reads it back.
    isLocalPanelVisible_ = visible;
    const Workspace* active = activeWorkspace();
    tabBar_->setPanelVisibility(visible, isFilePanelVisible(),
                                active != nullptr && active->kind() == WorkspaceKind::remote);
    if (visible) {
        localCard_->show();
        applyOuterSplitLimits();
        // Places the divider from the current split width and the last remembered panel width,
        // after the card is shown and the minimums are in force.
        outerSplit_->setDividerPosition(
            static_cast<int>(OuterSplitRules::shownLocalDivider(outerSplit_->width(), lastLocalWidth_)), 0);
    } else {
        // The width has to be read before the card is hidden. Only widths above 120 are
        // remembered: hiding at 260 stores 260, while hiding at 90 keeps the earlier value, so a
        // squeezed panel does not come back squeezed.
        if (localCard_->width() > 120)
            lastLocalWidth_ = localCard_->width();
        applyOuterSplitLimits();
        localCard_->hide();
    }
    if (persist)
        preferences_.setLocalFilePanelVisible(visible);
}

void VelmoraAppDelegate::setFilePanelVisible(bool visible, bool persist) {
    isFilePanelVisible_ = visible;
    Workspace* active = activeWorkspace();
    tabBar_->setPanelVisibility(isLocalPanelVisible(), visible,
                                active != nullptr && active->kind() == WorkspaceKind::remote);
    // Only the active tab is told, whereas setTerminalVisible() goes through all tabs of the main
    // window.
    if (active != nullptr)
        active->setRemotePanelVisible(visible);
    if (persist)
        preferences_.setFilePanelVisible(visible);
}

void VelmoraAppDelegate::setTerminalVisible(bool visible, bool persist) {
    isTerminalVisible_ = visible;
    // Reaches the main window's tabs only. Tabs in detached windows are not in this list.
    for (auto& workspace : workspaces_)
        workspace->setTerminalVisible(visible);
    if (persist)
        preferences_.setTerminalVisible(visible);
}

// Can run at any stage of launching or teardown, because each part is checked before it is
// touched. If the theme provider has been destroyed, a built-in theme stands in.
void VelmoraAppDelegate::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    if (window_) {
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, toQColor(theme.canvas));
        window_->setPalette(palette);
    }
    if (tabBar_ != nullptr)
        tabBar_->applyTheme();
    for (auto& workspace : workspaces_)
        workspace->applyTheme();
    for (auto& detached : detachedWindows_)
        detached->applyTheme();
    if (localCard_ != nullptr)
        localCard_->applyTheme();
    if (localFilePanel_ != nullptr)
        localFilePanel_->applyTheme();
    if (rootView_ != nullptr)
        rootView_->update();
}

void VelmoraAppDelegate::showPreferences() {
    // Made on first use and then kept, so closing and reopening shows the same controller. It
    // starts from the current preferences and reports each change back through onChange.
    if (!preferencesWindow_) {
        preferencesWindow_ = std::make_unique<PreferencesWindowController>(
            terminalPreferenceStore_, terminalPreferences_, themeProvider_);
        const QPointer<VelmoraAppDelegate> self(this);
        preferencesWindow_->onChange = [self](const TerminalAppearancePreferences& preferences) {
            if (self)
                self->applyTerminalPreferences(preferences);
        };
    }
    preferencesWindow_->present(window_);
}

void VelmoraAppDelegate::applyTerminalPreferences(const TerminalAppearancePreferences& preferences) {
    // Kept before the font is made, because terminalFont() takes no argument and can learn of the
    // new values only through the delegate. Nothing is written to the preference file here.
    terminalPreferences_ = preferences;
    const QFont font = terminalFont();
    for (auto& workspace : workspaces_)
        workspace->applyTerminalFont(font);
    for (auto& detached : detachedWindows_)
        detached->applyTerminalFont(font);
}

// Returns at once; the answer arrives through the box's finished signal. onConfirm runs only when
// the confirm button was clicked, so cancelling or closing the box simply drops it.
void VelmoraAppDelegate::ask(const TabQuestion& question, const QString& confirm,
                             std::function<void()> onConfirm, bool applicationModal) {
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Plain text keeps Qt from interpreting anything in the message that looks like markup, and
    // shows it literally.
    box->setTextFormat(Qt::PlainText);
    box->setText(toQString(question.message));
    box->setInformativeText(toQString(question.informativeText));
    QPushButton* confirmButton = box->addButton(confirm, QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(confirmButton);
    connect(box, &QMessageBox::finished, this, [box, confirmButton, onConfirm = std::move(onConfirm)] {
        if (box->clickedButton() == confirmButton)
            onConfirm();
    });
    // A guarded pointer: when the box deletes itself on closing, this becomes null and
    // requestQuit() may ask again.
    pendingQuestion_ = box;
    // An application-modal question blocks every window, detached ones included. open() blocks
    // only the main window, the box's parent.
    if (applicationModal) {
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    } else {
        box->open();
    }
}

void VelmoraAppDelegate::showAlert(const QString& title, const QString& message) {
    // Appears over whichever window is active, so an alert raised from a detached window shows
    // there. The main window is the fallback when the program has no active window.
    auto* box = new QMessageBox(QApplication::activeWindow() != nullptr ? QApplication::activeWindow()
                                                                        : window_.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    box->open();
}

std::vector<TabEntry> VelmoraAppDelegate::allTabs() const {
    std::vector<TabEntry> all;
    // Covers detached windows as well, so the quit question takes all tabs into account. A tab
    // counts as busy when it has a session or a channel.
    for (const Workspace* tab : allWorkspaces())
        all.push_back({.id = tab->id(),
                       .kind = tab->kind(),
                       .name = toStdString(tab->name),
                       .isBusy = tab->session != nullptr || tab->channel() != nullptr});
    return all;
}

// Runs in up to two passes. The first may only put up the question and return; confirming it sets
// quitApproved_ and calls in again without asking. The pass that goes through sets isTerminating_,
// and any later call returns at the top.
void VelmoraAppDelegate::requestQuit(bool askFirst) {
    if (isTerminating_)
        return;
    if (!quitApproved_ && askFirst) {
        if (pendingQuestion_)
            return;  // the question is already up
        // No text means there is nothing to ask about, and quitting goes straight on.
        if (const auto text = quitQuestionText(allTabs())) {
            ask(
                {"退出 Velmora？", *text}, QStringLiteral("退出"),
                [self = QPointer<VelmoraAppDelegate>(this)] {
                    if (!self)
                        return;
                    self->quitApproved_ = true;
                    self->requestQuit(false);
                },
                true);
            return;
        }
    }
    quitApproved_ = true;
    // Set before the teardown, so that a request arriving during it is ignored and the main window
    // agrees to close.
    isTerminating_ = true;
    // Connection attempts and reconnect countdowns are stopped first, before the tabs they may
    // refer to are taken away.
    connector_->stopAll();
    autoReconnects_.clear();
    // Written while the lists are still full, as the count comes from them: three tabs in the main
    // window and two in a detached one are recorded as 5.
    operationLog_->record(OperationCategory::app, "退出 Velmora",
                          "关闭 " + std::to_string(allWorkspaces().size()) + " 个标签页",
                          std::chrono::system_clock::now());
    if (window_)
        preferences_.setMainWindowGeometry(window_->saveGeometry());
    // The settings are flushed before any tab is torn down, with the window geometry already among
    // them.
    preferences_.sync();
    // Every tab lets go of its channel in the background; the process waits for that, bounded,
    // after the event loop has ended.
    std::vector<std::unique_ptr<Workspace>> closing = std::move(workspaces_);
    // A moved-from vector is only certain to be valid, so it is emptied explicitly. Code that runs
    // while the tabs are being destroyed then finds no tabs in the list.
    workspaces_.clear();
    // Each detached window hands over its tabs, which then go the same way as the main window's.
    // Releasing the windows leaves null entries behind, so the list is cleared right after the
    // loop.
    for (auto& detached : detachedWindows_) {
        for (auto& tab : detached->closeForQuit())
            closing.push_back(std::move(tab));
        // Quitting may start inside one of its windows' events.
        detached.release()->deleteLater();
    }
    detachedWindows_.clear();
    activeID_.reset();
    for (auto& workspace : closing) {
        // The pane is hidden and taken out of its window before the tab goes, so no window keeps a
        // departing tab's pane among its children.
        if (workspace->pane() != nullptr) {
            workspace->pane()->hide();
            workspace->pane()->setParent(nullptr);
        }
        workspace.reset();
    }
    // Passes the shouldClose hook because isTerminating_ is set. The window object itself stays
    // until the destructor deletes it.
    if (window_)
        window_->close();
    // Ends the event loop explicitly instead of relying on the last window having closed.
    QCoreApplication::quit();
}

}  // namespace velmora
