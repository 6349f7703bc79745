// The menu bar of the main window and the commands behind its items.

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/MenuCloseTabFilter.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/MenuCommands.hpp"
#include "VelmoraCore/Interface/MenuState.hpp"
#include "VelmoraCore/Interface/SoftwareUpdater.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

// The edit commands go to the widget with the keyboard; the terminal has its own copy and paste.
void editFocusWidget(std::string_view command) {
    // Null when no widget has the keyboard. Each cast below then gives null too, and the command
    // does nothing.
    QWidget* focus = QApplication::focusWidget();
    // Tested first and left with a return, so undo, redo and cut have no effect in a terminal.
    if (auto* terminal = qobject_cast<TerminalView*>(focus)) {
        if (command == "copy")
            terminal->copy();
        else if (command == "paste")
            terminal->paste();
        else if (command == "selectAll")
            terminal->selectAll();
        return;
    }
    // Generic because the three editor classes offer these slots under the same names but share no
    // base class that declares them.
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
    // While an item is renamed in place in a list, its line editor holds the focus and gets the
    // command. The list itself answers to selectAll alone.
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

// A snapshot for the menus, taken from the window with the keyboard, except for the local tab
// count, which is the main window's in either case. With a detached window of one tab in front and
// two local tabs and one remote in the main window, isDetached is true, tabCount is 1 and
// mainLocalTabCount is 2.
MenuHostState VelmoraAppDelegate::menuHostState() {
    WorkspaceHost& host = keyWorkspaceHost();
    MenuHostState state;
    state.isDetached = &host != this;
    state.tabCount = host.hostWorkspaces().size();
    for (const auto& workspace : workspaces_) {
        if (workspace->kind() == WorkspaceKind::local)
            ++state.mainLocalTabCount;
    }
    // Without an active tab these flags keep their defaults.
    if (const Workspace* active = host.hostActiveWorkspace()) {
        state.hasActive = true;
        state.activeIsRemote = active->kind() == WorkspaceKind::remote;
        state.activeHasDraft = active->draft.has_value();
        state.activeHasForwardManager = active->forwardManager != nullptr;
    }
    return state;
}

// activeFilePanelObject_ guards the plain interface pointer beside it: it turns null when the
// panel is destroyed, and this then returns null instead of a dangling pointer. The two fields
// must be set and cleared together.
FilePanelActionTarget* VelmoraAppDelegate::activeFilePanel() const {
    return activeFilePanelObject_ ? activeFilePanel_ : nullptr;
}

// Remembers which file panel the file commands act on. Focus that moves to anything other than a
// terminal or a panel, such as a dialog's field, leaves the remembered panel as it is, so a
// command can still reach it.
void VelmoraAppDelegate::noteFocus(QWidget* now) {
    if (now == nullptr)
        return;
    // Typing in a terminal must never reach a file panel (Ctrl+Backspace deletes files there).
    if (qobject_cast<TerminalView*>(now) != nullptr) {
        activeFilePanelObject_.clear();
        activeFilePanel_ = nullptr;
        return;
    }
    // isAncestorOf finds the panel from whichever of its child widgets received the focus.
    if (localFilePanel_ != nullptr && localFilePanel_->view()->isAncestorOf(now)) {
        activeFilePanelObject_ = localFilePanel_;
        activeFilePanel_ = localFilePanel_;
        return;
    }
    // Goes over the tabs of detached windows as well, since each tab can bring a remote panel of
    // its own.
    for (const Workspace* workspace : allWorkspaces()) {
        FilePanelController* panel = workspace->remotePanel();
        if (panel != nullptr && panel->view()->isAncestorOf(now)) {
            activeFilePanelObject_ = panel;
            activeFilePanel_ = panel;
            return;
        }
    }
}

// Fills one Target with state queries and commands keyed by name, gives it to MenuActions, and
// then connects the events after which menu states must be read again. window_ has to exist by
// now, because the menu bar is set on it. Closures inside the target capture the delegate
// directly, as menuActions_ is its member; the installer, the filter callbacks and the signal
// handlers go through the guarded pointer.
void VelmoraAppDelegate::buildMainMenu() {
    const QPointer<VelmoraAppDelegate> self(this);
    MenuActions::Target target;
    target.hostState = [this] { return menuHostState(); };
    target.filePanelState = [this]() -> std::optional<FilePanelMenuState> {
        const FilePanelActionTarget* panel = activeFilePanel();
        // No value says that there is no panel at all, which differs from a panel with nothing
        // selected.
        if (panel == nullptr)
            return std::nullopt;
        return FilePanelMenuState{.canPerformFileAction = panel->canPerformFileAction(),
                                  .hasFileSelection = panel->hasFileSelection(),
                                  .hasSingleFileSelection = panel->hasSingleFileSelection()};
    };
    target.isOperationLogEnabled = [this] { return operationLog_->isEnabled(); };
    target.isLocalPanelVisible = [this] { return isLocalPanelVisible(); };
    target.isFilePanelVisible = [this] { return isFilePanelVisible(); };
    target.isTerminalVisible = [this] { return isTerminalVisible(); };
    target.currentTheme = [this] {
        return themeProvider_ ? themeProvider_->currentID() : ThemeID::deepSignal;
    };
    target.selectTheme = [this](ThemeID id) {
        if (themeProvider_)
            themeProvider_->select(id);
    };

    // Refers into target, so commands must be added before target is moved into MenuActions
    // further down.
    auto& commands = target.commands;
    // Stands in for the connection form, as the new-tab button does, until the form is wired.
    commands["showConnectionForm"] = [this] { showConnectionForm(); };
    commands["newLocalTerminal"] = [this] { createLocalTerminal(std::nullopt); };
    commands["closeActiveTab"] = [this] { closeActiveTab(); };
    // The tab commands act on the window with the keyboard.
    const auto detachedKeyHost = [this] {
        // The cast gives null when the main window is the key host; the commands then use the
        // delegate's own tab methods.
        return dynamic_cast<WorkspaceWindowController*>(&keyWorkspaceHost());
    };
    commands["selectNextTab"] = [this, detachedKeyHost] {
        if (auto* detached = detachedKeyHost())
            detached->shiftTab(1);
        else
            shiftTab(1);
    };
    commands["selectPreviousTab"] = [this, detachedKeyHost] {
        if (auto* detached = detachedKeyHost())
            detached->shiftTab(-1);
        else
            shiftTab(-1);
    };
    // The number in the name counts from 1 and the index from 0. In a main window with three tabs,
    // selectTab4 checks 3 < 3 and does nothing, while a detached window receives the index as it
    // is.
    for (std::size_t i = 0; i < 9; ++i) {
        commands["selectTab" + std::to_string(i + 1)] = [this, i, detachedKeyHost] {
            if (auto* detached = detachedKeyHost())
                detached->selectTab(static_cast<int>(i));
            else if (i < workspaces_.size())
                activate(*workspaces_[i], true);
        };
    }
    commands["showLocalTerminal"] = [this] { showLocalTerminal(); };
    commands["showSessionList"] = [this] {
        if (sessionList_)
            sessionList_->showSessionList();
    };
    commands["importSSHConfig"] = [this] {
        if (sessionList_)
            sessionList_->performImport(true);
    };
    commands["forgetHostKey"] = [this] { forgetHostKey(); };
    commands["disconnectSession"] = [this] { disconnectActive(); };
    commands["reconnect"] = [this] { reconnectActive(); };
    commands["openOperationLog"] = [this] { openOperationLog(); };
    commands["revealOperationLog"] = [this] { revealOperationLog(); };
    commands["clearOperationLog"] = [this] { clearOperationLog(); };
    commands["toggleOperationLog"] = [this] { toggleOperationLog(); };
    commands["showPortForwarding"] = [this] { showPortForwarding(); };
    commands["showPreferences"] = [this] { showPreferences(); };
    commands["checkForUpdates"] = [this] { softwareUpdater_->checkForUpdates(); };
    commands["quit"] = [this] { requestQuit(true); };
    commands["about"] = [this] {
        const QString version = QCoreApplication::applicationVersion();
        // open() returns at once instead of running a nested event loop, so the box is made on the
        // heap and deletes itself when closed.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("关于 Velmora"),
                                    QStringLiteral("Velmora"), QMessageBox::NoButton, window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        // A build that sets no application version shows "dev".
        box->setInformativeText(QStringLiteral("版本 ") +
                                (version.isEmpty() ? QStringLiteral("dev") : version));
        box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        box->open();
    };
    for (const FilePanelAction action :
         {FilePanelAction::goToPath, FilePanelAction::newFolder, FilePanelAction::rename,
          FilePanelAction::permissions, FilePanelAction::delete_}) {
        // The enumerator ends in an underscore because delete is a C++ keyword; the command goes
        // by the plain word.
        const std::string name =
            action == FilePanelAction::delete_ ? std::string("delete") : std::string(toString(action));
        // The panel is looked up when the command runs, not when the menu is built, so it follows
        // the focus and does nothing without a panel.
        commands[name] = [this, action] {
            if (FilePanelActionTarget* panel = activeFilePanel())
                panel->perform(action);
        };
    }
    commands["toggleLocalPanel"] = [this] { setLocalPanelVisible(!isLocalPanelVisible(), true); };
    commands["toggleFilePanel"] = [this] { setFilePanelVisible(!isFilePanelVisible(), true); };
    commands["toggleDirectoryPanels"] = [this] {
        // Hides both panels only when both are visible. With just one visible, show is true and
        // the other joins it, so the two end in the same state.
        const bool show = !(isLocalPanelVisible() && isFilePanelVisible());
        setLocalPanelVisible(show, true);
        setFilePanelVisible(show, true);
    };
    commands["toggleTerminal"] = [this] { setTerminalVisible(!isTerminalVisible(), true); };
    for (const char* edit : {"undo", "redo", "cut", "copy", "paste", "selectAll"})
        commands[edit] = [command = std::string(edit)] { editFocusWidget(command); };
    // The find commands use keyWorkspace, so they search the terminal of a detached window when
    // that window has the keyboard.
    commands["showFind"] = [this] {
        if (Workspace* active = keyWorkspace())
            active->showFind();
    };
    commands["findNextMatch"] = [this] {
        if (Workspace* active = keyWorkspace()) {
            // The bar is brought up before stepping, so the command also works from a closed bar.
            // The pointer is still checked, because a tab may have none.
            active->showFind();
            if (active->findBar() != nullptr)
                active->findBar()->findNext();
        }
    };
    commands["findPreviousMatch"] = [this] {
        if (Workspace* active = keyWorkspace()) {
            active->showFind();
            if (active->findBar() != nullptr)
                active->findBar()->findPrevious();
        }
    };
    commands["performMiniaturize"] = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    };
    commands["zoom"] = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    };

    // target is moved from here, and the reference commands must not be used after this line.
    menuActions_ = std::make_unique<MenuActions>(std::move(target));
    window_->setMenuBar(menuActions_->makeMenuBar(window_));
    // Detached windows get a bar of their own over the same actions.
    menuBarInstaller = [self](MainWindow& host) {
        if (self && self->menuActions_)
            host.setMenuBar(self->menuActions_->makeMenuBar(&host));
    };

    // Installed on the application object, the filter sees events before the widgets they are
    // meant for. Its callbacks hold the guarded pointer and do nothing once the delegate is gone.
    auto* filter = new MenuCloseTabFilter(this);
    filter->beforeShortcut = [self] {
        // Menu states depend on the current tab and panel, which can change without a focus event;
        // a disabled action would ignore its shortcut.
        if (self && self->menuActions_)
            self->menuActions_->refresh();
    };
    filter->keyWindow = [self] {
        QWidget* active = QApplication::activeWindow();
        if (!self || active == nullptr)
            return KeyWindowKind::other;
        if (active == self->window_)
            return KeyWindowKind::main;
        // A modal dialog whose parent lies in the main window counts as a sheet on it. Detached
        // windows, and dialogs without a parent, come out as other.
        if (active->parentWidget() != nullptr && active->parentWidget()->window() == self->window_ &&
            active->isModal())
            return KeyWindowKind::mainWithSheet;
        return KeyWindowKind::other;
    };
    filter->closeTab = [self](CloseTabRoute route) {
        // Closes the main window's active tab and acts on the one route named here; for any other
        // route nothing is closed.
        if (self && route == CloseTabRoute::closeActive && self->activeID_)
            self->closeTab(*self->activeID_);
    };
    qApp->installEventFilter(filter);

    // Another window in front changes what menuHostState reports, since it reads the key host.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [self] {
        if (self && self->menuActions_)
            self->menuActions_->refresh();
    });
    // Keeps activeFilePanel() in step with the keyboard. This signal reports widgets, whereas the
    // one above reports windows.
    connect(qApp, &QApplication::focusChanged, this, [self](QWidget*, QWidget* now) {
        if (self)
            self->noteFocus(now);
    });
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, [self] {
        if (self && self->menuActions_)
            self->menuActions_->refresh();
    });
}

// A detached window in front closes its own tab through its host. If the key host has no active
// tab, the main window's active tab is closed instead.
void VelmoraAppDelegate::closeActiveTab() {
    WorkspaceHost& host = keyWorkspaceHost();
    if (const Workspace* active = host.hostActiveWorkspace())
        host.closeHostedTab(active->id());
    else if (activeID_)
        closeTab(*activeID_);
}

// Prefers the local tab used last, then the first local one in tab order, and creates one if
// neither exists. The search is needed because takeWorkspace clears the remembered id when that
// tab moves to another window.
void VelmoraAppDelegate::showLocalTerminal() {
    Workspace* target = lastLocalWorkspace();
    if (target == nullptr) {
        for (const auto& workspace : workspaces_) {
            if (workspace->kind() == WorkspaceKind::local) {
                target = workspace.get();
                break;
            }
        }
    }
    if (target == nullptr)
        target = &ensureLocalWorkspace();
    // A tab that is already active is not activated again, but startLocalTerminal is called for it
    // either way.
    if (activeID_ != target->id())
        activate(*target, true);
    startLocalTerminal(*target, true);
}

void VelmoraAppDelegate::forgetHostKey() {
    auto* alert =
        new AlertDialog(toQString(std::string(ForgetHostKey::message)),
                        toQString(std::string(ForgetHostKey::informativeText)),
                        {QStringLiteral("清除记录"), QStringLiteral("取消")}, nullptr, themeProvider_);
    auto* field = new QLineEdit(toQString(ForgetHostKey::prefill(lastHostKeyEndpoint_)));
    field->setFixedSize(260, 24);
    field->setPlaceholderText(toQString(std::string(ForgetHostKey::placeholder)));
    alert->setAccessoryView(field);
    alert->setInitialFirstResponder(field);
    // The alert takes the field as its accessory. If the field is gone by the time the answer
    // arrives, there is no text to read and nothing is removed.
    const QPointer<QLineEdit> guard(field);
    const QPointer<VelmoraAppDelegate> self(this);
    runAlert(alert, nullptr, [self, guard](int response) {
        // The first button is the one that clears the record; any other response leaves the known
        // hosts as they are.
        if (!self || !guard || response != AlertDialog::firstButtonResponse)
            return;
        // The text is read at the answer, so it is what the user typed over the prefilled
        // endpoint. The outcome comes back as a title and a message, shown in a second alert.
        const MenuAlert result = ForgetHostKey::run(toStdString(guard->text()),
                                                    ForgetHostKey::knownHostsPathFromProcessEnvironment(),
                                                    *self->operationLog_, std::chrono::system_clock::now());
        self->showAlert(toQString(result.title), toQString(result.message));
    });
}

// The file is made first because the desktop opens it by its path, and there may be nothing there
// before the first entry.
void VelmoraAppDelegate::openOperationLog() {
    // Failures of making or opening the file are not reported.
    OperationLogCommands::ensureFile(*operationLog_);
    QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(operationLog_->fileURL().string())));
}

// Asks the desktop's file manager over D-Bus to show the folder with the log selected. Where that
// is not possible, the folder alone is opened.
void VelmoraAppDelegate::revealOperationLog() {
    const QString file = toQString(operationLog_->fileURL().string());
    const QUrl folder = QUrl::fromLocalFile(toQString(operationLog_->fileURL().parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no reply could ever come, so the folder is opened right away.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects URIs rather than paths, followed by a startup id.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Asynchronous: the GUI thread never waits on the bus.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* done) {
        // An error reply also covers a desktop where no program offers this interface. The folder
        // was captured by value, since this runs after the method has returned.
        if (done->isError())
            QDesktopServices::openUrl(folder);
        // Deferred because the watcher is still emitting the signal that led here.
        done->deleteLater();
    });
}

// Nothing is cleared until the first button answers. The alert does not block, so the delegate is
// checked again by then, and the notice goes to the tab that has the keyboard at that moment.
void VelmoraAppDelegate::clearOperationLog() {
    auto* alert = new AlertDialog(QStringLiteral("清理操作日志？"),
                                  toQString(OperationLogCommands::clearQuestion(*operationLog_)),
                                  {QStringLiteral("清理"), QStringLiteral("取消")}, nullptr, themeProvider_);
    const QPointer<VelmoraAppDelegate> self(this);
    runAlert(alert, nullptr, [self](int response) {
        if (!self || response != AlertDialog::firstButtonResponse)
            return;
        const std::string notice =
            OperationLogCommands::clear(*self->operationLog_, std::chrono::system_clock::now());
        if (Workspace* active = self->keyWorkspace())
            active->feedSystem(toQString(notice));
    });
}

// The log is switched first and the preference then stores the state it reports, so the two agree
// whatever the switch resulted in.
void VelmoraAppDelegate::toggleOperationLog() {
    const std::string notice = OperationLogCommands::toggle(*operationLog_, std::chrono::system_clock::now());
    preferences_.setOperationLogEnabled(operationLog_->isEnabled());
    if (Workspace* active = keyWorkspace())
        active->feedSystem(toQString(notice));
    // The menus read isOperationLogEnabled, and toggling the log causes no focus change that would
    // refresh them.
    if (menuActions_)
        menuActions_->refresh();
}

}  // namespace velmora
