#include "VelmoraApp/Connection/ConnectionFlow.hpp"

#include <QApplication>
#include <QCoreApplication>

#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MainWindowController.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/WindowRegistry.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionCompletion.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

// What one open form's attempts share with its completion.
struct FormConnection {
    QPointer<ConnectionFormWindow> form;
    std::shared_ptr<ConnectRequest> request;
    /// The tab of the attempt that succeeded; the form ends right after it.
    std::optional<Uuid> workspaceID;
};

// The window the user works in: a dialog stands for the window it sits on; one on no window
// stands for none.
QWidget* owningWindow(QWidget* widget) {
    QWidget* top = widget != nullptr ? widget->window() : nullptr;
    while (qobject_cast<QDialog*>(top) != nullptr && top->parentWidget() != nullptr)
        top = top->parentWidget()->window();
    return qobject_cast<QDialog*>(top) != nullptr ? nullptr : top;
}

// A question already waits on the window, or on the whole application.
bool showsQuestion(const QWidget* window) {
    const QWidget* modal = QApplication::activeModalWidget();
    return hasAttachedSheet(window) || (modal != nullptr && modal->windowModality() == Qt::ApplicationModal);
}

QString notConnectedNotice() {
    // Only keys that work while the terminal has the keyboard are named.
    QString text = QStringLiteral("未连接。");
    const std::string newTab = AppKeyBindings::hint(AppKeyBindings::newTabCommand);
    const std::string list = AppKeyBindings::hint("showSessionList");
    if (!newTab.empty())
        text += toQString(newTab) + QStringLiteral(" 新建标签页");
    if (!list.empty())
        text += (newTab.empty() ? QString() : QStringLiteral("，")) + toQString(list) +
                QStringLiteral(" 回到会话列表");
    return newTab.empty() && list.empty() ? text : text + QStringLiteral("。");
}

}  // namespace

ConnectionFlow::ConnectionFlow(Parts parts)
    : parts_(std::move(parts)), connector_(std::make_unique<ConnectCoordinator>(*this)) {}

ConnectionFlow::~ConnectionFlow() = default;

std::shared_ptr<ConnectRequest> ConnectionFlow::connectInNewWorkspace(
    ConnectionDraft draft, ConnectOptions options, ConnectCoordinator::Completion completion) {
    return connector_->connectInNewWorkspace(std::move(draft), std::move(options), std::move(completion));
}

Workspace* ConnectionFlow::hostedWorkspace(const Uuid& id) const {
    return parts_.windows.hostedWorkspace(id);
}

std::optional<Uuid> ConnectionFlow::activeWorkspaceID() const {
    const Workspace* active = parts_.mainWindow.tabs().activeWorkspace();
    return active != nullptr ? std::optional(active->id()) : std::nullopt;
}

Workspace& ConnectionFlow::insertRemoteWorkspace(const ConnectionDraft& draft) {
    TabHostController& tabs = parts_.mainWindow.tabs();
    auto created = tabs.makeWorkspace(WorkspaceKind::remote, toQString(draft.sessionName()));
    created->connection().setDraft(draft);
    // The card is in place while the connection is made; attaching finds it.
    created->prepareRemotePanel();
    Workspace& workspace = tabs.insert(std::move(created), tabs.indexAfterActive());
    tabs.activate(workspace);
    return workspace;
}

void ConnectionFlow::removeWorkspace(const Uuid& id, const std::optional<Uuid>& previous) {
    TabHostController* owner = parts_.windows.host(id);
    if (owner == nullptr)
        return;
    TabHostController& tabs = parts_.mainWindow.tabs();
    // A user who went to another tab meanwhile stays there.
    const bool wasActive = owner == &tabs && tabs.activeID() == id;
    // A failed attempt keeps the endpoint's persisted queue: it may hold transfers of an earlier
    // connection.
    owner->workspace(id)->close(true);
    // Dragged into a detached window while it was connecting: it leaves from there.
    owner->closeForGood(id);
    if (wasActive && previous && *previous != id && tabs.activeID() != previous) {
        if (Workspace* back = tabs.workspace(*previous))
            tabs.activate(*back);
    }
}

void ConnectionFlow::reportFailure(const ConnectionFailure& failure, Workspace* target) {
    Workspace* shown = target != nullptr ? target : parts_.mainWindow.tabs().activeWorkspace();
    // A tab that still runs something keeps its own state.
    if (shown == nullptr || shown->isBusy())
        return;
    shown->setPhase(WorkspacePhase::failed);
    shown->feedSystem(toQString(failure.title + "\n" + failure.detail));
}

ConnectionFormWindow* ConnectionFlow::connectionForm() const {
    return connectionForm_;
}

void ConnectionFlow::showConnectionForm() {
    presentConnectionForm(blankConnectionDraft(), nullptr);
}

void ConnectionFlow::presentConnectionForm(const ConnectionDraft& initial, QWidget* over,
                                           const std::optional<ConnectionFailure>& failure) {
    QWidget* listWindow = sessionList.window ? sessionList.window() : nullptr;
    if (connectionForm_) {
        // The open form keeps its entries; the window it sits on comes forward with it.
        if (QWidget* parent = connectionForm_->parentWidget()) {
            parent->window()->raise();
            parent->window()->activateWindow();
        }
        connectionForm_->raise();
        connectionForm_->activateWindow();
        if (failure)
            connectionForm_->controller().showFailure(*failure);
        return;
    }
    QWidget* parent = owningWindow(over != nullptr ? over : QApplication::activeWindow());
    if (parent == nullptr || !parent->isVisible())
        parent = listWindow != nullptr && listWindow->isVisible() ? listWindow : parts_.mainWindow.window();
    if (parent == nullptr)
        return;
    if (showsQuestion(parent)) {
        if (Workspace* active = parts_.mainWindow.tabs().activeWorkspace())
            active->feedSystem(QStringLiteral("已有弹窗待处理，关闭它之后再新建标签页。"));
        return;
    }

    const QPointer<ConnectionFlow> self(this);
    auto shared = std::make_shared<FormConnection>();
    ConnectionFormConnect connect =
        [self, shared](const ConnectionDraft& draft, std::shared_ptr<ConnectionCancellation> cancellation,
                       std::function<void(std::optional<ConnectionFailure>)> finish) {
            if (!self) {
                finish(ConnectionFailure{"应用已退出", "无法继续连接。"});
                return;
            }
            // The form shows a failure in its message line.
            shared->request = self->connectInNewWorkspace(
                draft,
                ConnectOptions{.hostKeyParent = shared->form.data(),
                               .cancellation = cancellation,
                               .callerShowsFailure = true},
                [weak = std::weak_ptr(shared), finish = std::move(finish)](const ConnectOutcome& outcome) {
                    // A stopped attempt never reports success, so this is the attempt that ends the
                    // form. Held weakly: the request keeps this completion.
                    if (const auto held = weak.lock(); held && outcome.succeeded())
                        held->workspaceID = outcome.workspaceID;
                    finish(outcome.failure);
                });
        };
    auto* form = new ConnectionFormWindow(initial, parts_.sessionRepository, parts_.credentialStore,
                                          std::move(connect), parent, parts_.themeProvider);
    shared->form = form;
    connectionForm_ = form;
    // The new tab holds what is typed from the moment 连接 is pressed, as a launch-time tab does.
    form->typedWhileConnecting = [self, shared](QKeyEvent& key) {
        if (self && shared->request && shared->request->workspaceID())
            self->connector_->typedKeysFor (*shared->request->workspaceID())(key);
    };
    form->handOverKeyboard = [self, shared] {
        if (!self || !shared->workspaceID)
            return;
        TabHostController& tabs = self->parts_.mainWindow.tabs();
        if (Workspace* made = tabs.workspace(*shared->workspaceID)) {
            tabs.activate(*made);
            self->parts_.mainWindow.bringToFront();
        }
    };
    QObject::connect(form, &ConnectionFormWindow::attemptStopped, this, [shared] {
        // Closes a host-key question the attempt waits on wherever it shows.
        if (shared->request)
            shared->request->stop();
    });
    form->present([self, shared](std::optional<ConnectionFormOutcome> outcome) {
        if (!self)
            return;
        self->connectionForm_ = nullptr;
        // The tab this form's attempt made, whichever tab is active now: attempts overlap. It takes
        // the keyboard before anything else is done: until a window has it, typing lands nowhere.
        TabHostController& tabs = self->parts_.mainWindow.tabs();
        Workspace* made = outcome && shared->workspaceID ? tabs.workspace(*shared->workspaceID) : nullptr;
        if (made != nullptr) {
            tabs.activate(*made);
            self->parts_.mainWindow.bringToFront();
        }
        if (self->sessionList.reload)
            self->sessionList.reload();
        if (!outcome || !shared->workspaceID) {
            Workspace* active = self->parts_.mainWindow.tabs().activeWorkspace();
            if (active == nullptr)
                return;
            if (!active->isBusy())
                active->feedSystem(notConnectedNotice());
            // The keyboard goes back to the window the form sat on, also without a window manager.
            if (shared->form && shared->form->parentWidget() == self->parts_.mainWindow.window())
                self->parts_.mainWindow.window()->activateWindow();
            active->terminalView()->setFocus(Qt::OtherFocusReason);
            return;
        }
        self->finishConnection(outcome->draft, outcome->rememberCredentials, shared->workspaceID);
    });
    if (failure)
        form->controller().showFailure(*failure);
}

void ConnectionFlow::finishConnection(const ConnectionDraft& draft, std::optional<bool> rememberCredentials,
                                      const std::optional<Uuid>& workspaceID) {
    TabHostController* owner = workspaceID ? parts_.windows.host(*workspaceID) : nullptr;
    Workspace* finished = owner != nullptr ? owner->workspace(*workspaceID) : nullptr;
    if (finished != nullptr) {
        finished->name = toQString(draft.sessionName());
        finished->setPhase(WorkspacePhase::connected);
        finished->setEndpoint(toQString(draft.endpointDescription()), false);
        if (owner->activeID() == *workspaceID)
            finished->setRemotePanelVisible(owner->showsRemotePanel());
        finished->feedSystem(toQString(ConnectionCompletion::connectedNotice(draft)));
    }
    try {
        parts_.sessionRepository.store.recordRecent(draft.profile(), std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        if (Workspace* active = parts_.mainWindow.tabs().activeWorkspace())
            active->feedSystem(toQString(ConnectionCompletion::recentFailedNotice(error.what())));
    }
    if (rememberCredentials)
        reconcileStoredCredential(draft, *rememberCredentials, workspaceID);
    parts_.mainWindow.tabs().refresh();
    if (owner != nullptr)
        owner->refresh();
    if (sessionList.connected)
        sessionList.connected();
    if (sessionList.reload)
        sessionList.reload();
    // A tab in a detached window leaves the main window where it is.
    if (!workspaceID || owner == &parts_.mainWindow.tabs())
        parts_.mainWindow.bringToFront();
    if (QWidget* list = sessionList.window ? sessionList.window() : nullptr)
        list->hide();
}

void ConnectionFlow::reconcileStoredCredential(const ConnectionDraft& draft, bool remember,
                                               const std::optional<Uuid>& workspaceID) {
    // The keyring may wait (an unlock prompt, a slow bus): off the GUI thread. A failed save is
    // logged too: the user ticked the box and must be able to find that nothing was kept.
    parts_.reaper.run([draft, remember, workspaceID, store = parts_.credentialStore,
                       log = parts_.operationLog, self = QPointer<ConnectionFlow>(this)] {
        auto notice = ConnectionCompletion::reconcileStoredCredential(draft, remember, store, log.get());
        if (!notice)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, workspaceID, notice = std::move(*notice)] {
                if (!self)
                    return;
                // The connection's own tab, wherever it went; else the main window's active one.
                Workspace* shown = workspaceID ? self->hostedWorkspace(*workspaceID) : nullptr;
                if (shown == nullptr)
                    shown = self->parts_.mainWindow.tabs().activeWorkspace();
                if (shown != nullptr)
                    shown->feedSystem(toQString(notice));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace velmora
