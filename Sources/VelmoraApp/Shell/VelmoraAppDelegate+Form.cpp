// The connection form as the program opens it: one at a time, over the window the user works in,
// connecting through the app's own entry point. A success finishes the tab its own attempt made,
// never whichever tab happens to be active or connected last.

#include <QApplication>
#include <QPointer>

#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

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

ConnectionFormWindow* VelmoraAppDelegate::connectionForm() const {
    return connectionForm_;
}

void VelmoraAppDelegate::showConnectionForm() {
    presentConnectionForm(blankConnectionDraft(), nullptr);
}

void VelmoraAppDelegate::presentConnectionForm(const ConnectionDraft& initial, QWidget* over) {
    QWidget* listWindow = sessionList_ ? sessionList_->listWindow() : nullptr;
    if (connectionForm_) {
        // The open form keeps its entries; the window it sits on comes forward with it.
        if (QWidget* parent = connectionForm_->parentWidget()) {
            parent->window()->raise();
            parent->window()->activateWindow();
        }
        connectionForm_->raise();
        connectionForm_->activateWindow();
        return;
    }
    QWidget* parent = owningWindow(over != nullptr ? over : QApplication::activeWindow());
    if (parent == nullptr || !parent->isVisible())
        parent = listWindow != nullptr && listWindow->isVisible() ? listWindow : window_.data();
    if (parent == nullptr)
        return;
    if (showsQuestion(parent)) {
        if (Workspace* active = activeWorkspace())
            active->feedSystem(QStringLiteral("已有弹窗待处理，关闭它之后再新建标签页。"));
        return;
    }

    const QPointer<VelmoraAppDelegate> self(this);
    auto shared = std::make_shared<FormConnection>();
    ConnectionFormConnect connect =
        [self, shared](const ConnectionDraft& draft, std::shared_ptr<ConnectionCancellation> cancellation,
                       std::function<void(std::optional<ConnectionFailure>)> finish) {
            if (!self) {
                finish(ConnectionFailure{"应用已退出", "无法继续连接。"});
                return;
            }
            shared->request = self->connectInNewWorkspace(
                draft, ConnectOptions{.hostKeyParent = shared->form.data(), .cancellation = cancellation},
                [weak = std::weak_ptr(shared), finish = std::move(finish)](const ConnectOutcome& outcome) {
                    // A stopped attempt never reports success, so this is the attempt that ends the
                    // form. Held weakly: the request keeps this completion.
                    if (const auto held = weak.lock(); held && outcome.succeeded())
                        held->workspaceID = outcome.workspaceID;
                    finish(outcome.failure);
                });
        };
    auto* form = new ConnectionFormWindow(initial, *sessionRepository_, credentialStore_, std::move(connect),
                                          parent, themeProvider_);
    shared->form = form;
    connectionForm_ = form;
    QObject::connect(form, &ConnectionFormWindow::attemptStopped, this, [shared] {
        // Closes a host-key question the attempt waits on wherever it shows.
        if (shared->request)
            shared->request->stop();
    });
    form->present([self, shared](std::optional<ConnectionFormOutcome> outcome) {
        if (!self)
            return;
        self->connectionForm_ = nullptr;
        if (self->sessionList_)
            self->sessionList_->reloadSessionList(std::nullopt);
        if (!outcome || !shared->workspaceID) {
            Workspace* active = self->activeWorkspace();
            if (active == nullptr)
                return;
            if (!active->session && !active->channel())
                active->feedSystem(notConnectedNotice());
            // The keyboard goes back to the window the form sat on, also without a window manager.
            if (shared->form && shared->form->parentWidget() == self->window_)
                self->window_->activateWindow();
            active->terminalView()->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The tab this form's attempt made, whichever tab is active now: attempts overlap.
        if (Workspace* tab = self->workspace(*shared->workspaceID))
            self->activate(*tab, true);
        self->finishConnection(outcome->draft, outcome->rememberCredentials, shared->workspaceID);
    });
}

}  // namespace velmora
