/*
 * Connects the menus to the running application. build fills a table of named commands and state
 * callbacks, hands it to MenuActions and puts a menu bar on the main window and, through a hook,
 * on detached ones. Tab commands ask the window registry for the window with the keyboard when
 * they run, while file commands go to the panel that noteFocus last recorded. Changes of tabs,
 * focused window or theme lead back to a refresh of the actions. The callbacks hold references to
 * the main window controller and the registry, so both must outlive the actions.
 */
#include "VelmoraApp/Shell/MenuController.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QTextEdit>
#include <QWindow>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Forwarding/PortForwardSheetController.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/ActiveFilePanel.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MainWindowController.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/MenuCloseTabFilter.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Shell/WindowRegistry.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/MenuCommands.hpp"
#include "VelmoraCore/Interface/MenuState.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

namespace {

// The edit commands go to the widget with the keyboard; the terminal has its own copy and paste.
void editFocusWidget(std::string_view command) {
    // With no focused widget this is null; the casts below then give null as well and the command
    // does nothing.
    QWidget* focus = QApplication::focusWidget();
    if (auto* terminal = qobject_cast<TerminalView*>(focus)) {
        if (command == "copy")
            terminal->copy();
        else if (command == "paste")
            terminal->paste();
        else if (command == "selectAll")
            terminal->selectAll();
        // Undo, redo and cut end here without effect: a terminal never falls through to the editor
        // branches.
        return;
    }
    // A generic lambda, because the three editor classes share these method names but no base
    // class that declares them.
    const auto run = [command](auto* editor) {
        if (command == "undo")
            editor->undo();
        else if (command == "redo")
            editor->redo();
        else if (command == "cut")
            editor->cut();
        else if (command == "copy")
            editor->copy();
        else if (command == "paste")
            editor->paste();
        else if (command == "selectAll")
            editor->selectAll();
    };
    // Item views such as file lists answer to select all only; in other widgets the command does
    // nothing.
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        run(line);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        run(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        run(plain);
    else if (auto* items = qobject_cast<QAbstractItemView*>(focus);
             items != nullptr && command == "selectAll")
        items->selectAll();
}

}  // namespace

// build comes first, so that the actions exist before key events can ask the filter to refresh
// them.
MenuController::MenuController(Parts parts) : parts_(std::move(parts)) {
    build();
    installCloseTabFilter();
}

MenuController::~MenuController() = default;

// Describes the window with the keyboard, except for mainLocalTabCount, which is counted in the
// main window. With two local tabs and a remote one there, and a detached window of one tab in
// front, tabCount is 1 and mainLocalTabCount is 2.
MenuHostState MenuController::hostState() const {
    const TabHostController& host = parts_.windows.keyWorkspaceHost();
    MenuHostState state;
    state.isDetached = parts_.windows.isDetached(host);
    state.tabCount = host.workspaces().size();
    for (const Workspace* workspace : parts_.mainWindow.tabs().workspaces()) {
        if (workspace->kind() == WorkspaceKind::local)
            ++state.mainLocalTabCount;
    }
    // Without an active tab the fields set here keep their defaults.
    if (const Workspace* active = host.activeWorkspace()) {
        state.hasActive = true;
        state.activeIsRemote = active->kind() == WorkspaceKind::remote;
        state.activeHasDraft = active->connection().draft().has_value();
        state.activeHasForwardManager = active->connection().forwardManager() != nullptr;
    }
    return state;
}

FilePanelActionTarget* MenuController::activeFilePanel() const {
    return parts_.activeFilePanel.get();
}

// Records which file panel the file commands act on. Focus on a widget outside the panels and
// terminals changes nothing, so the last panel stays the target while, say, a menu bar holds the
// keyboard.
void MenuController::noteFocus(QWidget* now) {
    if (now == nullptr)
        return;
    // Typing in a terminal must never reach a file panel (Ctrl+Backspace deletes files there).
    if (qobject_cast<TerminalView*>(now) != nullptr) {
        parts_.activeFilePanel.clear();
        return;
    }
    LocalFilePanelController* local = parts_.mainWindow.localFilePanel();
    // isAncestorOf stops at window borders, so a dialog opened from the panel does not count as
    // part of it.
    if (local != nullptr && local->view()->isAncestorOf(now)) {
        parts_.activeFilePanel.set(&local->frame());
        return;
    }
    // Covers the tabs of all windows, so a remote panel in a detached window can become the target
    // too.
    for (const Workspace* workspace : parts_.windows.allWorkspaces()) {
        FilePanelController* panel = workspace->remotePanel();
        if (panel != nullptr && panel->view()->isAncestorOf(now)) {
            parts_.activeFilePanel.set(&panel->frame());
            return;
        }
    }
}

// The order matters: the command table must be complete before it is moved into MenuActions, and
// the hooks at the end need the finished actions.
void MenuController::build() {
    MenuActions::Target target;
    target.hostState = [this] { return hostState(); };
    target.filePanelState = [this]() -> std::optional<FilePanelMenuState> {
        const FilePanelActionTarget* panel = activeFilePanel();
        // No recorded panel is reported as an empty state, which is not the same as a panel with
        // nothing selected.
        if (panel == nullptr)
            return std::nullopt;
        return FilePanelMenuState{.canPerformFileAction = panel->canPerformFileAction(),
                                  .hasFileSelection = panel->hasFileSelection(),
                                  .hasSingleFileSelection = panel->hasSingleFileSelection()};
    };
    MainWindowController& main = parts_.mainWindow;
    WindowRegistry& windows = parts_.windows;
    target.isOperationLogEnabled = [this] { return parts_.operationLog->isEnabled(); };
    target.isLocalPanelVisible = [&main] { return main.isLocalPanelVisible(); };
    // A detached window shows its own choice.
    target.isFilePanelVisible = [&windows] { return windows.keyWorkspaceHost().showsRemotePanel(); };
    target.isTerminalVisible = [&main] { return main.isTerminalVisible(); };
    // Without a theme provider the menu marks deepSignal, and choosing a theme has no effect.
    target.currentTheme = [this] {
        return parts_.themeProvider ? parts_.themeProvider->currentID() : ThemeID::deepSignal;
    };
    target.selectTheme = [this](ThemeID id) {
        if (parts_.themeProvider)
            parts_.themeProvider->select(id);
    };

    auto& commands = target.commands;
    // The caller's commands go in first, so a name assigned below replaces the caller's function
    // of that name. parts_.commands is moved from and must not be read afterwards.
    commands = std::move(parts_.commands);
    commands["newLocalTerminal"] = [&main] { main.createLocalTerminal(std::nullopt); };
    commands["showLocalTerminal"] = [&main] { main.showLocalTerminal(); };
    commands["closeActiveTab"] = [this] { closeActiveTab(); };
    // The tab commands act on the window with the keyboard.
    commands["selectNextTab"] = [&windows] { windows.keyWorkspaceHost().shiftTab(1); };
    commands["selectPreviousTab"] = [&windows] { windows.keyWorkspaceHost().shiftTab(-1); };
    // Names count from 1 and tabs from 0: i = 0 makes "selectTab1" and selects index 0, i = 8
    // makes "selectTab9". The index is captured by value because the commands run long after the
    // loop.
    for (std::size_t i = 0; i < 9; ++i) {
        commands["selectTab" + std::to_string(i + 1)] = [&windows, i] {
            windows.keyWorkspaceHost().selectTab(static_cast<int>(i));
        };
    }
    commands["forgetHostKey"] = [this] { forgetHostKey(); };
    commands["openOperationLog"] = [this] { openOperationLog(); };
    commands["revealOperationLog"] = [this] { revealOperationLog(); };
    commands["clearOperationLog"] = [this] { clearOperationLog(); };
    commands["toggleOperationLog"] = [this] { toggleOperationLog(); };
    commands["showPortForwarding"] = [this] { showPortForwarding(); };
    commands["about"] = [this] { about(); };
    for (const FilePanelAction action :
         {FilePanelAction::goToPath, FilePanelAction::newFolder, FilePanelAction::rename,
          FilePanelAction::permissions, FilePanelAction::delete_}) {
        // The menu table calls this command "delete", and the name must match it there, or the
        // action would find no function and stay disabled.
        const std::string name =
            action == FilePanelAction::delete_ ? std::string("delete") : std::string(toString(action));
        // The panel is looked up when the command runs, so it follows the focus, and a panel gone
        // since then is simply skipped.
        commands[name] = [this, action] {
            if (FilePanelActionTarget* panel = activeFilePanel())
                panel->perform(action);
        };
    }
    // The local panel and the terminal belong to the main window: a detached window has neither
    // toggle.
    const auto inMain = [&windows](std::function<void()> run) {
        return [&windows, run = std::move(run)] {
            if (!windows.isDetached(windows.keyWorkspaceHost()))
                run();
        };
    };
    commands["toggleLocalPanel"] =
        inMain([&main] { main.setLocalPanelVisible(!main.isLocalPanelVisible(), true); });
    commands["toggleFilePanel"] = [this] { toggleFilePanel(); };
    commands["toggleDirectoryPanels"] = inMain([&main] {
        // One panel out of two counts as not shown: with only the local panel visible, show is
        // true and both appear; the next use finds both and hides them.
        const bool show = !(main.isLocalPanelVisible() && main.isFilePanelVisible());
        main.setLocalPanelVisible(show, true);
        main.setFilePanelVisible(show, true);
    });
    commands["toggleTerminal"] =
        inMain([&main] { main.setTerminalVisible(!main.isTerminalVisible(), true); });
    for (const char* edit : {"undo", "redo", "cut", "copy", "paste", "selectAll"})
        commands[edit] = [command = std::string(edit)] { editFocusWidget(command); };
    commands["showFind"] = [&windows] {
        if (Workspace* active = windows.keyWorkspace())
            active->showFind();
    };
    commands["findNextMatch"] = [&windows] {
        if (Workspace* active = windows.keyWorkspace()) {
            // The bar is opened before the search, so the command also works when find was not
            // open yet. If there is still no bar, nothing is searched.
            active->showFind();
            if (active->findBar() != nullptr)
                active->findBar()->findNext();
        }
    };
    commands["findPreviousMatch"] = [&windows] {
        if (Workspace* active = windows.keyWorkspace()) {
            active->showFind();
            if (active->findBar() != nullptr)
                active->findBar()->findPrevious();
        }
    };
    // Acts on whichever window is active, a dialog included; with none active it does nothing. The
    // same holds for zoom.
    commands["performMiniaturize"] = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    };
    commands["zoom"] = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    };

    // The constructor of MenuActions already refreshes, so the state callbacks run inside this
    // call, while actions_ is still null. They must not use actions_.
    actions_ = std::make_unique<MenuActions>(std::move(target));
    main.window()->setMenuBar(actions_->makeMenuBar(main.window()));
    // Detached windows get a bar of their own over the same actions.
    const QPointer<MenuController> self(this);
    windows.menuBarInstaller = [self](MainWindow& host) {
        if (self && self->actions_)
            host.setMenuBar(self->actions_->makeMenuBar(&host));
    };
    // A single callback slot, not a signal: assigning it replaces whatever was set before.
    main.onTabsChanged = [self] {
        if (self && self->actions_)
            self->actions_->refresh();
    };

    connect(qApp, &QGuiApplication::focusWindowChanged, this, [self] {
        if (self && self->actions_)
            self->actions_->refresh();
    });
    // No refresh is needed here, because the file panel's state is read again before a menu opens
    // and before a chord with Ctrl or Alt is looked up.
    connect(qApp, &QApplication::focusChanged, this, [self](QWidget*, QWidget* now) {
        if (self)
            self->noteFocus(now);
    });
    if (parts_.themeProvider)
        connect(parts_.themeProvider, &ThemeProviding::themeDidChange, this, [self] {
            if (self && self->actions_)
                self->actions_->refresh();
        });
}

// Installed on the application object, the filter sees key events before the widgets they are
// meant for. This controller is its parent, so the filter goes with it.
void MenuController::installCloseTabFilter() {
    const QPointer<MenuController> self(this);
    auto* filter = new MenuCloseTabFilter(this);
    filter->beforeShortcut = [self] {
        if (self && self->actions_)
            self->actions_->refresh();
    };
    filter->keyWindow = [self] {
        QWidget* active = QApplication::activeWindow();
        if (!self || active == nullptr)
            return KeyWindowKind::other;
        QWidget* main = self->parts_.mainWindow.window();
        if (active == main)
            return KeyWindowKind::main;
        // A sheet is a modal dialog whose parent sits in the main window. A modeless child window,
        // or a dialog of a detached window, counts as other.
        if (active->parentWidget() != nullptr && active->parentWidget()->window() == main &&
            active->isModal())
            return KeyWindowKind::mainWithSheet;
        return KeyWindowKind::other;
    };
    filter->closeTab = [self](CloseTabRoute route) {
        // The filter has already consumed the key when this runs, so a route other than
        // closeActive takes the key and closes nothing.
        if (!self || route != CloseTabRoute::closeActive)
            return;
        // Goes to the main window's tabs because keyWindow names only that window and its sheets.
        // The menu command, closeActiveTab, picks the window with the keyboard instead.
        TabHostController& tabs = self->parts_.mainWindow.tabs();
        if (tabs.activeID())
            tabs.closeTab(*tabs.activeID());
    };
    qApp->installEventFilter(filter);
}

void MenuController::closeActiveTab() {
    TabHostController& host = parts_.windows.keyWorkspaceHost();
    if (const Workspace* active = host.activeWorkspace())
        host.closeTab(active->id());
}

// In the main window the new choice is stored as a preference; in a detached one it changes that
// window alone.
void MenuController::toggleFilePanel() {
    TabHostController& host = parts_.windows.keyWorkspaceHost();
    if (!parts_.windows.isDetached(host)) {
        parts_.mainWindow.setFilePanelVisible(!parts_.mainWindow.isFilePanelVisible(), true);
        return;
    }
    // A detached window's choice is its own and is not kept.
    const Workspace* active = host.activeWorkspace();
    // With a local tab or no tab active, a detached window keeps its choice unchanged.
    if (active != nullptr && active->kind() == WorkspaceKind::remote)
        host.setShowsRemotePanel(!host.showsRemotePanel());
    actions_->refresh();
}

void MenuController::about() {
    const QString version = QCoreApplication::applicationVersion();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("关于 Velmora"),
                                QStringLiteral("Velmora"), QMessageBox::NoButton, parts_.mainWindow.window());
    // open() returns at once and the box lives on, so it is made on the heap and deletes itself
    // when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("版本 ") + (version.isEmpty() ? QStringLiteral("dev") : version));
    box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    // The program's own icon, not the generic one of an information message.
    constexpr int iconPixels = 64;
    box->setIconPixmap(QGuiApplication::windowIcon().pixmap(iconPixels, iconPixels));
    // Qt sizes the box for its two short lines; a window manager then cut the title to "关… ra".
    constexpr int leastWidth = 320;
    // A spacer 320 pixels wide and 0 high goes into a new last row across all columns, which sets
    // a least width for the whole grid. The layout takes the spacer over. Were the layout not a
    // grid, the box would just keep its own width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(leastWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box->open();
}

// Asks for a host in a dialog that starts with the last host key endpoint, if one is known, and
// clears the record only once the first button is chosen.
void MenuController::forgetHostKey() {
    auto* alert =
        new AlertDialog(toQString(std::string(ForgetHostKey::message)),
                        toQString(std::string(ForgetHostKey::informativeText)),
                        {QStringLiteral("清除记录"), QStringLiteral("取消")}, nullptr, parts_.themeProvider);
    auto* field = new QLineEdit(toQString(
        ForgetHostKey::prefill(parts_.lastHostKeyEndpoint ? parts_.lastHostKeyEndpoint() : std::nullopt)));
    field->setFixedSize(260, 24);
    field->setPlaceholderText(toQString(std::string(ForgetHostKey::placeholder)));
    alert->setAccessoryView(field);
    alert->setInitialFirstResponder(field);
    // The answer arrives after this function has returned, when the field may be gone; its text is
    // read only while it still exists.
    const QPointer<QLineEdit> guard(field);
    const QPointer<MenuController> self(this);
    runAlert(alert, nullptr, [self, guard](int response) {
        if (!self || !guard || response != AlertDialog::firstButtonResponse)
            return;
        // The operation log is handed in along with the current time, and the outcome is shown
        // only if the caller supplied showAlert.
        const MenuAlert result = ForgetHostKey::run(
            toStdString(guard->text()), ForgetHostKey::knownHostsPathFromProcessEnvironment(),
            *self->parts_.operationLog, std::chrono::system_clock::now());
        if (self->parts_.showAlert)
            self->parts_.showAlert(toQString(result.title), toQString(result.message));
    });
}

void MenuController::openOperationLog() {
    // Failures of making or opening the file are not reported.
    OperationLogCommands::ensureFile(*parts_.operationLog);
    // fromLocalFile makes a proper file URL, so spaces and other special characters in the path
    // survive.
    QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(parts_.operationLog->fileURL().string())));
}

// Asks the desktop's file manager over D-Bus to show the log file in its folder. Where that is
// impossible, the folder is opened instead, without the file being selected.
void MenuController::revealOperationLog() {
    const QString file = toQString(parts_.operationLog->fileURL().string());
    const QUrl folder = QUrl::fromLocalFile(toQString(parts_.operationLog->fileURL().parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects URIs and not plain paths, hence the conversion.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Asynchronous: the GUI thread never waits on the bus.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // An error reply, as when no file manager offers this service, leads to the same fallback as a
    // missing bus. The folder is captured by value because the function has returned by then. The
    // watcher is still emitting its signal here, so it is deleted later and not at once.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError())
            QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

void MenuController::clearOperationLog() {
    auto* alert =
        new AlertDialog(QStringLiteral("清理操作日志？"),
                        toQString(OperationLogCommands::clearQuestion(*parts_.operationLog)),
                        {QStringLiteral("清理"), QStringLiteral("取消")}, nullptr, parts_.themeProvider);
    const QPointer<MenuController> self(this);
    // Nothing is cleared before the first button is chosen; cancelling leaves the log as it is.
    runAlert(alert, nullptr, [self](int response) {
        if (!self || response != AlertDialog::firstButtonResponse)
            return;
        const std::string notice =
            OperationLogCommands::clear(*self->parts_.operationLog, std::chrono::system_clock::now());
        // The notice goes to the tab that is active when the answer comes, which need not be the
        // one active when the question was asked. Without a tab it is dropped.
        if (Workspace* active = self->parts_.windows.keyWorkspace())
            active->feedSystem(toQString(notice));
    });
}

void MenuController::toggleOperationLog() {
    const std::string notice =
        OperationLogCommands::toggle(*parts_.operationLog, std::chrono::system_clock::now());
    // Stores the state the log reports after the toggle, not a flipped copy of the old preference,
    // so the two cannot drift apart.
    parts_.preferences.setOperationLogEnabled(parts_.operationLog->isEnabled());
    if (Workspace* active = parts_.windows.keyWorkspace())
        active->feedSystem(toQString(notice));
    actions_->refresh();
}

PortForwardSheetController* MenuController::portForwardSheet() const {
    return portForwardSheet_;
}

// A tab that does not own the sheet has no effect, so closing one tab leaves another tab's sheet
// open. Sheet and owner are cleared together, because showPortForwarding compares them as a pair.
void MenuController::dismissPortForwardSheet(const Uuid& owner) {
    if (portForwardSheetOwner_ != owner)
        return;
    if (portForwardSheet_)
        portForwardSheet_->dismiss();
    portForwardSheet_ = nullptr;
    portForwardSheetOwner_.reset();
}

// Keeps at most one sheet. The same tab gets its open sheet presented again, while a different tab
// has the old one dismissed and a new one made.
void MenuController::showPortForwarding() {
    TabHostController& host = parts_.windows.keyWorkspaceHost();
    Workspace* active = host.activeWorkspace();
    if (active == nullptr)
        return;
    const WorkspaceConnection& connection = active->connection();
    // A tab without a forward manager gets a notice in its terminal, and a sheet already open for
    // another tab stays untouched.
    if (!connection.forwardManager()) {
        active->feedSystem(QStringLiteral("端口转发只对已连接的远程会话可用。"));
        return;
    }
    if (portForwardSheet_ && portForwardSheetOwner_ == active->id()) {
        portForwardSheet_->present();
        return;
    }
    if (portForwardSheet_)
        portForwardSheet_->dismiss();
    // The tab's name stands in for the heading when the connection has no endpoint key. The sheet
    // is also the context of the connection made below, so that link ends with it, and the manager
    // is fetched anew on each signal because a reconnect can bring a different one.
    portForwardSheet_ =
        new PortForwardSheetController(connection.forwardManager(), connection.forwardStore(),
                                       connection.endpointKey().value_or(toStdString(active->name)),
                                       host.hostWindow(), parts_.operationLog, parts_.themeProvider);
    portForwardSheetOwner_ = active->id();
    // A sheet left open while the tab connects again shows the new connection's rules.
    connect(active, &Workspace::forwardingAttached, portForwardSheet_,
            [sheet = portForwardSheet_, &connection] { sheet->followManager(connection.forwardManager()); });
    portForwardSheet_->present();
}

}  // namespace velmora
