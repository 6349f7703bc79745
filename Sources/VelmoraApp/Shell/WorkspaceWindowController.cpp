#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"

#include <algorithm>

#include <QApplication>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QMessageBox>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraApp/Shell/ChromeRootView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/TabDragRules.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

namespace velmora {

namespace {

constexpr QSize minimumWindowSize{480, 320};

bool isBusy(const Workspace& workspace) {
    return workspace.session != nullptr || workspace.channel() != nullptr;
}

QRect toQRect(const TabDragRules::Rect& r) {
    return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
            static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

}  // namespace

void releaseWorkspaceLater(std::unique_ptr<Workspace> workspace, QObject* context) {
    workspace->markClosing();
    if (workspace->pane() != nullptr)
        workspace->pane()->hide();
    QTimer::singleShot(0, context, [held = std::shared_ptr<Workspace>(std::move(workspace))]() mutable {
        if (held->pane() != nullptr)
            held->pane()->setParent(nullptr);
        held.reset();
    });
}

WorkspaceWindowController::WorkspaceWindowController(VelmoraAppDelegate& app,
                                                     std::unique_ptr<Workspace> workspace, QRect frame)
    : app_(&app),
      window_(new MainWindow),
      tabBar_(new WorkspaceTabBar(nullptr, workspace->themeProvider())),
      paneHost_(new PaneHost),
      rootView_(new ChromeRootView(tabBar_, paneHost_, nullptr, workspace->themeProvider())) {
    tabBar_->setShowsNewButton(false);
    tabBar_->setShowsPanelButtons(false);
    tabBar_->allowsClosingLastLocalTab = true;
    const QPointer<WorkspaceWindowController> self(this);
    tabBar_->onSelect = [self](const Uuid& id) {
        if (self)
            self->selectTab(id);
    };
    tabBar_->onClose = [self](const Uuid& id) {
        if (self)
            self->closeTab(id);
    };
    tabBar_->onDuplicate = [self](const Uuid& id) {
        if (self)
            self->duplicateHostedTab(id);
    };
    tabBar_->onCloseOthers = [self](const Uuid& id) {
        if (self)
            self->closeOtherTabs(id);
    };
    tabBar_->onReorder = [self](const Uuid& id, int target) {
        if (self)
            self->reorderTab(id, target);
    };
    tabBar_->onDragOut = [self](const Uuid& id, QPoint point) {
        if (self && self->app_)
            self->app_->finishTabDrag(id, *self, point);
    };
    rootView_->onFirstLayout = [self] {
        if (self)
            self->layoutActiveWorkspace();
    };

    window_->setCentralWidget(rootView_);
    window_->setMinimumSize(minimumWindowSize);
    window_->setGeometry(frame);
    window_->setWindowTitle(workspace->name);
    window_->shouldClose = [self] { return !self || self->shouldClose(); };
    window_->didResize = [self] {
        if (!self)
            return;
        if (Workspace* active = self->hostActiveWorkspace())
            active->reflow();
    };
    if (app.menuBarInstaller)
        app.menuBarInstaller(*window_);

    Workspace& first = *workspace;
    adopt(first);
    workspaces_.push_back(std::move(workspace));
    activeID_ = first.id();
    applyTheme();
    layoutActiveWorkspace();
    refreshHostTabs();
}

WorkspaceWindowController::~WorkspaceWindowController() {
    // Tabs go before the window that shows their panes.
    for (auto& workspace : workspaces_) {
        if (workspace->pane() != nullptr)
            workspace->pane()->setParent(nullptr);
    }
    workspaces_.clear();
    delete window_.data();
}

QWidget* WorkspaceWindowController::hostWindow() const {
    return window_;
}

std::vector<Workspace*> WorkspaceWindowController::hostWorkspaces() const {
    std::vector<Workspace*> list;
    for (const auto& workspace : workspaces_)
        list.push_back(workspace.get());
    return list;
}

Workspace* WorkspaceWindowController::workspace(const Uuid& id) const {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    return found != workspaces_.end() ? found->get() : nullptr;
}

Workspace* WorkspaceWindowController::hostActiveWorkspace() const {
    if (workspaces_.empty())
        return nullptr;
    if (activeID_) {
        if (Workspace* active = workspace(*activeID_))
            return active;
    }
    return workspaces_.front().get();
}

TabList WorkspaceWindowController::tabList() const {
    TabList list;
    for (const auto& workspace : workspaces_)
        list.insert({.id = workspace->id(),
                     .kind = workspace->kind(),
                     .name = toStdString(workspace->name),
                     .isBusy = isBusy(*workspace)},
                    list.entries().size());
    list.setActiveID(activeID_);
    return list;
}

void WorkspaceWindowController::showDetached(QPoint near) {
    if (isClosingHandled_)
        return;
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
    if (Workspace* active = hostActiveWorkspace())
        active->terminalView()->setFocus(Qt::OtherFocusReason);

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
    connect(group, &QAbstractAnimation::finished, this, [self] {
        if (self && self->window_)
            self->window_->setMinimumSize(minimumWindowSize);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void WorkspaceWindowController::adopt(Workspace& workspace) {
    const QPointer<WorkspaceWindowController> self(this);
    workspace.onChange = [self] {
        if (self)
            self->refreshHostTabs();
    };
    workspace.onReconnectRequested = [self](Workspace& asking) {
        if (self && self->app_ && self->hostActiveWorkspace() == &asking)
            self->app_->reconnectTab(asking);
    };
    workspace.onChannelEnded = [self](Workspace& ended, const ChannelEndReason& reason) {
        if (!self)
            return;
        if (self->app_)
            self->app_->handleChannelEnded(ended, reason);
        self->refreshHostTabs();
    };
    workspace.pane()->setParent(paneHost_);
    workspace.pane()->setGeometry(paneHost_->rect());
}

void WorkspaceWindowController::activate(Workspace& workspace) {
    activeID_ = workspace.id();
    layoutActiveWorkspace();
    window_->setWindowTitle(workspace.name);
    workspace.terminalView()->setFocus(Qt::OtherFocusReason);
    tabBar_->updateGeometry();
}

void WorkspaceWindowController::layoutActiveWorkspace() {
    Workspace* active = hostActiveWorkspace();
    if (active == nullptr)
        return;
    for (auto& workspace : workspaces_) {
        if (workspace.get() != active)
            workspace->pane()->hide();
    }
    active->pane()->setGeometry(paneHost_->rect());
    active->pane()->show();
    const bool remote = active->kind() == WorkspaceKind::remote;
    active->setTerminalVisible(true);
    active->setRemotePanelVisible(isRemotePanelVisible && remote);
    if (remote && active->split()->width() > 1 && active->remoteCard() != nullptr &&
        !active->remoteCard()->isHidden())
        active->applyRemoteWidth();
    active->collapseScroller();
}

void WorkspaceWindowController::refreshHostTabs() {
    tabBar_->update(hostWorkspaces(), activeID_);
    if (Workspace* active = hostActiveWorkspace())
        window_->setWindowTitle(active->name);
}

void WorkspaceWindowController::selectTab(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr || activeID_ == id)
        return;
    activate(*target);
    refreshHostTabs();
}

void WorkspaceWindowController::selectTab(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= workspaces_.size())
        return;
    activate(*workspaces_[static_cast<std::size_t>(index)]);
    refreshHostTabs();
}

void WorkspaceWindowController::shiftTab(int step) {
    if (const auto next = tabList().shifted(step)) {
        activate(*workspace(*next));
        refreshHostTabs();
    }
}

void WorkspaceWindowController::reorderTab(const Uuid& id, int target) {
    TabList list = tabList();
    const auto from = list.indexOf(id);
    if (!from || !list.reorder(id, target))
        return;
    const std::size_t to = *list.indexOf(id);
    auto moving = std::move(workspaces_[*from]);
    workspaces_.erase(workspaces_.begin() + static_cast<long>(*from));
    workspaces_.insert(workspaces_.begin() + static_cast<long>(to), std::move(moving));
    refreshHostTabs();
}

std::string WorkspaceWindowController::nextLocalName() const {
    return tabList().nextLocalTerminalName();
}

void WorkspaceWindowController::ask(const TabQuestion& question, std::function<void()> onConfirm) {
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(toQString(question.message));
    box->setInformativeText(toQString(question.informativeText));
    QPushButton* confirm = box->addButton(QStringLiteral("关闭"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    connect(box, &QMessageBox::finished, this, [box, confirm, onConfirm = std::move(onConfirm)] {
        if (box->clickedButton() == confirm)
            onConfirm();
    });
    pendingQuestion_ = box;
    box->open();
}

void WorkspaceWindowController::closeTab(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr)
        return;
    if (!isBusy(*target)) {
        closeForGood(id);
        return;
    }
    const TabEntry entry{.id = id, .kind = target->kind(), .name = toStdString(target->name), .isBusy = true};
    ask(TabList::closeQuestion(entry), [self = QPointer<WorkspaceWindowController>(this), id] {
        if (self)
            self->closeForGood(id);
    });
}

void WorkspaceWindowController::closeOtherTabs(const Uuid& keeping) {
    const TabList list = tabList();
    const std::vector<Uuid> others = list.others(keeping);
    if (others.empty())
        return;
    const auto closeAll = [self = QPointer<WorkspaceWindowController>(this), others] {
        for (const Uuid& id : others) {
            if (self)
                self->closeForGood(id);
        }
    };
    if (const auto question = list.closeOthersQuestion(keeping))
        ask(*question, closeAll);
    else
        closeAll();
}

void WorkspaceWindowController::closeForGood(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr)
        return;
    if (app_) {
        app_->cancelAutoReconnect(id);
        app_->dismissPortForwardSheet(id);
    }
    // A tab closed by the user takes its persisted transfers with it; the teardown runs off the
    // GUI thread.
    target->close(false);
    if (auto closing = discardHostedWorkspace(id))
        releaseWorkspaceLater(std::move(closing), app_ ? static_cast<QObject*>(app_.data()) : qApp);
}

std::unique_ptr<Workspace> WorkspaceWindowController::discardHostedWorkspace(const Uuid& id) {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    if (found == workspaces_.end())
        return nullptr;
    const auto index = static_cast<std::size_t>(found - workspaces_.begin());
    auto removed = std::move(*found);
    workspaces_.erase(found);
    if (activeID_ == id)
        activeID_.reset();
    if (workspaces_.empty()) {
        closeIfEmpty();
        return removed;
    }
    if (!activeID_)
        activate(*workspaces_[std::min(index, workspaces_.size() - 1)]);
    refreshHostTabs();
    return removed;
}

void WorkspaceWindowController::duplicateHostedTab(const Uuid& id) {
    Workspace* source = workspace(id);
    if (source == nullptr)
        return;
    if (source->kind() == WorkspaceKind::remote) {
        // The copy opens in the main window, which comes to the front for it.
        if (!source->draft || !app_)
            return;
        if (MainWindow* main = app_->window()) {
            main->raise();
            main->activateWindow();
        }
        app_->connectInNewWorkspace(*source->draft, {}, {});
        return;
    }
    std::optional<std::string> folder;
    if (const auto local = std::dynamic_pointer_cast<LocalPTYChannel>(source->channel()))
        folder = local->currentWorkingDirectory();
    const QFont font = app_ ? TerminalFonts::font(app_->terminalPreferences())
                            : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto created = std::make_unique<Workspace>(
        WorkspaceKind::local, toQString(nextLocalName()),
        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL()), font,
        source->themeProvider(), app_ ? &app_->reaper() : nullptr);
    Workspace& copy = *created;
    const auto after = std::ranges::find(workspaces_, id, &Workspace::id) + 1;
    adopt(copy);
    workspaces_.insert(after, std::move(created));
    if (copy.startLocalShell(folder) != nullptr) {
        activate(copy);
    } else {
        releaseWorkspaceLater(discardHostedWorkspace(copy.id()), this);
        if (Workspace* back = workspace(id))
            back->feedSystem(toQString(WorkspaceNotices::localStartFailed));
    }
    refreshHostTabs();
}

void WorkspaceWindowController::putWorkspace(std::unique_ptr<Workspace> workspace, long index) {
    Workspace& placed = *workspace;
    const long at = std::clamp(index, 0L, static_cast<long>(workspaces_.size()));
    workspaces_.insert(workspaces_.begin() + at, std::move(workspace));
    adopt(placed);
    activate(placed);
    refreshHostTabs();
}

std::optional<WorkspaceHost::Taken> WorkspaceWindowController::takeWorkspace(const Uuid& id) {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    if (found == workspaces_.end())
        return std::nullopt;
    Taken taken{std::move(*found), static_cast<std::size_t>(found - workspaces_.begin())};
    workspaces_.erase(found);
    taken.workspace->pane()->hide();
    taken.workspace->pane()->setParent(nullptr);
    if (activeID_ == id)
        activeID_.reset();
    // Activating gives the next tab's terminal the keyboard.
    if (!activeID_ && !workspaces_.empty())
        activate(*workspaces_.front());
    refreshHostTabs();
    return taken;
}

void WorkspaceWindowController::closeIfEmpty() {
    if (!workspaces_.empty() || isClosingHandled_)
        return;
    isClosingHandled_ = true;
    if (pendingQuestion_)
        pendingQuestion_->reject();
    window_->shouldClose = nullptr;
    window_->close();
    if (app_)
        app_->unregisterDetachedWindow(*this);
}

bool WorkspaceWindowController::shouldClose() {
    if (isClosingHandled_)
        return true;
    if (!closeApproved_) {
        std::size_t remote = 0;
        std::size_t local = 0;
        for (const auto& workspace : workspaces_) {
            if (isBusy(*workspace))
                ++(workspace->kind() == WorkspaceKind::remote ? remote : local);
        }
        if (const auto question = TabDragRules::detachedCloseQuestion(remote, local)) {
            if (!pendingQuestion_)
                ask(*question, [self = QPointer<WorkspaceWindowController>(this)] {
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
    isClosingHandled_ = true;
    std::vector<std::unique_ptr<Workspace>> closing = std::move(workspaces_);
    workspaces_.clear();
    activeID_.reset();
    for (auto& workspace : closing) {
        if (app_) {
            app_->cancelAutoReconnect(workspace->id());
            app_->dismissPortForwardSheet(workspace->id());
        }
        // Closing the window closes its tabs as their close buttons would: their persisted
        // transfers go too (quitting keeps them, and does not come here).
        workspace->close(false);
        releaseWorkspaceLater(std::move(workspace), app_ ? static_cast<QObject*>(app_.data()) : qApp);
    }
    if (app_)
        app_->unregisterDetachedWindow(*this);
}

std::vector<std::unique_ptr<Workspace>> WorkspaceWindowController::closeForQuit() {
    isClosingHandled_ = true;
    std::vector<std::unique_ptr<Workspace>> tabs = std::move(workspaces_);
    workspaces_.clear();
    activeID_.reset();
    for (auto& workspace : tabs) {
        if (workspace->pane() != nullptr) {
            workspace->pane()->hide();
            workspace->pane()->setParent(nullptr);
        }
    }
    window_->shouldClose = nullptr;
    window_->close();
    return tabs;
}

void WorkspaceWindowController::applyTheme() {
    if (!app_)
        return;
    const AppTheme& theme = rootView_->theme();
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, toQColor(theme.canvas));
    window_->setPalette(palette);
    paneHost_->setAutoFillBackground(true);
    paneHost_->setPalette(palette);
    tabBar_->applyTheme();
    for (auto& workspace : workspaces_)
        workspace->applyTheme();
    rootView_->update();
}

void WorkspaceWindowController::applyTerminalFont(const QFont& font) {
    for (auto& workspace : workspaces_)
        workspace->applyTerminalFont(font);
}

}  // namespace velmora
