/*
 * Keeps the tabs of one window: it owns the workspaces in tab order, remembers which is active and
 * shows that one's pane in the pane host. Requests from the tab bar arrive through callbacks set
 * in the constructor, while a workspace's own events arrive through those set in adopt(). Rules
 * about order and closing are asked of a TabList built afresh from the workspaces, and the answer
 * is then applied to the real list. Changes end in refresh(), which passes the tabs and the active
 * id to the bar, except takeAll(), which just empties the host. Tabs leave either closed, with
 * their release deferred, or alive through takeWorkspace() and takeAll().
 */
#include "VelmoraApp/Shell/TabHostController.hpp"

#include <algorithm>

#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabHostServices.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

namespace velmora {

namespace {

// Wide enough for a question of two or three sentences on a few lines.
constexpr int questionWidth = 440;

// A copy of the values the tab rules need; it does not follow later changes of the workspace.
TabEntry entryOf(const Workspace& workspace) {
    return {.id = workspace.id(),
            .kind = workspace.kind(),
            .name = toStdString(workspace.name),
            .isBusy = workspace.isBusy()};
}

}  // namespace

// Takes a workspace that is no longer in a list and must not be null. The pane disappears now, but
// destruction waits for the next turn of the event loop, so a callback of the workspace that is
// still on the stack can return first.
void releaseWorkspaceLater(std::unique_ptr<Workspace> workspace, QObject* context) {
    workspace->markClosing();
    if (workspace->pane() != nullptr)
        workspace->pane()->hide();
    // Shared ownership keeps the callable copyable, which a captured unique_ptr would not.
    QTimer::singleShot(0, context, [held = std::shared_ptr<Workspace>(std::move(workspace))]() mutable {
        if (held->pane() != nullptr)
            held->pane()->setParent(nullptr);
        held.reset();
    });
}

// Returns without waiting for the answer; onConfirm runs later, and only for the first button. The
// dialog deletes itself on closing, so the returned pointer must not be kept unguarded.
AlertDialog* askQuestion(QWidget* over, const TabQuestion& question, const QString& confirm,
                         bool applicationModal, std::function<void()> onConfirm) {
    auto* alert = new AlertDialog(toQString(question.message), toQString(question.informativeText),
                                  {confirm, QStringLiteral("取消")}, over);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // A question of a few sentences reads as lines, not as a column of a few characters.
    alert->setMinimumWidth(questionWidth);
    QObject::connect(alert, &QDialog::finished, alert, [onConfirm = std::move(onConfirm)](int response) {
        if (response == AlertDialog::firstButtonResponse)
            onConfirm();
    });
    if (applicationModal) {
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    } else {
        // open() blocks just the parent window, whereas the branch above blocks the whole
        // application.
        alert->open();
    }
    return alert;
}

TabHostController::TabHostController(TabHostServices& services, QWidget* window, WorkspaceTabBar* tabBar,
                                     PaneHost* paneHost, Options options)
    : services_(services), options_(options), window_(window), tabBar_(tabBar), paneHost_(paneHost) {
    tabBar_->allowsClosingLastLocalTab = !options_.keepsLastLocalTab;
    // The bar holds these callbacks and can outlive the controller, so each checks a guarded
    // pointer before using it.
    const QPointer<TabHostController> self(this);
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
            self->duplicateTab(id);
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
        if (self)
            self->services_.tabDraggedOut(id, *self, point);
    };
}

TabHostController::~TabHostController() {
    // Tabs go before the window that shows their panes.
    for (auto& workspace : workspaces_) {
        if (workspace->pane() != nullptr)
            workspace->pane()->setParent(nullptr);
    }
    workspaces_.clear();
}

std::vector<Workspace*> TabHostController::workspaces() const {
    std::vector<Workspace*> list;
    list.reserve(workspaces_.size());
    for (const auto& workspace : workspaces_)
        list.push_back(workspace.get());
    return list;
}

Workspace* TabHostController::workspace(const Uuid& id) const {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    return found != workspaces_.end() ? found->get() : nullptr;
}

// Falls back to the first tab when the active id is unset or names a tab that has left, so the
// result is null only for an empty host.
Workspace* TabHostController::activeWorkspace() const {
    if (workspaces_.empty())
        return nullptr;
    if (activeID_) {
        if (Workspace* active = workspace(*activeID_))
            return active;
    }
    return workspaces_.front().get();
}

TabList TabHostController::tabList() const {
    TabList list;
    for (const auto& workspace : workspaces_)
        list.insert(entryOf(*workspace), list.entries().size());
    list.setActiveID(activeID_);
    return list;
}

void TabHostController::setShowsTerminal(bool shows) {
    showsTerminal_ = shows;
    for (auto& workspace : workspaces_)
        workspace->setTerminalVisible(shows);
}

// Unlike the terminal setting, this reaches just the active tab; another tab picks up the stored
// value in layoutActiveWorkspace() when it is activated.
void TabHostController::setShowsRemotePanel(bool shows) {
    showsRemotePanel_ = shows;
    if (Workspace* active = activeWorkspace())
        active->setRemotePanelVisible(shows);
}

// Needed for each tab that enters, new or taken from another host: assigning the callbacks
// replaces those of the previous host, so events now reach this one.
void TabHostController::adopt(Workspace& workspace) {
    const QPointer<TabHostController> self(this);
    workspace.onChange = [self] {
        if (self)
            self->refresh();
    };
    workspace.onFilePanelFocus = [self](FilePanelController& panel) {
        if (self)
            self->services_.filePanelFocused(panel);
    };
    workspace.localPanelFolder = [self]() -> std::optional<std::filesystem::path> {
        return self ? self->services_.localPanelFolder() : std::nullopt;
    };
    workspace.onReconnectRequested = [self](Workspace& asking) {
        // A request from a tab in the background is ignored.
        if (self && self->activeWorkspace() == &asking)
            self->services_.reconnectTab(asking);
    };
    workspace.onChannelEnded = [self](Workspace& ended, const ChannelEndReason& reason) {
        if (!self)
            return;
        self->services_.channelEnded(ended, reason);
        // Checked again because the service call may have led to the destruction of this
        // controller.
        if (self)
            self->refresh();
    };
    workspace.pane()->setParent(paneHost_);
    workspace.pane()->setGeometry(paneHost_->rect());
}

// The id is set first because both the layout and the refresh read it. Callers that manage the
// keyboard themselves pass false for focusTerminal.
void TabHostController::activate(Workspace& workspace, bool focusTerminal) {
    activeID_ = workspace.id();
    layoutActiveWorkspace();
    if (onActivated)
        onActivated(workspace);
    tabBar_->updateGeometry();
    refresh();
    if (focusTerminal)
        workspace.terminalView()->setFocus(Qt::OtherFocusReason);
}

void TabHostController::layoutActiveWorkspace() {
    Workspace* active = activeWorkspace();
    if (active == nullptr)
        return;
    for (auto& workspace : workspaces_) {
        if (workspace.get() != active)
            workspace->pane()->hide();
    }
    active->pane()->setGeometry(paneHost_->rect());
    active->pane()->show();
    active->setTerminalVisible(showsTerminal_);
    // The stored wish alone is not enough: a local tab keeps the remote panel hidden whatever the
    // setting.
    active->setRemotePanelVisible(showsRemotePanel_ && active->kind() == WorkspaceKind::remote);
    // The remote width is applied only once the split has a real width and the card is not hidden,
    // as there is nothing to divide before that.
    if (active->kind() == WorkspaceKind::remote && active->split()->width() > 1 &&
        active->remoteCard() != nullptr && !active->remoteCard()->isHidden())
        active->applyRemoteWidth();
    active->collapseScroller();
}

void TabHostController::refresh() {
    Diag::log([&] {
        std::string line = "refreshTabs [";
        for (std::size_t i = 0; i < workspaces_.size(); ++i) {
            if (i > 0)
                line += ", ";
            line += "\"" + toStdString(workspaces_[i]->name) + ":" +
                    std::string(toString(workspaces_[i]->phase())) + "\"";
        }
        return line + "]";
    });
    // The active id is passed as stored, while the title below uses the fallback of
    // activeWorkspace().
    tabBar_->update(workspaces(), activeID_);
    if (const Workspace* active = activeWorkspace(); active != nullptr && window_)
        window_->setWindowTitle(active->name);
    if (onRefreshed)
        onRefreshed();
}

void TabHostController::selectTab(const Uuid& id) {
    Workspace* target = workspace(id);
    // Selecting the active tab again does nothing here, while the overload by index activates it
    // again and so returns the keyboard to its terminal.
    if (target == nullptr || activeID_ == id)
        return;
    activate(*target);
}

void TabHostController::selectTab(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= workspaces_.size())
        return;
    activate(*workspaces_[static_cast<std::size_t>(index)]);
}

void TabHostController::shiftTab(int step) {
    // The id comes from a snapshot of these same tabs, so the lookup finds a workspace.
    if (const auto next = tabList().shifted(step))
        activate(*workspace(*next));
}

// The TabList decides whether the move is allowed and where it ends; an unknown id or a refused
// move changes nothing.
void TabHostController::reorderTab(const Uuid& id, int target) {
    TabList list = tabList();
    const auto from = list.indexOf(id);
    if (!from || !list.reorder(id, target))
        return;
    // This is the final position, so it needs no correction for the removed element. Moving A from
    // 0 to 2 in A B C D first leaves B C D, and inserting at 2 gives B C A D.
    const std::size_t to = *list.indexOf(id);
    auto moving = std::move(workspaces_[*from]);
    workspaces_.erase(workspaces_.begin() + static_cast<long>(*from));
    workspaces_.insert(workspaces_.begin() + static_cast<long>(to), std::move(moving));
    Diag::log([&] { return "reorderTab " + std::to_string(*from) + " → " + std::to_string(to); });
    refresh();
}

void TabHostController::ask(const TabQuestion& question, std::function<void()> onConfirm) {
    pendingQuestion_ = askQuestion(window_, question, QStringLiteral("关闭"), false, std::move(onConfirm));
}

// A host that must keep a local tab refuses with a message in the terminal, an idle tab closes at
// once and a busy one asks first.
void TabHostController::closeTab(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr)
        return;
    if (options_.keepsLastLocalTab && !tabList().canClose(id)) {
        target->feedSystem(QStringLiteral("至少保留一个本地终端标签。"));
        return;
    }
    if (!target->isBusy()) {
        closeForGood(id);
        return;
    }
    // Captures the id instead of the workspace, because the tab may be gone by the time the
    // question is answered.
    ask(TabList::closeQuestion(entryOf(*target)), [self = QPointer<TabHostController>(this), id] {
        if (self)
            self->closeForGood(id);
    });
}

// Tests the closing rule again, since the tabs may have changed while a question was open. The
// services hear of the closing while the tab is still in the list; after that it is closed, taken
// out and released later.
void TabHostController::closeForGood(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr || (options_.keepsLastLocalTab && !tabList().canClose(id)))
        return;
    services_.tabWillClose(id);
    // A tab closed by the user takes its persisted transfers with it; the teardown runs off the
    // GUI thread.
    target->close(false);
    auto closing = remove(id);
    releaseWorkspaceLater(std::move(closing), services_.releaseContext());
    if (workspaces_.empty() && !options_.keepsLastLocalTab)
        closeIfEmpty();
}

void TabHostController::closeOtherTabs(const Uuid& keeping) {
    const TabList list = tabList();
    // The ids are fixed before the question appears, so a tab opened while it is shown stays open.
    const std::vector<Uuid> others = list.others(keeping);
    if (others.empty())
        return;
    const auto closeAll = [self = QPointer<TabHostController>(this), others] {
        for (const Uuid& id : others) {
            // Each tab passes the closing rule separately, and the controller is checked each time
            // because closing one may destroy it.
            if (self)
                self->closeForGood(id);
        }
    };
    if (const auto question = list.closeOthersQuestion(keeping))
        ask(*question, closeAll);
    else
        closeAll();
}

// Takes the tab out without destroying it; null for an unknown id. onLeaving runs when the tab is
// already out of the list but still alive. Removing a background tab leaves the active one as it
// is.
std::unique_ptr<Workspace> TabHostController::remove(const Uuid& id) {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    if (found == workspaces_.end())
        return nullptr;
    const auto index = static_cast<std::size_t>(found - workspaces_.begin());
    auto removed = std::move(*found);
    workspaces_.erase(found);
    const bool wasActive = activeID_ == id;
    if (wasActive)
        activeID_.reset();
    if (onLeaving)
        onLeaving(*removed);
    // The tab that moved into its place, or the new last one.
    if (wasActive && !workspaces_.empty())
        activate(*workspaces_[std::min(index, workspaces_.size() - 1)]);
    else
        refresh();
    return removed;
}

void TabHostController::duplicateTab(const Uuid& id) {
    Workspace* source = workspace(id);
    if (source == nullptr)
        return;
    if (source->kind() == WorkspaceKind::remote) {
        // A copy connects anew from the same draft; only the operation log tells of a failure.
        if (source->connection().draft())
            services_.duplicateRemote(*source->connection().draft());
        return;
    }
    std::optional<std::string> folder;
    // A channel of another type, or none, leaves the folder unset.
    if (const auto local = std::dynamic_pointer_cast<LocalPTYChannel>(source->channel()))
        folder = local->currentWorkingDirectory();
    if (options_.placesCopyBesideSource) {
        // A source at index 1 gets its copy at 2, and a failed start is reported in the source.
        // The other branch places the copy after the active tab and reports there.
        const auto index = *tabList().indexOf(id) + 1;
        createLocalTab(folder, index, id);
    } else {
        createLocalTab(folder, indexAfterActive(), activeID_);
    }
}

std::unique_ptr<Workspace> TabHostController::makeWorkspace(WorkspaceKind kind, const QString& name) const {
    return std::make_unique<Workspace>(
        kind, name, std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL()),
        services_.terminalFont(), services_.themeProvider(), &services_.reaper());
}

// The reference is taken before the pointer is moved into the list and stays valid, since the
// workspace itself does not move. An index past the end appends: 9 with three tabs becomes 3.
Workspace& TabHostController::insert(std::unique_ptr<Workspace> workspace, std::size_t index) {
    Workspace& placed = *workspace;
    adopt(placed);
    workspaces_.insert(workspaces_.begin() + static_cast<long>(std::min(index, workspaces_.size())),
                       std::move(workspace));
    return placed;
}

// Returns null when the shell does not start. With shells switched off in the services the tab is
// activated without one.
Workspace* TabHostController::createLocalTab(const std::optional<std::string>& workingDirectory,
                                             std::size_t index, const std::optional<Uuid>& noticeTo) {
    Workspace& created = insert(makeWorkspace(WorkspaceKind::local, toQString(nextLocalName())), index);
    if (!services_.startsShells() || created.startLocalShell(workingDirectory) != nullptr) {
        activate(created);
        return &created;
    }
    // The failed tab was not activated, so it is taken out directly: the active tab stays, and
    // onLeaving does not run. The notice is dropped if its tab no longer exists.
    const auto found = std::ranges::find(workspaces_, created.id(), &Workspace::id);
    auto failed = std::move(*found);
    workspaces_.erase(found);
    releaseWorkspaceLater(std::move(failed), services_.releaseContext());
    if (Workspace* told = noticeTo ? workspace(*noticeTo) : nullptr)
        told->feedSystem(toQString(WorkspaceNotices::localStartFailed));
    refresh();
    return nullptr;
}

void TabHostController::putWorkspace(std::unique_ptr<Workspace> workspace, long index) {
    // A negative index becomes 0 before the conversion to an unsigned type, where it would turn
    // into a huge number and append the tab.
    Workspace& placed = insert(std::move(workspace), static_cast<std::size_t>(std::max(index, 0L)));
    activate(placed);
}

// Hands the tab over alive, with the index it had. It is neither marked as closing nor closed, so
// its session can go on in another host.
std::optional<WorkspaceHost::Taken> TabHostController::takeWorkspace(const Uuid& id) {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    if (found == workspaces_.end())
        return std::nullopt;
    Taken taken{std::move(*found), static_cast<std::size_t>(found - workspaces_.begin())};
    workspaces_.erase(found);
    // Read before the pane is hidden, because hiding takes the focus away from the widgets inside
    // it.
    const bool hadFocus = window_ && window_->focusWidget() != nullptr &&
                          taken.workspace->pane()->isAncestorOf(window_->focusWidget());
    taken.workspace->pane()->hide();
    taken.workspace->pane()->setParent(nullptr);
    if (activeID_ == id)
        activeID_.reset();
    if (onLeaving)
        onLeaving(*taken.workspace);
    // Activates the first tab, not the neighbour as remove() does, and leaves the keyboard alone;
    // it is moved below only if the departing pane had it.
    if (!workspaces_.empty() && !activeID_)
        activate(*workspaces_.front(), false);
    if (workspaces_.empty() && options_.keepsLastLocalTab)
        closeIfEmpty();
    // The keyboard goes where it was, to the terminal now shown, once the window is active again.
    if (Workspace* active = activeWorkspace(); active != nullptr && hadFocus)
        active->terminalView()->setFocus(Qt::OtherFocusReason);
    refresh();
    return taken;
}

void TabHostController::closeIfEmpty() {
    if (workspaces_.empty() && onEmptied)
        onEmptied();
}

// Gives up all tabs at once, for a caller that now owns them. Neither onLeaving nor onEmptied
// runs, and the bar is not refreshed.
std::vector<std::unique_ptr<Workspace>> TabHostController::takeAll() {
    std::vector<std::unique_ptr<Workspace>> tabs = std::move(workspaces_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    workspaces_.clear();
    activeID_.reset();
    for (auto& workspace : tabs) {
        if (workspace->pane() != nullptr) {
            workspace->pane()->hide();
            workspace->pane()->setParent(nullptr);
        }
    }
    return tabs;
}

void TabHostController::applyTheme() {
    tabBar_->applyTheme();
    for (auto& workspace : workspaces_)
        workspace->applyTheme();
}

void TabHostController::applyTerminalFont(const QFont& font) {
    for (auto& workspace : workspaces_)
        workspace->applyTerminalFont(font);
}

}  // namespace velmora
