#pragma once

// One window's tabs: the list in strip order, the active tab, and every tab command (select,
// step, close with its question, close the others, duplicate, reorder, adopt, take, put). The
// main window and each detached window own one; the window classes keep only their frame. What
// the window shows of its active tab (terminal, remote panel) is the host's own setting.
// GUI thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Shell/WorkspaceHost.hpp"
#include "VelmoraCore/Interface/TabList.hpp"

class QFont;

namespace velmora {

class PaneHost;
class TabHostServices;

class TabHostController final : public QObject, public WorkspaceHost {
    Q_OBJECT

public:
    struct Options {
        /// The main window's rules: its last local tab does not close, and a drag that takes its
        /// last tab leaves it a new one (`onEmptied`).
        bool keepsLastLocalTab = false;
        /// A local copy opens right of its source; else after the active tab.
        bool placesCopyBesideSource = false;
    };

    /// Wires the strip's tab callbacks; the window, strip and pane host outlive this.
    TabHostController(TabHostServices& services, QWidget* window, WorkspaceTabBar* tabBar, PaneHost* paneHost,
                      Options options);
    /// Takes the tabs' panes out of the window first.
    ~TabHostController() override;

    // The tabs.
    [[nodiscard]] std::vector<Workspace*> workspaces() const override;
    [[nodiscard]] Workspace* workspace(const Uuid& id) const;
    [[nodiscard]] const std::optional<Uuid>& activeID() const override { return activeID_; }
    [[nodiscard]] Workspace* activeWorkspace() const override;
    [[nodiscard]] TabList tabList() const;
    [[nodiscard]] std::string nextLocalName() const { return tabList().nextLocalTerminalName(); }
    [[nodiscard]] std::size_t indexAfterActive() const { return tabList().indexAfterActive(); }
    [[nodiscard]] PaneHost* paneHost() const { return paneHost_; }

    // What the window shows of its active tab.
    [[nodiscard]] bool showsTerminal() const { return showsTerminal_; }
    [[nodiscard]] bool showsRemotePanel() const override { return showsRemotePanel_; }
    /// Every tab shows or hides its terminal.
    void setShowsTerminal(bool shows);
    /// The active tab shows or hides its remote panel.
    void setShowsRemotePanel(bool shows);

    // Tab commands.
    void activate(Workspace& workspace, bool focusTerminal = true) override;
    void selectTab(const Uuid& id);
    void selectTab(int index);
    void shiftTab(int step);
    void reorderTab(const Uuid& id, int target);
    /// Asks first while the tab still runs something.
    void closeTab(const Uuid& id) override;
    /// Closes a tab without asking: its reconnection stops, its port-forward sheet closes and its
    /// persisted transfers are discarded.
    void closeForGood(const Uuid& id);
    void closeOtherTabs(const Uuid& keeping);
    /// A remote copy connects anew in the main window; a local copy starts its shell in the
    /// source's folder.
    void duplicateTab(const Uuid& id);
    /// A new tab of the given kind made with the program's font, theme and reaper; not placed.
    [[nodiscard]] std::unique_ptr<Workspace> makeWorkspace(WorkspaceKind kind, const QString& name) const;
    /// Places a new tab at `index` (clamped) without activating it.
    Workspace& insert(std::unique_ptr<Workspace> workspace, std::size_t index);
    /// A new local tab at `index` with its shell started and active; when the shell cannot start
    /// the tab goes again, `noticeTo` (if still here) says so, and the answer is null.
    Workspace* createLocalTab(const std::optional<std::string>& workingDirectory, std::size_t index,
                              const std::optional<Uuid>& noticeTo);
    /// Refreshes the strip and the window title.
    void refresh();
    /// Shows the active tab's pane with the host's settings and hides the others.
    void layoutActiveWorkspace();
    void applyTheme();
    void applyTerminalFont(const QFont& font);
    /// Hands every tab over without closing it (quitting); their panes leave the window.
    std::vector<std::unique_ptr<Workspace>> takeAll();

    /// The question shown while the user decides about closing tabs.
    [[nodiscard]] AlertDialog* pendingQuestion() const { return pendingQuestion_; }

    /// A tab became active.
    std::function<void(Workspace&)> onActivated;
    /// A tab leaves this window, closed or taken.
    std::function<void(Workspace&)> onLeaving;
    /// The strip was refreshed.
    std::function<void()> onRefreshed;
    /// The last tab left; see `Options`.
    std::function<void()> onEmptied;
    /// Whether the window is going away.
    std::function<bool()> isClosing;

    // The host.
    [[nodiscard]] QWidget* hostWindow() const override { return window_; }
    [[nodiscard]] WorkspaceTabBar* hostTabBar() const override { return tabBar_; }
    void putWorkspace(std::unique_ptr<Workspace> workspace, long index) override;
    std::optional<Taken> takeWorkspace(const Uuid& id) override;
    void closeIfEmpty() override;
    [[nodiscard]] bool isHostClosing() const override { return isClosing && isClosing(); }

private:
    void adopt(Workspace& workspace);
    /// Drops a tab from the list; the next one becomes active.
    std::unique_ptr<Workspace> remove(const Uuid& id);
    void ask(const TabQuestion& question, std::function<void()> onConfirm);

    TabHostServices& services_;
    const Options options_;
    QPointer<QWidget> window_;
    WorkspaceTabBar* tabBar_;
    PaneHost* paneHost_;
    std::vector<std::unique_ptr<Workspace>> workspaces_;
    std::optional<Uuid> activeID_;
    bool showsTerminal_ = true;
    bool showsRemotePanel_ = true;
    QPointer<AlertDialog> pendingQuestion_;
};

/// The kit's alert with a confirm button (the default) and "取消" over `over`; `onConfirm` runs when
/// confirmed. Sheet-like on its window, or modal to the whole program.
AlertDialog* askQuestion(QWidget* over, const TabQuestion& question, const QString& confirm,
                         bool applicationModal, std::function<void()> onConfirm);

/// Lets go of a tab that leaves for good after the current event (it may be closing from inside
/// one of its own callbacks).
void releaseWorkspaceLater(std::unique_ptr<Workspace> workspace, QObject* context);

}  // namespace velmora
