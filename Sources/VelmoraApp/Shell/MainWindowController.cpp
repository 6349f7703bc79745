/*
 * Builds the main window, with a local file panel and the tab panes side by side under a tab
 * strip, and connects these parts through callbacks. tabs_ reports when a tab is activated,
 * leaves, or the last one is gone; the handlers then update the active file panel, the remembered
 * local tab and the strip's buttons. Panel visibility goes through the setters, which apply it at
 * once and store it as a preference only when persist is true. build has to run before wireTabs,
 * which hooks into the objects that build creates.
 */
#include "VelmoraApp/Shell/MainWindowController.hpp"

#include <QTimer>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/ActiveFilePanel.hpp"
#include "VelmoraApp/Shell/ChromeRootView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/TabHostServices.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

namespace velmora {

namespace {

constexpr QSize initialWindowSize{1200, 760};
constexpr QSize minimumWindowSize{960, 640};
// The first split layout waits for the window's first layout to settle.
constexpr int initialSplitDelayMilliseconds = 50;

}  // namespace

MainWindowController::MainWindowController(TabHostServices& services, PreferenceStore& preferences,
                                           ActiveFilePanel& activeFilePanel, BackgroundReaper& reaper)
    : preferences_(preferences),
      activeFilePanel_(activeFilePanel),
      themeProvider_(services.themeProvider()),
      startsShells_(services.startsShells()),
      isLocalPanelVisible_(preferences.localFilePanelVisible().value_or(true)) {
    // build creates tabs_, which the next lines need. The tab callbacks are attached last, so
    // applying the stored settings does not reach them.
    build(services, reaper);
    // With nothing stored, the remote panel starts hidden, while the terminal and the local panel
    // start shown.
    tabs_->setShowsRemotePanel(preferences_.filePanelVisible().value_or(false));
    tabs_->setShowsTerminal(preferences_.terminalVisible().value_or(true));
    wireTabs();
}

MainWindowController::~MainWindowController() {
    // Tabs go before the window that shows their panes.
    tabs_.reset();
    delete window_.data();
}

PaneHost* MainWindowController::paneHost() const {
    return tabs_->paneHost();
}

void MainWindowController::build(TabHostServices& services, BackgroundReaper& reaper) {
    window_ = new MainWindow;
    window_->setWindowTitle(QStringLiteral("Velmora"));
    window_->setMinimumSize(minimumWindowSize);
    window_->resize(initialWindowSize);
    // The handler uses tabs_, which is created further down, so the window must not be shown
    // before build has finished.
    window_->didResize = [this] {
        if (Workspace* active = tabs_->activeWorkspace())
            active->reflow();
    };

    LocalFilePanelController::Environment localPanelEnvironment;
    localPanelEnvironment.themeProvider = themeProvider_;
    localPanelEnvironment.reaper = &reaper;
    localFilePanel_ = new LocalFilePanelController(std::move(localPanelEnvironment), this);
    localCard_ = new PanelCardView(localFilePanel_->view(), nullptr, themeProvider_);
    auto* paneHost = new PaneHost;
    outerSplit_ = new ThemedSplitView(Qt::Horizontal, nullptr, themeProvider_);
    outerSplit_->setGap(1);
    // The order matters: index 0 is the local panel and index 1 the tabs, which the stretch
    // factors below and the divider call in setLocalPanelVisible rely on.
    outerSplit_->addWidget(localCard_);
    outerSplit_->addWidget(paneHost);
    // A window resize widens or narrows only the tabs.
    outerSplit_->setStretchFactor(0, 0);
    outerSplit_->setStretchFactor(1, 1);
    connect(outerSplit_, &QSplitter::splitterMoved, this, [this] { applyOuterSplitLimits(); });

    tabBar_ = new WorkspaceTabBar(nullptr, themeProvider_);
    tabs_ = std::make_unique<TabHostController>(services, window_, tabBar_, paneHost,
                                                TabHostController::Options{.keepsLastLocalTab = true});
    // Becomes null when the controller is destroyed, so a strip callback that arrives later does
    // nothing.
    const QPointer<MainWindowController> self(this);
    tabBar_->onNew = [self] {
        if (self && self->onNewTab)
            self->onNewTab();
    };
    tabBar_->onToggleLocalPanel = [self] {
        if (!self)
            return;
        self->setLocalPanelVisible(!self->isLocalPanelVisible(), true);
        // Besides raising the window, this gives the keyboard back to the active tab's terminal
        // after the click on the strip.
        self->bringToFront();
    };
    tabBar_->onToggleRemotePanel = [self] {
        if (!self)
            return;
        self->setFilePanelVisible(!self->isFilePanelVisible(), true);
        self->bringToFront();
    };

    rootView_ = new ChromeRootView(tabBar_, outerSplit_, nullptr, themeProvider_);
    // The divider position is worked out from the splitter's width, which means nothing before the
    // first layout.
    rootView_->onFirstLayout = [this] { scheduleInitialSplitLayout(); };
    window_->setCentralWidget(rootView_);
}

void MainWindowController::wireTabs() {
    tabs_->onActivated = [this](Workspace& active) {
        // Only local tabs are remembered, so after a switch to a remote tab showLocalTerminal
        // still finds the local one used last.
        if (active.kind() == WorkspaceKind::local)
            lastLocalWorkspaceID_ = active.id();
        // File commands follow the active tab: they go to its remote panel when it has one,
        // otherwise to the local panel.
        if (active.remotePanel() != nullptr)
            activeFilePanel_.set(&active.remotePanel()->frame());
        else
            activeFilePanel_.set(&localFilePanel_->frame());
        localFilePanel_->showTab(active.id());
    };
    // A leaving tab must not stay the remembered local tab, nor its panel the target of file
    // commands; the local panel, which belongs to no tab, takes over.
    tabs_->onLeaving = [this](Workspace& leaving) {
        if (lastLocalWorkspaceID_ == leaving.id())
            lastLocalWorkspaceID_.reset();
        if (leaving.remotePanel() != nullptr && activeFilePanel_.is(&leaving.remotePanel()->frame()))
            activeFilePanel_.set(&localFilePanel_->frame());
    };
    tabs_->onRefreshed = [this] {
        // The local panel is given the complete list of open tabs each time, not just what
        // changed.
        std::vector<Uuid> open;
        for (const Workspace* workspace : tabs_->workspaces())
            open.push_back(workspace->id());
        localFilePanel_->keepTabs(open);
        refreshPanelButtons();
        if (onTabsChanged)
            onTabsChanged();
    };
    localFilePanel_->onFocus = [this] { activeFilePanel_.set(&localFilePanel_->frame()); };
    localFilePanel_->onUpload = [this](const std::vector<std::filesystem::path>& items) {
        Workspace* active = tabs_->activeWorkspace();
        FilePanelController* panel = active != nullptr ? active->remotePanel() : nullptr;
        // An upload needs an active tab whose remote panel is attached and has a current path,
        // which becomes the destination. Otherwise nothing is queued and the caller gets false.
        if (panel == nullptr || !panel->isAttached() || !panel->currentPath())
            return false;
        panel->transfers().enqueueUpload(items, *panel->currentPath());
        return true;
    };
    // The main window never stays without a tab: losing its last one starts a local terminal.
    tabs_->onEmptied = [this] {
        Workspace& local = ensureLocalWorkspace();
        tabs_->activate(local, false);
        // With false the new shell starts without raising the window or moving the keyboard focus
        // here.
        startLocalTerminal(local, false);
    };
}

// Looks the stored id up on each call instead of keeping a pointer, so a tab that is gone gives
// null. A tab that is not local counts as none.
Workspace* MainWindowController::lastLocalWorkspace() const {
    Workspace* found = lastLocalWorkspaceID_ ? tabs_->workspace(*lastLocalWorkspaceID_) : nullptr;
    return found != nullptr && found->kind() == WorkspaceKind::local ? found : nullptr;
}

// Returns the first local tab in the host's list, or inserts a new one after the active tab.
// Starting its shell is left to the caller.
Workspace& MainWindowController::ensureLocalWorkspace() {
    for (Workspace* workspace : tabs_->workspaces()) {
        if (workspace->kind() == WorkspaceKind::local)
            return *workspace;
    }
    return tabs_->insert(tabs_->makeWorkspace(WorkspaceKind::local, toQString(tabs_->nextLocalName())),
                         tabs_->indexAfterActive());
}

Workspace* MainWindowController::createLocalTerminal(const std::optional<std::string>& workingDirectory) {
    // Taken before the new tab is made, so it names the tab that was active until now; empty when
    // there was none.
    const std::optional<Uuid> previous =
        tabs_->activeWorkspace() != nullptr ? std::optional(tabs_->activeWorkspace()->id()) : std::nullopt;
    Workspace* created = tabs_->createLocalTab(workingDirectory, tabs_->indexAfterActive(), previous);
    bringToFront();
    return created;
}

void MainWindowController::bringToFront() {
    window_->raise();
    window_->activateWindow();
    // Without an active tab the window still comes forward, but no terminal gets the keyboard.
    if (Workspace* active = tabs_->activeWorkspace())
        active->terminalView()->setFocus(Qt::OtherFocusReason);
}

bool MainWindowController::isOnScreen() const {
    // Qt counts a minimized window as visible, hence the separate test.
    return window_ && window_->isVisible() && !window_->isMinimized();
}

void MainWindowController::startLocalTerminal(Workspace& workspace, bool bringToFront) {
    if (workspace.kind() != WorkspaceKind::local)
        return;
    // A tab that already has a channel is not started again; the window comes forward for it only
    // if that channel is a local PTY.
    if (workspace.channel() != nullptr) {
        if (bringToFront && std::dynamic_pointer_cast<LocalPTYChannel>(workspace.channel()))
            this->bringToFront();
        return;
    }
    // With shells switched off the tab stays without a channel, and the window is not brought
    // forward either.
    if (!startsShells_)
        return;
    if (workspace.startLocalShell(std::nullopt) == nullptr) {
        if (Workspace* active = tabs_->activeWorkspace())
            active->feedSystem(toQString(std::string(WorkspaceNotices::localStartFailed) +
                                         "可用「会话 > 新建标签页」连接服务器。"));
        return;
    }
    // The parameter hides the method of the same name, so the call needs this->.
    if (bringToFront)
        this->bringToFront();
}

// Picks the local tab used last, then any existing local tab, then a new one. It is activated only
// if it is not active already, and its shell is started if it has no channel.
void MainWindowController::showLocalTerminal() {
    Workspace* target = lastLocalWorkspace();
    if (target == nullptr)
        target = &ensureLocalWorkspace();
    if (tabs_->activeID() != target->id())
        tabs_->activate(*target);
    startLocalTerminal(*target, true);
}

void MainWindowController::refreshPanelButtons() {
    const Workspace* active = tabs_->activeWorkspace();
    // The last argument says whether the active tab is remote; it is false when there is no tab.
    tabBar_->setPanelVisibility(isLocalPanelVisible(), isFilePanelVisible(),
                                active != nullptr && active->kind() == WorkspaceKind::remote);
}

void MainWindowController::scheduleInitialSplitLayout() {
    QTimer::singleShot(initialSplitDelayMilliseconds, this, [this] {
        // Applies the current state again just to place the divider, now that the width is known;
        // false keeps this from writing the preference.
        setLocalPanelVisible(isLocalPanelVisible(), false);
        tabs_->layoutActiveWorkspace();
    });
}

void MainWindowController::applyOuterSplitLimits() {
    // A visible local panel keeps at least 220 pixels and leaves at least 360 to the tabs.
    const bool visible = isLocalPanelVisible();
    // With the local panel hidden both minimums drop to 0, so neither limits how narrow the
    // window's content can get.
    localCard_->setMinimumWidth(visible ? static_cast<int>(OuterSplitRules::localMinimum) : 0);
    paneHost()->setMinimumWidth(visible ? static_cast<int>(OuterSplitRules::tabsMinimum) : 0);
}

bool MainWindowController::isFilePanelVisible() const {
    return tabs_->showsRemotePanel();
}

bool MainWindowController::isTerminalVisible() const {
    return tabs_->showsTerminal();
}

void MainWindowController::setLocalPanelVisible(bool visible, bool persist) {
    // Stored first, because the steps below ask isLocalPanelVisible() for the buttons and the
    // width limits.
    isLocalPanelVisible_ = visible;
    refreshPanelButtons();
    if (visible) {
        // A hidden child takes no space in a QSplitter, so the card has to be shown before the
        // divider can be placed.
        localCard_->show();
        applyOuterSplitLimits();
        outerSplit_->setDividerPosition(
            static_cast<int>(OuterSplitRules::shownLocalDivider(outerSplit_->width(), lastLocalWidth_)), 0);
    } else {
        // The width is read before hiding, to be restored on the next show. Widths of 120 or less
        // are not kept: 300 is remembered, 90 leaves the earlier value.
        if (localCard_->width() > 120)
            lastLocalWidth_ = localCard_->width();
        applyOuterSplitLimits();
        localCard_->hide();
    }
    if (persist)
        preferences_.setLocalFilePanelVisible(visible);
}

void MainWindowController::setFilePanelVisible(bool visible, bool persist) {
    // Set before the refresh, since isFilePanelVisible reads the flag back from tabs_.
    tabs_->setShowsRemotePanel(visible);
    refreshPanelButtons();
    if (persist)
        preferences_.setFilePanelVisible(visible);
}

// The strip's buttons need no refresh here: setPanelVisibility carries no terminal state.
void MainWindowController::setTerminalVisible(bool visible, bool persist) {
    tabs_->setShowsTerminal(visible);
    if (persist)
        preferences_.setTerminalVisible(visible);
}

void MainWindowController::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    // Works on a copy of the palette and changes one role, so the window's other colours stay as
    // they were.
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, toQColor(theme.canvas));
    window_->setPalette(palette);
    tabs_->applyTheme();
    localCard_->applyTheme();
    localFilePanel_->applyTheme();
    // The root view reads the canvas colour while painting, so a repaint is enough.
    rootView_->update();
}

}  // namespace velmora
