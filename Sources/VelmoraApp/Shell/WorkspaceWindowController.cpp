/*
 * Runs a separate window for detached tabs: it builds the window, tab bar and pane host, hands
 * them to a TabHostController and puts the first workspace in it. showDetached() then animates the
 * window into place. The window can end by losing its last tab, by being closed, or by quitting,
 * and isClosingHandled_ lets only the first of these do the work. Quitting hands the workspaces
 * back to the caller still open, while closing the window closes them. The callbacks given to the
 * window and the tabs hold a QPointer to the controller, so they do nothing harmful once it is
 * gone.
 */
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"

#include <cmath>

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/ChromeRootView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/TabHostServices.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/TabDragRules.hpp"

namespace velmora {

namespace {

constexpr QSize minimumWindowSize{480, 320};

// Rounds instead of truncating, which would pull negative coordinates towards zero: -0.6 becomes
// -1, not 0. Such coordinates occur on a screen left of or above the primary one.
QRect toQRect(const TabDragRules::Rect& r) {
    return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
            static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

}  // namespace

// The view and tab host are built from window_, tabBar_ and paneHost_, and members initialise in
// declaration order, so those three must be declared first. The workspace is read for its theme
// provider and name before it is moved away at the end.
WorkspaceWindowController::WorkspaceWindowController(TabHostServices& services,
                                                     std::unique_ptr<Workspace> workspace, QRect frame,
                                                     const std::function<void(MainWindow&)>& installMenuBar)
    : services_(services),
      window_(new MainWindow),
      tabBar_(new WorkspaceTabBar(nullptr, workspace->themeProvider())),
      paneHost_(new PaneHost),
      rootView_(new ChromeRootView(tabBar_, paneHost_, nullptr, workspace->themeProvider())),
      tabs_(std::make_unique<TabHostController>(services, window_, tabBar_, paneHost_,
                                                TabHostController::Options{.placesCopyBesideSource = true})) {
    tabBar_->setShowsNewButton(false);
    tabBar_->setShowsPanelButtons(false);
    const QPointer<WorkspaceWindowController> self(this);
    tabs_->onEmptied = [self] {
        if (self)
            self->closeIfEmpty();
    };
    // With the controller gone this answers true, so the tab host treats the window as closing.
    tabs_->isClosing = [self] { return !self || self->isClosingHandled_; };
    rootView_->onFirstLayout = [self] {
        if (self)
            self->tabs_->layoutActiveWorkspace();
    };

    window_->setCentralWidget(rootView_);
    window_->setMinimumSize(minimumWindowSize);
    window_->setGeometry(frame);
    window_->setWindowTitle(workspace->name);
    window_->shouldClose = [self] { return !self || self->shouldClose(); };
    window_->didResize = [self] {
        if (!self)
            return;
        if (Workspace* active = self->tabs_->activeWorkspace())
            active->reflow();
    };
    if (installMenuBar)
        installMenuBar(*window_);

    // Comes after the callbacks are set and the window has its frame, so whatever the tab host
    // triggers while adding the tab finds them ready. workspace is null from here on.
    tabs_->putWorkspace(std::move(workspace), 0);
    applyTheme();
}

WorkspaceWindowController::~WorkspaceWindowController() {
    // Tabs go before the window that shows their panes.
    tabs_.reset();
    // window_ is a guarded pointer: if the window was already destroyed it is null and the delete
    // does nothing.
    delete window_.data();
}

// The window's own close question comes before one asked by the tabs.
AlertDialog* WorkspaceWindowController::pendingQuestion() const {
    return windowQuestion_ ? windowQuestion_.data() : tabs_->pendingQuestion();
}

void WorkspaceWindowController::showDetached(QPoint near) {
    if (isClosingHandled_)
        return;
    // The geometry set in the constructor is where the animation ends; it is read before the start
    // frame replaces it.
    const QRect final = window_->geometry();
    const auto start = TabDragRules::detachedShowStart(
        {static_cast<double>(near.x()), static_cast<double>(near.y())},
        {static_cast<double>(final.x()), static_cast<double>(final.y()), static_cast<double>(final.width()),
         static_cast<double>(final.height())});
    // The minimum size would stop the start frame from shrinking.
    window_->setMinimumSize(0, 0);
    window_->setGeometry(toQRect(start));
    window_->setWindowOpacity(0);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (Workspace* active = tabs_->activeWorkspace())
        active->terminalView()->setFocus(Qt::OtherFocusReason);

    // Neither animation has a start value, so they run from the geometry and the zero opacity set
    // above. The curve covers most of the way early and then settles.
    auto* group = new QParallelAnimationGroup(window_);
    auto* grow = new QPropertyAnimation(window_, "geometry", group);
    grow->setEndValue(final);
    auto* fade = new QPropertyAnimation(window_, "windowOpacity", group);
    fade->setEndValue(1.0);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment({0.16, 0.84}, {0.24, 1.0}, {1, 1});
    for (QPropertyAnimation* animation : {grow, fade}) {
        animation->setDuration(static_cast<int>(TabDragRules::detachedShowSeconds * 1000));
        animation->setEasingCurve(curve);
    }
    const QPointer<WorkspaceWindowController> self(this);
    // Restores the limit lifted above, once the window has reached its full size.
    connect(group, &QAbstractAnimation::finished, this, [self] {
        if (self && self->window_)
            self->window_->setMinimumSize(minimumWindowSize);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void WorkspaceWindowController::closeIfEmpty() {
    if (!tabs_->workspaces().empty() || isClosingHandled_)
        return;
    // Set before anything is closed, so that rejecting the question or closing the window cannot
    // bring the controller back into this work.
    isClosingHandled_ = true;
    if (AlertDialog* question = pendingQuestion())
        question->reject();
    // Without its shouldClose hook the window closes without asking. onClosed comes last, and
    // nothing here touches the controller after it.
    window_->shouldClose = nullptr;
    window_->close();
    if (onClosed)
        onClosed(*this);
}

// Returns whether the window may close now. Only busy tabs count towards the question: two busy
// remote tabs, one busy local and one idle give remote 2 and local 1. When there is a question the
// close is refused, and the answer's callback sets closeApproved_ and closes again, which then
// skips the question. If one is already open, no second is asked.
bool WorkspaceWindowController::shouldClose() {
    if (isClosingHandled_)
        return true;
    if (!closeApproved_) {
        std::size_t remote = 0;
        std::size_t local = 0;
        for (const Workspace* workspace : tabs_->workspaces()) {
            if (workspace->isBusy())
                ++(workspace->kind() == WorkspaceKind::remote ? remote : local);
        }
        if (const auto question = TabDragRules::detachedCloseQuestion(remote, local)) {
            if (pendingQuestion() == nullptr)
                windowQuestion_ = askQuestion(window_, *question, QStringLiteral("关闭"), false,
                                              [self = QPointer<WorkspaceWindowController>(this)] {
                                                  if (!self)
                                                      return;
                                                  self->closeApproved_ = true;
                                                  self->window_->close();
                                              });
            return false;
        }
    }
    windowWillClose();
    return true;
}

void WorkspaceWindowController::windowWillClose() {
    if (isClosingHandled_)
        return;
    // Set before takeAll() empties the tab host, so closeIfEmpty() returns early if it is called
    // as a result.
    isClosingHandled_ = true;
    for (auto& workspace : tabs_->takeAll()) {
        // The services hear of each tab while its workspace is still open, and the id is read
        // before ownership moves to the deferred release.
        services_.tabWillClose(workspace->id());
        // Closing the window closes its tabs as their close buttons would: their persisted
        // transfers go too (quitting keeps them, and does not come here).
        workspace->close(false);
        releaseWorkspaceLater(std::move(workspace), services_.releaseContext());
    }
    if (onClosed)
        onClosed(*this);
}

// Ownership of the workspaces passes to the caller, which must finish them: they are not closed
// here, and onClosed is not called. Clearing shouldClose keeps the window from asking about busy
// tabs.
std::vector<std::unique_ptr<Workspace>> WorkspaceWindowController::closeForQuit() {
    isClosingHandled_ = true;
    auto tabs = tabs_->takeAll();
    window_->shouldClose = nullptr;
    window_->close();
    return tabs;
}

void WorkspaceWindowController::applyTheme() {
    const AppTheme& theme = rootView_->theme();
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, toQColor(theme.canvas));
    window_->setPalette(palette);
    // A plain widget paints no background of its own, so the pane host needs this for its
    // palette's canvas colour to show.
    paneHost_->setAutoFillBackground(true);
    paneHost_->setPalette(palette);
    tabs_->applyTheme();
    rootView_->update();
}

}  // namespace velmora
