#pragma once

// The strip of tabs across the top of a window: one WorkspaceTabItem per tab of the window, in
// its order, and at the right end a new-tab button and toggles for the local and the remote file
// panel. It sizes the tabs to fit, scrolls them sideways when they still do not fit (arrows at the
// strip's end show that tabs are hidden and scroll a tab at a time), brings a tab into view when it
// becomes active and turns every action into a callback. It owns no workspace: the window
// calls update() after every change. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPoint>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/TabBarLayout.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class ChromeButton;
class TabDragGhost;
class Workspace;
class WorkspaceTabItem;

class WorkspaceTabBar final : public ThemedView {
    Q_OBJECT

public:
    using Metrics = TabBarLayout::Metrics;

    explicit WorkspaceTabBar(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);
    ~WorkspaceTabBar() override;

    std::function<void(const Uuid&)> onSelect;
    std::function<void(const Uuid&)> onClose;
    std::function<void()> onNew;
    std::function<void(const Uuid&)> onDuplicate;
    std::function<void(const Uuid&, int)> onReorder;
    std::function<void(const Uuid&)> onCloseOthers;
    std::function<void()> onToggleLocalPanel;
    std::function<void()> onToggleRemotePanel;
    std::function<void(const Uuid&, QPoint)> onDragOut;

    [[nodiscard]] bool showsNewButton() const { return showsNewButton_; }
    void setShowsNewButton(bool shows);
    [[nodiscard]] bool showsPanelButtons() const { return showsPanelButtons_; }
    void setShowsPanelButtons(bool shows);
    /// Detached windows let every local tab close.
    bool allowsClosingLastLocalTab = false;

    [[nodiscard]] const Metrics& metrics() const { return metrics_; }
    [[nodiscard]] const std::vector<WorkspaceTabItem*>& items() const { return items_; }
    [[nodiscard]] QWidget* strip() const { return strip_; }
    [[nodiscard]] ChromeButton* newButton() const { return newButton_; }
    [[nodiscard]] ChromeButton* localPanelButton() const { return localPanelButton_; }
    [[nodiscard]] ChromeButton* remotePanelButton() const { return remotePanelButton_; }
    /// Shown while the tabs overflow; each is enabled while tabs are hidden on its side.
    [[nodiscard]] ChromeButton* scrollBackButton() const { return scrollBackButton_; }
    [[nodiscard]] ChromeButton* scrollForwardButton() const { return scrollForwardButton_; }
    [[nodiscard]] double scrollOffset() const { return scrollOffset_; }
    [[nodiscard]] double maxScrollOffset() const { return maxScrollOffset_; }
    /// The tab being dragged, if any.
    [[nodiscard]] std::optional<Uuid> draggedID() const;
    /// The floating copy of the dragged tab.
    [[nodiscard]] TabDragGhost& ghost() const { return *ghost_; }

    using QWidget::update;
    /// The window's tabs in order and the active one.
    void update(const std::vector<Workspace*>& workspaces, const std::optional<Uuid>& activeID);
    void setPanelVisibility(bool localVisible, bool remoteVisible, bool remoteAvailable);
    /// Where a tab dropped at a point of the window would land; none outside the bar.
    [[nodiscard]] std::optional<int> insertionIndex(QPoint windowPoint, const std::optional<Uuid>& excluding);

    void applyTheme() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void layoutBar();
    void scrollByTab(double notches);
    [[nodiscard]] std::vector<double> computedWidths(double available);
    [[nodiscard]] double innerWidth() const;
    void connectItem(WorkspaceTabItem* item);
    void beginDrag(WorkspaceTabItem* item, double pointerX, QPoint globalPoint);
    void updateDrag(double pointerX, QPoint globalPoint);
    void endDrag(double pointerX, QPoint globalPoint);
    [[nodiscard]] std::optional<std::size_t> draggedIndex() const;
    void layoutDragging(const std::vector<double>& widths, int y);
    [[nodiscard]] WorkspaceTabItem* draggedItem() const;

    struct DragState {
        Uuid workspaceID;
        double grabOffset = 0;  // pointer x minus the tab's left edge when the drag began
        double pointerX = 0;    // in strip coordinates
        int targetIndex = 0;    // among the other tabs
        int originIndex = 0;
    };

    Metrics metrics_;
    bool showsNewButton_ = true;
    bool showsPanelButtons_ = true;
    std::vector<WorkspaceTabItem*> items_;  // children of strip_
    QWidget* strip_;
    ChromeButton* newButton_;
    ChromeButton* localPanelButton_;
    ChromeButton* remotePanelButton_;
    ChromeButton* scrollBackButton_;
    ChromeButton* scrollForwardButton_;
    double scrollOffset_ = 0;
    double maxScrollOffset_ = 0;
    std::optional<Uuid> activeID_;
    /// The active tab last brought into view: a later layout leaves the scrolling to the user.
    std::optional<Uuid> revealedID_;
    std::optional<DragState> drag_;
    std::unique_ptr<TabDragGhost> ghost_;
};

}  // namespace velmora
