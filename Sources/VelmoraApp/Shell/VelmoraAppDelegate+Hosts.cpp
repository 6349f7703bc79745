// The windows that hold tabs: the main window as a host, the detached windows, the order windows
// were activated in, and the end of a tab drag that left its strip.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabDragGhost.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/TabDragRules.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

// Tabs live in hosts: the main window, for which this delegate itself answers, and the controllers
// of the detached windows. A tab changes host by takeWorkspace on the source and then putWorkspace
// on the destination, with one unique_ptr handed from owner to owner. finishTabDrag decides what a
// drop means: another host's strip takes the tab at the index under the pointer, the tab's own
// strip or some other window changes nothing, and free space opens a new detached window. Where
// windows overlap, the strip is picked by the activation order that trackWindowOrder keeps, so
// tracking has to be connected before windows are used.
QWidget* VelmoraAppDelegate::hostWindow() const {
    return window_;
}

void VelmoraAppDelegate::trackWindowOrder() {
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // Null means that no window of the application has the focus; the order stays as it was
        // for the return.
        if (focused == nullptr)
            return;
        // The signal carries a QWindow while the order holds widgets, so the top-level widget is
        // found by its native handle.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != focused)
                continue;
            // Dropping destroyed windows and the window's earlier entry keeps the list free of
            // duplicates, newest first: A, B, C with C focused becomes C, A, B.
            std::erase_if(windowOrder_, [top](const QPointer<QWidget>& w) { return w.isNull() || w == top; });
            windowOrder_.insert(windowOrder_.begin(), top);
            return;
        }
    });
}

std::vector<Workspace*> VelmoraAppDelegate::allWorkspaces() const {
    std::vector<Workspace*> all = workspaces();
    for (const auto& detached : detachedWindows_) {
        const auto tabs = detached->hostWorkspaces();
        all.insert(all.end(), tabs.begin(), tabs.end());
    }
    return all;
}

// Callers compare the result with the delegate to tell a main-window tab from a detached one. An
// id that no host holds any more gives null.
WorkspaceHost* VelmoraAppDelegate::host(const Uuid& id) {
    if (workspace(id) != nullptr)
        return this;
    for (const auto& detached : detachedWindows_) {
        for (const Workspace* tab : detached->hostWorkspaces()) {
            if (tab->id() == id)
                return detached.get();
        }
    }
    return nullptr;
}

// Covers the detached windows too. Callers that kept only an id across an asynchronous step must
// expect null, since the tab may have closed meanwhile.
Workspace* VelmoraAppDelegate::hostedWorkspace(const Uuid& id) const {
    for (Workspace* tab : allWorkspaces()) {
        if (tab->id() == id)
            return tab;
    }
    return nullptr;
}

// With no active window, or one that belongs to no detached host, the main window answers, so the
// caller gets a host in every case.
WorkspaceHost& VelmoraAppDelegate::keyWorkspaceHost() {
    QWidget* key = QApplication::activeWindow();
    // A dialog counts as the window it belongs to.
    while (key != nullptr && key->parentWidget() != nullptr)
        key = key->parentWidget()->window();
    if (key != nullptr) {
        for (const auto& detached : detachedWindows_) {
            if (detached->hostWindow() == key)
                return *detached;
        }
    }
    return *this;
}

// A key host without an active tab falls back to the main window's active tab, which can itself be
// null.
Workspace* VelmoraAppDelegate::keyWorkspace() {
    Workspace* key = keyWorkspaceHost().hostActiveWorkspace();
    return key != nullptr ? key : activeWorkspace();
}

std::optional<std::pair<WorkspaceHost*, int>> VelmoraAppDelegate::tabBarTarget(QPoint globalPoint) {
    std::vector<WorkspaceHost*> hosts{this};
    for (const auto& detached : detachedWindows_)
        hosts.push_back(detached.get());
    // Front to back: the windows in activation order, then any never activated, in host order.
    std::vector<QWidget*> windows;
    for (const auto& window : windowOrder_) {
        if (window)
            windows.push_back(window);
    }
    for (WorkspaceHost* host : hosts) {
        if (QWidget* window = host->hostWindow();
            window != nullptr && std::ranges::find(windows, window) == windows.end())
            windows.push_back(window);
    }
    for (QWidget* window : windows) {
        if (!window->isVisible() || window->isMinimized())
            continue;
        // The activation order also contains dialogs and other top-level windows without tabs;
        // they match no host and are passed over.
        const auto found = std::ranges::find(hosts, window, &WorkspaceHost::hostWindow);
        if (found == hosts.end() || (*found)->isHostClosing())
            continue;
        // The strip is asked in its window's own coordinates. No index means the point is off this
        // strip, and the next window further back is tried.
        if (const auto index =
                (*found)->hostTabBar()->insertionIndex(window->mapFromGlobal(globalPoint), std::nullopt))
            return std::pair{*found, *index};
    }
    return std::nullopt;
}

QRect VelmoraAppDelegate::detachedFrame(QPoint globalPoint, QSize contentSize) {
    const QScreen* screen = QGuiApplication::screenAt(globalPoint);
    // A point on no screen, as in the gap between monitors of unequal size, uses the primary
    // screen. With no screen at all the rules get no visible area.
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    std::optional<TabDragRules::Rect> visible;
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        visible = TabDragRules::Rect{static_cast<double>(area.x()), static_cast<double>(area.y()),
                                     static_cast<double>(area.width()), static_cast<double>(area.height())};
    }
    const auto frame = TabDragRules::detachedFrame(
        {static_cast<double>(globalPoint.x()), static_cast<double>(globalPoint.y())}, contentSize.width(),
        contentSize.height(), visible);
    return {static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
            static_cast<int>(frame.height)};
}

void VelmoraAppDelegate::finishTabDrag(const Uuid& id, WorkspaceHost& source, QPoint globalPoint) {
    const auto held = source.hostWorkspaces();
    const auto found = std::ranges::find(held, id, &Workspace::id);
    // The tab can have closed or moved while it was being dragged.
    if (found == held.end())
        return;
    const std::string name = toStdString((*found)->name);
    if (const auto target = tabBarTarget(globalPoint)) {
        WorkspaceHost& into = *target->first;
        // Returning here also keeps a drop on the tab's own strip from reaching the detaching code
        // below.
        if (&into == &source)
            return;
        auto taken = source.takeWorkspace(id);
        if (!taken)
            return;
        // The reference is to the tab, not to the pointer, so it stays valid when ownership moves
        // on the next line.
        Workspace& moved = *taken->workspace;
        into.putWorkspace(std::move(taken->workspace), target->second);
        into.activateHostedWorkspace(moved);
        source.closeIfEmpty();
        if (!into.isHostClosing()) {
            into.hostWindow()->raise();
            into.hostWindow()->activateWindow();
            if (Workspace* active = into.hostActiveWorkspace())
                active->terminalView()->setFocus(Qt::OtherFocusReason);
        }
        operationLog_->record(OperationCategory::app, "移动标签窗口", name, std::chrono::system_clock::now());
        return;
    }
    // A drop on another window, away from its strip, is ignored.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The drag ghost would itself cover the drop point. The source window is left out so that
        // dropping a tab over its own terminal still detaches it.
        if (qobject_cast<TabDragGhostPanel*>(top) != nullptr || top == source.hostWindow() ||
            !top->isVisible() || top->isMinimized())
            continue;
        if (top->frameGeometry().contains(globalPoint))
            return;
    }
    // Read before the tab is taken, because taking it removes the pane from its window.
    const QSize paneSize = (*found)->pane() != nullptr ? (*found)->pane()->size() : QSize();
    auto taken = source.takeWorkspace(id);
    if (!taken)
        return;
    source.closeIfEmpty();
    auto controller = std::make_unique<WorkspaceWindowController>(*this, std::move(taken->workspace),
                                                                  detachedFrame(globalPoint, paneSize));
    // Taken before the unique_ptr moves into the list; the controller's address does not change.
    // It is registered before it is shown, so lookups such as host() already find it when showing
    // causes events.
    WorkspaceWindowController& opened = *controller;
    detachedWindows_.push_back(std::move(controller));
    opened.showDetached(globalPoint);
    operationLog_->record(OperationCategory::app, "分离终端窗口", name, std::chrono::system_clock::now());
}

// release() empties the slot, so erasing it does not delete the controller a second time. A
// controller no longer in the list is ignored, and a repeated call does nothing.
void VelmoraAppDelegate::unregisterDetachedWindow(WorkspaceWindowController& controller) {
    const auto found =
        std::ranges::find_if(detachedWindows_, [&](const auto& held) { return held.get() == &controller; });
    if (found == detachedWindows_.end())
        return;
    // It may be closing from inside one of its own strip's or window's events.
    found->release()->deleteLater();
    detachedWindows_.erase(found);
}

// The main window's side of a move: the tab leaves with its old index, and the main window is left
// with at least one tab.
std::optional<WorkspaceHost::Taken> VelmoraAppDelegate::takeWorkspace(const Uuid& id) {
    const auto found = std::ranges::find(workspaces_, id, &Workspace::id);
    if (found == workspaces_.end())
        return std::nullopt;
    Taken taken{std::move(*found), static_cast<std::size_t>(found - workspaces_.begin())};
    workspaces_.erase(found);
    // Asked while the pane is still shown in the window: hiding and unparenting it moves the focus
    // elsewhere.
    const bool hadFocus = window_ && window_->focusWidget() != nullptr &&
                          taken.workspace->pane()->isAncestorOf(window_->focusWidget());
    taken.workspace->pane()->hide();
    taken.workspace->pane()->setParent(nullptr);
    // A remembered id must not name a tab this window no longer holds.
    if (activeID_ == id)
        activeID_.reset();
    if (lastLocalWorkspaceID_ == id)
        lastLocalWorkspaceID_.reset();
    // Needed only if the taken tab was the active one: with A, B, C and B active, taking C leaves
    // B active, while taking B activates A.
    if (!workspaces_.empty() && !activeID_)
        activate(*workspaces_.front(), false);
    // Taking the last tab starts a fresh local terminal in its place.
    if (workspaces_.empty()) {
        Workspace& local = ensureLocalWorkspace();
        activate(local, false);
        startLocalTerminal(local, false);
    }
    // The keyboard goes where it was, to the terminal now shown, once the window is active again.
    if (Workspace* active = activeWorkspace(); active != nullptr && hadFocus)
        active->terminalView()->setFocus(Qt::OtherFocusReason);
    refreshTabs();
    return taken;
}

void VelmoraAppDelegate::putWorkspace(std::unique_ptr<Workspace> workspace, long index) {
    Workspace& placed = *workspace;
    // An index out of range lands at the nearest end: with three tabs, 7 inserts at 3 and -1 at 0.
    const long at = std::clamp(index, 0L, static_cast<long>(workspaces_.size()));
    workspaces_.insert(workspaces_.begin() + at, std::move(workspace));
    adopt(placed);
    activate(placed, true);
    window_->raise();
    window_->activateWindow();
    refreshTabs();
}

}  // namespace velmora
