#pragma once

// The main window's frame: the tab strip over a split of the local file panel and the host of the
// tabs' panes, the split's rules, and which panels show (kept as preferences). Its tabs are a tab
// host; the main window always keeps a local tab. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "VelmoraCore/Interface/TabList.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class ActiveFilePanel;
class BackgroundReaper;
class ChromeRootView;
class LocalFilePanelController;
class MainWindow;
class PaneHost;
class PanelCardView;
class PreferenceStore;
class TabHostController;
class TabHostServices;
class ThemeProviding;
class ThemedSplitView;
class Workspace;
class WorkspaceTabBar;

class MainWindowController final : public QObject {
    Q_OBJECT

public:
    MainWindowController(TabHostServices& services, PreferenceStore& preferences,
                         ActiveFilePanel& activeFilePanel, BackgroundReaper& reaper);
    ~MainWindowController() override;

    [[nodiscard]] MainWindow* window() const { return window_; }
    [[nodiscard]] TabHostController& tabs() const { return *tabs_; }
    [[nodiscard]] WorkspaceTabBar* tabBar() const { return tabBar_; }
    [[nodiscard]] ThemedSplitView* outerSplit() const { return outerSplit_; }
    [[nodiscard]] PanelCardView* localCard() const { return localCard_; }
    [[nodiscard]] LocalFilePanelController* localFilePanel() const { return localFilePanel_; }
    [[nodiscard]] PaneHost* paneHost() const;
    [[nodiscard]] ChromeRootView* rootView() const { return rootView_; }

    /// The local tab last active, while it is still here.
    [[nodiscard]] Workspace* lastLocalWorkspace() const;
    /// The first local tab, else a new one (no shell yet) after the active tab.
    Workspace& ensureLocalWorkspace();
    /// A new local tab with its shell, after the active one, and the window to the front; null
    /// when the shell cannot start (the tab active before says so).
    Workspace* createLocalTerminal(const std::optional<std::string>& workingDirectory);
    /// Starts a local tab's login shell when it has none.
    void startLocalTerminal(Workspace& workspace, bool bringToFront);
    /// "显示本地终端": the last active local tab (else the first, else a new one) with its shell.
    void showLocalTerminal();
    /// The window to the front with the active tab's terminal taking the keyboard.
    void bringToFront();
    /// Shown and not minimised.
    [[nodiscard]] bool isOnScreen() const;

    // Panels.
    [[nodiscard]] bool isLocalPanelVisible() const { return isLocalPanelVisible_; }
    [[nodiscard]] bool isFilePanelVisible() const;
    [[nodiscard]] bool isTerminalVisible() const;
    void setLocalPanelVisible(bool visible, bool persist);
    void setFilePanelVisible(bool visible, bool persist);
    void setTerminalVisible(bool visible, bool persist);
    [[nodiscard]] double lastLocalWidth() const { return lastLocalWidth_; }

    void applyTheme();

    /// The strip's new-tab button.
    std::function<void()> onNewTab;
    /// The tabs or the active tab changed.
    std::function<void()> onTabsChanged;

private:
    void build(TabHostServices& services, BackgroundReaper& reaper);
    void wireTabs();
    void refreshPanelButtons();
    void scheduleInitialSplitLayout();
    void applyOuterSplitLimits();

    PreferenceStore& preferences_;
    ActiveFilePanel& activeFilePanel_;
    ThemeProviding* themeProvider_;
    const bool startsShells_;
    QPointer<MainWindow> window_;
    WorkspaceTabBar* tabBar_ = nullptr;
    LocalFilePanelController* localFilePanel_ = nullptr;
    ThemedSplitView* outerSplit_ = nullptr;
    PanelCardView* localCard_ = nullptr;
    ChromeRootView* rootView_ = nullptr;
    std::unique_ptr<TabHostController> tabs_;
    std::optional<Uuid> lastLocalWorkspaceID_;
    bool isLocalPanelVisible_ = true;
    double lastLocalWidth_ = OuterSplitRules::initialLocalWidth;
};

}  // namespace velmora
