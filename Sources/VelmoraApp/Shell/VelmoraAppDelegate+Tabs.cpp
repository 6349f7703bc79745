// The main window's tabs: activating, creating, closing, duplicating, stepping and reordering.

#include <QTimer>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

namespace velmora {

namespace {

// A workspace counts as busy while it holds a session or a channel, so a remote tab with a session
// but no channel yet is busy too. closeTab asks before ending a busy tab, and reportFailure leaves
// one alone.
bool isBusy(const Workspace& workspace) {
    return workspace.session != nullptr || workspace.channel() != nullptr;
}

}  // namespace

// The pointers don't own anything: workspaces_ keeps the tabs alive, so a returned list must not
// be held past a close. The order is the tab order.
std::vector<Workspace*> VelmoraAppDelegate::workspaces() const {
    std::vector<Workspace*> list;
    list.reserve(workspaces_.size());
    for (const auto& workspace : workspaces_)
        list.push_back(workspace.get());
    return list;
}

// Searches workspaces_ only and returns null for an id that isn't there. Callers holding an id
// across a dialog or a callback rely on that null to notice that the tab has gone.
Workspace* VelmoraAppDelegate::workspace(const Uuid& id) const {
    for (const auto& workspace : workspaces_) {
        if (workspace->id() == id)
            return workspace.get();
    }
    return nullptr;
}

Workspace* VelmoraAppDelegate::activeWorkspace() const {
    return activeID_ ? workspace(*activeID_) : nullptr;
}

// The remembered id can outlive its tab in workspaces_, so it is looked up afresh each time and
// the kind is checked again before the tab is handed out.
Workspace* VelmoraAppDelegate::lastLocalWorkspace() const {
    Workspace* found = lastLocalWorkspaceID_ ? workspace(*lastLocalWorkspaceID_) : nullptr;
    return found != nullptr && found->kind() == WorkspaceKind::local ? found : nullptr;
}

// Builds a snapshot on which the tab rules are worked out. Changing the returned list changes no
// real tab; performCloseTab and reorderTab carry the result over to workspaces_ themselves.
TabList VelmoraAppDelegate::tabList() const {
    TabList list;
    // Each entry is added at the current end, so an index in the snapshot is the same index in
    // workspaces_. performCloseTab and reorderTab depend on this match.
    for (const auto& workspace : workspaces_)
        list.insert({.id = workspace->id(),
                     .kind = workspace->kind(),
                     .name = toStdString(workspace->name),
                     .isBusy = isBusy(*workspace)},
                    list.entries().size());
    list.setActiveID(activeID_);
    return list;
}

std::string VelmoraAppDelegate::nextLocalTerminalName() const {
    return tabList().nextLocalTerminalName();
}

std::size_t VelmoraAppDelegate::indexAfterActive() const {
    return tabList().indexAfterActive();
}

bool VelmoraAppDelegate::canCloseWorkspace(const Workspace& workspace) const {
    return tabList().canClose(workspace.id());
}

QFont VelmoraAppDelegate::terminalFont() const {
    return TerminalFonts::font(terminalPreferences_);
}

// Makes target the one visible pane and points the file panel state at it. The id is stored first
// because refreshTabs, called further down, reads activeID_ for the tab bar, the window title and
// the remote flag.
void VelmoraAppDelegate::activate(Workspace& target, bool focusTerminal) {
    activeID_ = target.id();
    if (target.kind() == WorkspaceKind::local)
        lastLocalWorkspaceID_ = target.id();
    for (auto& workspace : workspaces_) {
        if (workspace.get() != &target)
            workspace->pane()->hide();
    }
    // Hidden panes are not resized here when the host changes size, so the pane takes the host's
    // current rectangle each time it is shown.
    target.pane()->setGeometry(paneHost_->rect());
    target.pane()->show();
    target.setTerminalVisible(isTerminalVisible());
    target.setRemotePanelVisible(isFilePanelVisible());
    // The remote width is applied only when there is a visible card and the split has a real
    // width; a split that is 0 or 1 pixel wide has no room to divide yet.
    if (target.kind() == WorkspaceKind::remote && target.split()->width() > 1 &&
        target.remoteCard() != nullptr && !target.remoteCard()->isHidden())
        target.applyRemoteWidth();
    target.collapseScroller();
    // A tab without a remote panel, such as a local one, hands the active file panel back to the
    // local panel, so it doesn't stay on the panel of the tab just left.
    if (target.remotePanel() != nullptr) {
        activeFilePanelObject_ = target.remotePanel();
        activeFilePanel_ = target.remotePanel();
    } else {
        activeFilePanelObject_ = localFilePanel_;
        activeFilePanel_ = localFilePanel_;
    }
    refreshTabs();
    if (focusTerminal)
        target.terminalView()->setFocus(Qt::OtherFocusReason);
}

// Brings the tab bar, window title and menus in line with the current state. It changes no tab, so
// callers run it after their own changes are complete. With no active tab the window title stays
// as it was.
void VelmoraAppDelegate::refreshTabs() {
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
    tabBar_->update(workspaces(), activeID_);
    const Workspace* active = activeWorkspace();
    tabBar_->setPanelVisibility(isLocalPanelVisible(), isFilePanelVisible(),
                                active != nullptr && active->kind() == WorkspaceKind::remote);
    if (active != nullptr && window_)
        window_->setWindowTitle(active->name);
    if (menuActions_)
        menuActions_->refresh();
}

// Connects a workspace to this delegate and places its pane in the main window. The callbacks hold
// a QPointer, so one that fires after the delegate is destroyed does nothing.
void VelmoraAppDelegate::adopt(Workspace& workspace) {
    const QPointer<VelmoraAppDelegate> self(this);
    workspace.onChange = [self] {
        if (self)
            self->refreshTabs();
    };
    workspace.onFilePanelFocus = [self](FilePanelController& panel) {
        if (self) {
            self->activeFilePanelObject_ = &panel;
            self->activeFilePanel_ = &panel;
        }
    };
    // A reconnect request is honoured only from the active tab; one from a background tab is
    // dropped. Channel ends, below, are handled for whichever tab reports them.
    workspace.onReconnectRequested = [self](Workspace& asking) {
        if (self && self->activeWorkspace() == &asking)
            self->reconnectTab(asking);
    };
    workspace.onChannelEnded = [self](Workspace& ended, const ChannelEndReason& reason) {
        if (self)
            self->handleChannelEnded(ended, reason);
    };
    // Qt hides a widget when its parent changes, so an adopted pane stays out of sight until
    // activate shows it.
    workspace.pane()->setParent(paneHost_);
    workspace.pane()->setGeometry(paneHost_->rect());
}

void VelmoraAppDelegate::selectTab(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr || activeID_ == id)
        return;
    activate(*target, true);
}

// Closes at once when the tab is idle, asks first when it is busy, and refuses with a notice in
// the terminal when the tab rules forbid closing.
void VelmoraAppDelegate::closeTab(const Uuid& id) {
    Workspace* target = workspace(id);
    if (target == nullptr)
        return;
    if (!canCloseWorkspace(*target)) {
        target->feedSystem(QStringLiteral("至少保留一个本地终端标签。"));
        return;
    }
    if (!isBusy(*target)) {
        performCloseTab(id);
        return;
    }
    const TabEntry entry{.id = id, .kind = target->kind(), .name = toStdString(target->name), .isBusy = true};
    // The answer may come after the tab has gone, so the callback keeps the id rather than the
    // pointer. performCloseTab looks the id up again and does nothing if it is no longer listed.
    ask(
        TabList::closeQuestion(entry), QStringLiteral("关闭"),
        [self = QPointer<VelmoraAppDelegate>(this), id] {
            if (self)
                self->performCloseTab(id);
        },
        false);
}

// Takes ownership of a workspace already removed from workspaces_ and destroys it on a later pass
// of the event loop. The shared_ptr makes the closure copyable, which a captured unique_ptr would
// not.
void VelmoraAppDelegate::discard(std::unique_ptr<Workspace> workspace) {
    workspace->markClosing();
    workspace->pane()->hide();
    // The tab may be closing from inside one of its own callbacks: let go after this event.
    QTimer::singleShot(0, this, [held = std::shared_ptr<Workspace>(std::move(workspace))]() mutable {
        if (held->pane() != nullptr)
            held->pane()->setParent(nullptr);
        held.reset();
    });
}

// Closes without asking; questions belong to closeTab and closeOtherTabs. The snapshot decides
// whether the tab may go, at which index it sits and which tab takes over, and nothing is touched
// if it refuses.
void VelmoraAppDelegate::performCloseTab(const Uuid& id) {
    TabList list = tabList();
    const auto removal = list.remove(id);
    if (!removal)
        return;
    if (lastLocalWorkspaceID_ == id)
        lastLocalWorkspaceID_.reset();
    cancelAutoReconnect(id);
    dismissPortForwardSheet(id);
    // The workspace leaves the vector before it is closed, so a refreshTabs set off by the
    // teardown no longer lists it. The index is valid because the snapshot was taken from the same
    // vector.
    auto closing = std::move(workspaces_[removal->index]);
    workspaces_.erase(workspaces_.begin() + static_cast<long>(removal->index));
    // The active file panel must move off this workspace before it is destroyed, or
    // activeFilePanel_ would be left pointing at a deleted panel.
    if (closing->remotePanel() != nullptr && activeFilePanel_ == closing->remotePanel()) {
        activeFilePanelObject_ = localFilePanel_;
        activeFilePanel_ = localFilePanel_;
    }
    // Closing a tab discards its persisted transfers; the teardown runs off the GUI thread.
    closing->close(false);
    discard(std::move(closing));
    // A new active id is given when another tab has to take over, and activate then refreshes the
    // tabs itself. Otherwise the active tab stays and only the tab bar needs updating.
    if (removal->newActive) {
        activeID_.reset();
        activate(*workspace(*removal->newActive), true);
    } else {
        refreshTabs();
    }
}

void VelmoraAppDelegate::closeOtherTabs(const Uuid& keeping) {
    const TabList list = tabList();
    const std::vector<Uuid> others = list.others(keeping);
    if (others.empty())
        return;
    // The ids are fixed before the question is shown: a tab opened while it is up is not closed,
    // and one that has gone by then is skipped by performCloseTab.
    const auto closeAll = [self = QPointer<VelmoraAppDelegate>(this), others] {
        for (const Uuid& id : others) {
            if (self)
                self->performCloseTab(id);
        }
    };
    if (const auto question = list.closeOthersQuestion(keeping))
        ask(*question, QStringLiteral("关闭"), closeAll, false);
    else
        closeAll();
}

void VelmoraAppDelegate::duplicateTab(const Uuid& id) {
    Workspace* source = workspace(id);
    if (source == nullptr)
        return;
    if (source->kind() == WorkspaceKind::remote) {
        // A copy connects anew from the same draft; only the operation log tells of a failure.
        if (source->draft)
            connectInNewWorkspace(*source->draft, {}, {});
        return;
    }
    // The new shell starts in the source shell's current folder. If the source has no local
    // channel, the cast gives null, folder stays empty and no folder is requested.
    std::optional<std::string> folder;
    if (const auto local = std::dynamic_pointer_cast<LocalPTYChannel>(source->channel()))
        folder = local->currentWorkingDirectory();
    createLocalTerminal(folder);
}

void VelmoraAppDelegate::reorderTab(const Uuid& id, int target) {
    TabList list = tabList();
    const auto from = list.indexOf(id);
    if (!from || !list.reorder(id, target))
        return;
    // The final index is read back from the list after the reorder instead of using target
    // directly, so workspaces_ follows whatever position the list settled on.
    const auto to = *list.indexOf(id);
    moveWorkspace(*from, static_cast<long>(to));
    Diag::log([&] { return "reorderTab " + std::to_string(*from) + " → " + std::to_string(to); });
    refreshTabs();
}

// The position counts after the removal. With tabs A B C D, moving from 0 to 2 first leaves B C D,
// then inserts A at 2, giving B C A D, so A ends up at index 2.
void VelmoraAppDelegate::moveWorkspace(std::size_t from, long to) {
    if (from >= workspaces_.size())
        return;
    auto entry = std::move(workspaces_[from]);
    workspaces_.erase(workspaces_.begin() + static_cast<long>(from));
    // Clamped against the shortened vector, so a position past the end appends and a negative one
    // goes to the front.
    const long target = std::clamp(to, 0L, static_cast<long>(workspaces_.size()));
    workspaces_.insert(workspaces_.begin() + target, std::move(entry));
}

void VelmoraAppDelegate::shiftTab(int step) {
    if (const auto next = tabList().shifted(step))
        activate(*workspace(*next), true);
}

// Adds the tab next to the active one but neither activates it nor starts a shell.
// createLocalTerminal needs this, since it shows the tab only once the shell has started.
Workspace& VelmoraAppDelegate::insertLocalWorkspace() {
    auto created = std::make_unique<Workspace>(
        WorkspaceKind::local, toQString(nextLocalTerminalName()),
        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL()), terminalFont(),
        themeProvider_, &reaper_);
    // The reference stays valid after the pointer is moved into workspaces_: the vector moves
    // unique_ptrs, while the workspace itself keeps its address.
    Workspace& workspace = *created;
    adopt(workspace);
    workspaces_.insert(workspaces_.begin() + static_cast<long>(indexAfterActive()), std::move(created));
    return workspace;
}

// Unlike the local variant, this activates the tab at once, so the user sees it while the
// connection is being made. The stored draft is what duplicateTab later connects from.
Workspace& VelmoraAppDelegate::insertRemoteWorkspace(const ConnectionDraft& draft) {
    auto created = std::make_unique<Workspace>(
        WorkspaceKind::remote, toQString(draft.sessionName()),
        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL()), terminalFont(),
        themeProvider_, &reaper_);
    Workspace& workspace = *created;
    workspace.draft = draft;
    // The card is in place while the connection is made; attaching finds it.
    workspace.prepareRemotePanel();
    adopt(workspace);
    workspaces_.insert(workspaces_.begin() + static_cast<long>(indexAfterActive()), std::move(created));
    activate(workspace, true);
    return workspace;
}

void VelmoraAppDelegate::removeWorkspace(const Uuid& id, const std::optional<Uuid>& previous) {
    // A failed attempt keeps the endpoint's persisted queue: it may hold transfers of an earlier
    // connection.
    if (Workspace* failed = hostedWorkspace(id))
        failed->close(true);
    // Dragged into a detached window while it was connecting: it leaves from there.
    if (auto* detached = dynamic_cast<WorkspaceWindowController*>(host(id))) {
        detached->closeForGood(id);
        return;
    }
    performCloseTab(id);
    // Closing the failed tab may have made a neighbour active. If previous is another tab, still
    // exists and isn't already active, it is brought back.
    if (previous && *previous != id && activeID_ != previous) {
        if (Workspace* back = workspace(*previous))
            activate(*back, true);
    }
}

// Without a target the failure is shown in the active tab. With no tab at all, nothing is shown.
void VelmoraAppDelegate::reportFailure(const ConnectionFailure& failure, Workspace* target) {
    Workspace* shown = target != nullptr ? target : activeWorkspace();
    // A tab that still runs something keeps its own state.
    if (shown == nullptr || isBusy(*shown))
        return;
    shown->setPhase(WorkspacePhase::failed);
    shown->feedSystem(toQString(failure.title + "\n" + failure.detail));
}

std::shared_ptr<ConnectRequest> VelmoraAppDelegate::connectInNewWorkspace(
    ConnectionDraft draft, ConnectOptions options, ConnectCoordinator::Completion completion) {
    return connector_->connectInNewWorkspace(std::move(draft), std::move(options), std::move(completion));
}

Workspace* VelmoraAppDelegate::createLocalTerminal(const std::optional<std::string>& workingDirectory) {
    Workspace* previous = activeWorkspace();
    Workspace& workspace = insertLocalWorkspace();
    // When startsShells_ is off, no shell is launched and the tab still counts as started, so it
    // is kept and activated without a channel.
    const bool started = !startsShells_ || workspace.startLocalShell(workingDirectory) != nullptr;
    if (started) {
        activate(workspace, true);
    } else {
        // The failed tab is found by address and taken out again. It was never activated, so
        // activeID_ still names the previous tab, which receives the notice and, below, the focus.
        const auto found =
            std::ranges::find_if(workspaces_, [&](const auto& w) { return w.get() == &workspace; });
        auto failed = std::move(*found);
        workspaces_.erase(found);
        discard(std::move(failed));
        if (previous != nullptr)
            previous->feedSystem(toQString(WorkspaceNotices::localStartFailed));
        refreshTabs();
    }
    window_->raise();
    window_->activateWindow();
    if (Workspace* active = activeWorkspace())
        active->terminalView()->setFocus(Qt::OtherFocusReason);
    return started ? &workspace : nullptr;
}

Workspace& VelmoraAppDelegate::ensureLocalWorkspace() {
    for (auto& workspace : workspaces_) {
        if (workspace->kind() == WorkspaceKind::local)
            return *workspace;
    }
    return insertLocalWorkspace();
}

// Starts a shell in an existing local tab that has no channel. A tab that already has one is left
// running, and the window is raised if asked.
void VelmoraAppDelegate::startLocalTerminal(Workspace& workspace, bool bringToFront) {
    if (workspace.kind() != WorkspaceKind::local)
        return;
    // Focus goes to the active tab's terminal, which need not be the workspace passed in; this
    // method does not switch tabs.
    const auto bringUp = [&] {
        window_->raise();
        window_->activateWindow();
        if (Workspace* active = activeWorkspace())
            active->terminalView()->setFocus(Qt::OtherFocusReason);
    };
    if (workspace.channel() != nullptr) {
        if (bringToFront && std::dynamic_pointer_cast<LocalPTYChannel>(workspace.channel()))
            bringUp();
        return;
    }
    if (!startsShells_)
        return;
    if (workspace.startLocalShell(std::nullopt) == nullptr) {
        if (Workspace* active = activeWorkspace())
            active->feedSystem(toQString(std::string(WorkspaceNotices::localStartFailed) +
                                         "可用「会话 > 新建标签页」连接服务器。"));
        return;
    }
    if (bringToFront)
        bringUp();
}

void VelmoraAppDelegate::wireLocalFilePanel() {
    const QPointer<VelmoraAppDelegate> self(this);
    localFilePanel_->onFocus = [self] {
        if (self)
            self->activeFilePanel_ = self->localFilePanel_;
    };
    // Uploads go to the folder open in the active tab's remote panel. False means nothing was
    // queued, because there is no such panel, it isn't attached or it has no current path.
    localFilePanel_->onUpload = [self](const std::vector<std::filesystem::path>& items) {
        Workspace* active = self ? self->activeWorkspace() : nullptr;
        FilePanelController* panel = active != nullptr ? active->remotePanel() : nullptr;
        if (panel == nullptr || !panel->isAttached() || !panel->currentPath())
            return false;
        panel->enqueueUpload(items, *panel->currentPath());
        return true;
    };
    // Rows dragged from a remote panel, in whichever window, download through that panel's queue.
    localFilePanel_->onRemoteDrop =
        [self](const QMimeData& data, const std::filesystem::path& folder,
               std::function<void(LocalFilePanelController::RemoteDropEnd)> finished) {
            if (!self)
                return false;
            // Translates the remote panel's result into the local panel's own type. Anything other
            // than completed or declined is reported as incomplete.
            const auto relay = [finished = std::move(finished)](FilePanelController::DownloadEnd end) {
                using End = LocalFilePanelController::RemoteDropEnd;
                finished(end == FilePanelController::DownloadEnd::completed  ? End::completed
                         : end == FilePanelController::DownloadEnd::declined ? End::declined
                                                                             : End::incomplete);
            };
            // The drag data is offered to each tab's remote panel in turn, and the first to accept
            // it runs the download. False means that none did.
            for (Workspace* tab : self->allWorkspaces()) {
                FilePanelController* panel = tab->remotePanel();
                if (panel != nullptr && panel->downloadDraggedRows(data, folder, self->window_, relay))
                    return true;
            }
            return false;
        };
}

// Reports the end of a channel in the tab it belonged to. A local tab stays open with a notice on
// how to reopen the shell; a remote one is passed to handleRemoteChannelEnded.
void VelmoraAppDelegate::handleChannelEnded(Workspace& workspace, const ChannelEndReason& reason) {
    Diag::log([&] {
        return "channelEnded [" + toStdString(workspace.name) +
               "] kind=" + (workspace.kind() == WorkspaceKind::local ? "local" : "remote") +
               " reason=" + toString(reason) +
               " userInitiated=" + (workspace.isUserInitiatedDisconnect ? "true" : "false");
    });
    if (workspace.kind() == WorkspaceKind::local) {
        // The shortcut text is looked up by action name, so the notice shows what AppKeyBindings
        // gives for it instead of a fixed key.
        const std::string reopen = AppKeyBindings::hint("showLocalTerminal");
        if (reason.kind() == ChannelEndReason::Kind::failed) {
            workspace.setEndpoint(QStringLiteral("本地 shell 异常结束"), true);
            workspace.feedSystem(
                toQString("本地 shell 异常结束：" + reason.message() + "。" + reopen + " 可重新打开。"));
        } else {
            workspace.setEndpoint(QStringLiteral("本地 shell 已退出"), true);
            workspace.feedSystem(toQString("本地 shell 已退出。" + reopen + " 可重新打开本地终端。"));
        }
    } else {
        handleRemoteChannelEnded(workspace, reason);
    }
    refreshTabs();
}

}  // namespace velmora
