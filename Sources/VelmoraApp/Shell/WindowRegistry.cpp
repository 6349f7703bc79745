/*
 * Finds tabs and hosts across the main window and the detached ones, and moves a tab between them
 * when a drag ends. Lookups ask the main host first and then walk detachedWindows_, so there is no
 * separate index to keep in step. finishTabDrag asks tabBarTarget for a strip under the drop;
 * failing that, it takes the tab from its source and opens a window whose onClosed leads back to
 * unregister. tabBarTarget relies on windowOrder_, which a focus handler set up in the constructor
 * keeps current.
 */
#include "VelmoraApp/Shell/WindowRegistry.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QWindow>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabDragGhost.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/TabDragRules.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

WindowRegistry::WindowRegistry(TabHostServices& services, TabHostController& main,
                               std::shared_ptr<OperationLog> operationLog)
    : services_(services), main_(main), operationLog_(std::move(operationLog)) {
    trackWindowOrder();
}

// Defined here because the header only forward-declares WorkspaceWindowController, and destroying
// the unique_ptrs needs the complete type.
WindowRegistry::~WindowRegistry() = default;

void WindowRegistry::trackWindowOrder() {
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // Focus is null when no window of the application has it; the order is kept, so it still
        // holds during a drag over other programs.
        if (focused == nullptr)
            return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != focused)
                continue;
            // Drops the window's old place, along with any windows destroyed since, so it is
            // listed once. With A, B, C in the list, focusing C gives C, A, B.
            std::erase_if(windowOrder_, [top](const QPointer<QWidget>& w) { return w.isNull() || w == top; });
            windowOrder_.insert(windowOrder_.begin(), top);
            return;
        }
    });
}

// The pointers are borrowed: the hosts keep ownership, so don't hold the list across anything that
// may close or move a tab.
std::vector<Workspace*> WindowRegistry::allWorkspaces() const {
    std::vector<Workspace*> all = main_.workspaces();
    for (const auto& detached : detachedWindows_) {
        const auto tabs = detached->tabs().workspaces();
        all.insert(all.end(), tabs.begin(), tabs.end());
    }
    return all;
}

TabHostController* WindowRegistry::host(const Uuid& id) const {
    if (main_.workspace(id) != nullptr)
        return &main_;
    for (const auto& detached : detachedWindows_) {
        if (detached->tabs().workspace(id) != nullptr)
            return &detached->tabs();
    }
    return nullptr;
}

Workspace* WindowRegistry::hostedWorkspace(const Uuid& id) const {
    for (Workspace* tab : allWorkspaces()) {
        if (tab->id() == id)
            return tab;
    }
    return nullptr;
}

TabHostController& WindowRegistry::keyWorkspaceHost() const {
    QWidget* key = QApplication::activeWindow();
    // A dialog counts as the window it belongs to.
    while (key != nullptr && key->parentWidget() != nullptr)
        key = key->parentWidget()->window();
    if (key != nullptr) {
        for (const auto& detached : detachedWindows_) {
            if (detached->window() == key)
                return detached->tabs();
        }
    }
    return main_;
}

Workspace* WindowRegistry::keyWorkspace() const {
    Workspace* key = keyWorkspaceHost().activeWorkspace();
    // A detached window without an active tab falls back to the main window's, which may be null
    // as well, so callers must check.
    return key != nullptr ? key : main_.activeWorkspace();
}

std::optional<std::pair<WorkspaceHost*, int>> WindowRegistry::tabBarTarget(QPoint globalPoint) const {
    std::vector<WorkspaceHost*> hosts{&main_};
    for (const auto& detached : detachedWindows_)
        hosts.push_back(&detached->tabs());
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
        // windowOrder_ records any focused top-level widget, dialogs included; those match no host
        // and are skipped here.
        const auto found = std::ranges::find(hosts, window, &WorkspaceHost::hostWindow);
        if (found == hosts.end() || (*found)->isHostClosing())
            continue;
        // The strip expects its window's coordinates, hence the mapping. An empty index means the
        // point misses this strip, and the next window is tried.
        if (const auto index =
                (*found)->hostTabBar()->insertionIndex(window->mapFromGlobal(globalPoint), std::nullopt))
            return std::pair{*found, *index};
    }
    return std::nullopt;
}

QRect WindowRegistry::detachedFrame(QPoint globalPoint, QSize contentSize) {
    const QScreen* screen = QGuiApplication::screenAt(globalPoint);
    // A point between or beyond the monitors belongs to no screen. If there is no primary screen
    // either, the frame is computed without a visible area.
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
    // The casts drop the fraction: an x of 99.9 becomes 99.
    return {static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
            static_cast<int>(frame.height)};
}

void WindowRegistry::finishTabDrag(const Uuid& id, WorkspaceHost& source, QPoint globalPoint) {
    const auto held = source.workspaces();
    const auto found = std::ranges::find(held, id, &Workspace::id);
    if (found == held.end())
        return;
    // Copied now because the log entry is written after the tab has changed owner.
    const std::string name = toStdString((*found)->name);
    if (const auto target = tabBarTarget(globalPoint)) {
        WorkspaceHost& into = *target->first;
        // Dropped back on its own strip: nothing moves and nothing is logged.
        if (&into == &source)
            return;
        auto taken = source.takeWorkspace(id);
        if (!taken)
            return;
        // Taken before the pointer is moved away, since activate needs the tab after putWorkspace
        // has received it.
        Workspace& moved = *taken->workspace;
        into.putWorkspace(std::move(taken->workspace), target->second);
        into.activate(moved);
        // The source may close only once the tab has its new home; source is not used after this.
        source.closeIfEmpty();
        if (!into.isHostClosing()) {
            into.hostWindow()->raise();
            into.hostWindow()->activateWindow();
            if (Workspace* active = into.activeWorkspace())
                active->terminalView()->setFocus(Qt::OtherFocusReason);
        }
        operationLog_->record(OperationCategory::app, "移动标签窗口", name, std::chrono::system_clock::now());
        return;
    }
    // A drop on another window, away from its strip, is ignored.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The drag ghost does not count as a window under the point, and neither does the source,
        // so a drop on the source's own content area detaches the tab.
        if (qobject_cast<TabDragGhostPanel*>(top) != nullptr || top == source.hostWindow() ||
            !top->isVisible() || top->isMinimized())
            continue;
        if (top->frameGeometry().contains(globalPoint))
            return;
    }
    // Measured while the tab is still in its old window. Without a pane, QSize() passes a width
    // and height of -1 to detachedFrame.
    const QSize paneSize = (*found)->pane() != nullptr ? (*found)->pane()->size() : QSize();
    auto taken = source.takeWorkspace(id);
    if (!taken)
        return;
    source.closeIfEmpty();
    auto controller = std::make_unique<WorkspaceWindowController>(
        services_, std::move(taken->workspace), detachedFrame(globalPoint, paneSize), menuBarInstaller);
    // Stays valid after the push_back below: the vector moves the owning pointer, not the
    // controller.
    WorkspaceWindowController& opened = *controller;
    // The guarded pointer makes a close reported after the registry is gone a no-op. It is set
    // before the window is shown, so no close is missed.
    opened.onClosed = [self = QPointer<WindowRegistry>(this)](WorkspaceWindowController& closed) {
        if (self)
            self->unregister(closed);
    };
    // Registered before showing, so lookups made while the window opens already find the tab.
    detachedWindows_.push_back(std::move(controller));
    opened.showDetached(globalPoint);
    operationLog_->record(OperationCategory::app, "分离终端窗口", name, std::chrono::system_clock::now());
}

void WindowRegistry::unregister(WorkspaceWindowController& controller) {
    const auto found =
        std::ranges::find_if(detachedWindows_, [&](const auto& held) { return held.get() == &controller; });
    // A controller no longer held is ignored, so a repeated report cannot release it twice.
    if (found == detachedWindows_.end())
        return;
    // It may be closing from inside one of its own strip's or window's events.
    found->release()->deleteLater();
    detachedWindows_.erase(found);
}

// Reaches detached windows only; the main window's host is not touched here.
void WindowRegistry::applyTheme() {
    for (auto& detached : detachedWindows_)
        detached->applyTheme();
}

void WindowRegistry::applyTerminalFont(const QFont& font) {
    for (auto& detached : detachedWindows_)
        detached->tabs().applyTerminalFont(font);
}

std::vector<std::unique_ptr<Workspace>> WindowRegistry::closeDetachedForQuit() {
    std::vector<std::unique_ptr<Workspace>> closing;
    for (auto& detached : detachedWindows_) {
        // Tabs are collected window by window in opening order, and ownership passes to the
        // caller.
        for (auto& tab : detached->closeForQuit())
            closing.push_back(std::move(tab));
        // Quitting may start inside one of its windows' events.
        detached.release()->deleteLater();
    }
    // The released slots are null by now, and the other methods dereference them without a check,
    // so they must go.
    detachedWindows_.clear();
    return closing;
}

}  // namespace velmora
