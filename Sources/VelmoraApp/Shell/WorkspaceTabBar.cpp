/*
 * Shows a window's tabs in a horizontally scrolling strip with fixed buttons at the right, and
 * turns clicks and drags into callbacks for the host. `update` matches the tab items to the host's
 * workspaces, and `layoutBar` then derives widths, scroll range, arrows and button places from the
 * current state. Scrolling and dragging only change `scrollOffset_` or `drag_` and call
 * `layoutBar` again, so geometry is decided in one pass. A drag runs through `beginDrag`,
 * `updateDrag` and `endDrag`. The bar never reorders its items itself: it reports the drop, and
 * the host's next `update` brings the new order.
 */
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QTimer>
#include <QWheelEvent>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/TabDragGhost.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/Interface/TabDragRules.hpp"
#include "VelmoraCore/Interface/TabStripLayout.hpp"

namespace velmora {

namespace {

constexpr int stripInset = 10;  // 5 on each side of the tabs
constexpr int buttonGroupGap = 12;
constexpr int panelButtonPitch = 28;
constexpr int scrollButtonWidth = 20;
// Both arrows and the 4 pixels between them, 2 * 20 + 4 = 44. `layoutBar` places the second arrow
// with the same 4, so the two must change together.
constexpr int scrollButtonsWidth = 2 * scrollButtonWidth + 4;

// `text` must be UTF-8, as the literals here are; the chord follows it in full-width brackets.
QString withHint(const char* text, const std::string& chord) {
    return QString::fromUtf8(text) + QStringLiteral("（") + toQString(chord) + QStringLiteral("）");
}

}  // namespace

WorkspaceTabBar::WorkspaceTabBar(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      strip_(new QWidget(this)),
      newButton_(
          new ChromeButton(ChromeButton::Variant::toolbarIcon, QString(), "plus", this, themeProvider)),
      localPanelButton_(new ChromeButton(ChromeButton::Variant::toolbarIcon, QString(), "sidebar.left", this,
                                         themeProvider)),
      remotePanelButton_(new ChromeButton(ChromeButton::Variant::toolbarIcon, QString(), "sidebar.right",
                                          this, themeProvider)),
      scrollBackButton_(new ChromeButton(ChromeButton::Variant::toolbarIcon, QString(), "chevron.left", this,
                                         themeProvider)),
      scrollForwardButton_(new ChromeButton(ChromeButton::Variant::toolbarIcon, QString(), "chevron.right",
                                            this, themeProvider)),
      ghost_(std::make_unique<TabDragGhost>()) {
    // The strip clips the tabs that scroll out of it.
    strip_->setAttribute(Qt::WA_NoSystemBackground);
    newButton_->setToolTip(withHint("新建标签页", AppKeyBindings::hint(AppKeyBindings::newTabCommand)));
    connect(newButton_, &QAbstractButton::clicked, this, [this] {
        if (onNew)
            onNew();
    });
    connect(localPanelButton_, &QAbstractButton::clicked, this, [this] {
        if (onToggleLocalPanel)
            onToggleLocalPanel();
    });
    connect(remotePanelButton_, &QAbstractButton::clicked, this, [this] {
        if (onToggleRemotePanel)
            onToggleRemotePanel();
    });
    scrollBackButton_->setToolTip(QStringLiteral("显示左侧隐藏的标签页"));
    scrollForwardButton_->setToolTip(QStringLiteral("显示右侧隐藏的标签页"));
    // The arrows stay hidden until `layoutBar` finds that the tabs overflow.
    scrollBackButton_->hide();
    scrollForwardButton_->hide();
    // An arrow click counts as one wheel notch: positive moves towards the first tab, negative
    // towards the last.
    connect(scrollBackButton_, &QAbstractButton::clicked, this, [this] { scrollByTab(1); });
    connect(scrollForwardButton_, &QAbstractButton::clicked, this, [this] { scrollByTab(-1); });
    // Comes last because it uses the buttons created above.
    applyTheme();
}

WorkspaceTabBar::~WorkspaceTabBar() = default;

// The flag also feeds the reserved width, so the strip grows or shrinks with the button and the
// bar has to be laid out again.
void WorkspaceTabBar::setShowsNewButton(bool shows) {
    showsNewButton_ = shows;
    newButton_->setVisible(shows);
    layoutBar();
}

void WorkspaceTabBar::setShowsPanelButtons(bool shows) {
    showsPanelButtons_ = shows;
    localPanelButton_->setVisible(shows);
    remotePanelButton_->setVisible(shows);
    layoutBar();
}

// Forwards an item's gestures to the bar. The bar's own callbacks are looked up when a gesture
// happens, not here, so a host may set or replace them after the items exist. The guarded pointer
// turns a call that outlives the bar into nothing.
void WorkspaceTabBar::connectItem(WorkspaceTabItem* item) {
    const QPointer<WorkspaceTabBar> self(this);
    item->onSelect = [self](const Uuid& id) {
        if (self && self->onSelect)
            self->onSelect(id);
    };
    item->onClose = [self](const Uuid& id) {
        if (self && self->onClose)
            self->onClose(id);
    };
    item->onDuplicate = [self](const Uuid& id) {
        if (self && self->onDuplicate)
            self->onDuplicate(id);
    };
    item->onCloseOthers = [self](const Uuid& id) {
        if (self && self->onCloseOthers)
            self->onCloseOthers(id);
    };
    // `beginDrag` uses the item without a null check, so the guard here has to hold before it is
    // called.
    const QPointer<WorkspaceTabItem> weakItem(item);
    item->onDragBegan = [self, weakItem](double pointerX, QPoint globalPoint) {
        if (self && weakItem)
            self->beginDrag(weakItem, pointerX, globalPoint);
    };
    item->onDragMoved = [self](double pointerX, QPoint globalPoint) {
        if (self)
            self->updateDrag(pointerX, globalPoint);
    };
    item->onDragEnded = [self](double pointerX, QPoint globalPoint) {
        if (self)
            self->endDrag(pointerX, globalPoint);
    };
}

// Afterwards `items_` has one item per workspace in the same order, which the refresh below relies
// on. Existing items are reused by id, so a reorder keeps its widgets. With items A, B, C and
// workspaces A, C, D, the items of A and C move to `next`, D gets a new one, and B is left over
// and removed. The workspace pointers must not be null.
void WorkspaceTabBar::update(const std::vector<Workspace*>& workspaces, const std::optional<Uuid>& activeID) {
    activeID_ = activeID;
    std::vector<Uuid> ids;
    ids.reserve(workspaces.size());
    for (const Workspace* workspace : workspaces)
        ids.push_back(workspace->id());
    // A tab that leaves while it is dragged ends the drag silently; its release finds none.
    if (drag_ && std::ranges::find(ids, drag_->workspaceID) == ids.end()) {
        drag_.reset();
        ghost_->discard();
    }
    std::vector<Uuid> current;
    for (const WorkspaceTabItem* item : items_)
        current.push_back(item->workspaceID());
    // With the same ids in the same order the widgets stay as they are, and only their contents
    // are refreshed.
    if (current != ids) {
        std::vector<WorkspaceTabItem*> next;
        for (Workspace* workspace : workspaces) {
            const auto found = std::ranges::find(items_, workspace->id(), &WorkspaceTabItem::workspaceID);
            if (found != items_.end()) {
                next.push_back(*found);
                // Taking reused items out leaves exactly the departed ones in `items_` for the
                // loop after this one.
                items_.erase(found);
                continue;
            }
            auto* item = new WorkspaceTabItem(*workspace, metrics_, strip_, themeProvider());
            connectItem(item);
            // A child added to a parent that is already visible stays hidden until it is shown.
            item->show();
            next.push_back(item);
        }
        // A tab often leaves from inside its own close button's or menu's signal: let it go later.
        for (WorkspaceTabItem* gone : items_) {
            // Deletion waits for the event loop, so the item is hidden now to vanish at once.
            gone->hide();
            gone->deleteLater();
        }
        items_ = std::move(next);
    }
    // Whether a tab can be closed depends on how many local tabs there are, so a change to one tab
    // can alter the others; hence every item is refreshed.
    const auto locals = static_cast<std::size_t>(std::ranges::count_if(
        workspaces, [](const Workspace* workspace) { return workspace->kind() == WorkspaceKind::local; }));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Workspace& workspace = *workspaces[i];
        items_[i]->refresh(
            workspace, workspace.id() == activeID,
            WorkspaceTabRules::isClosable(workspace.kind(), locals, allowsClosingLastLocalTab));
    }
    layoutBar();
}

void WorkspaceTabBar::setPanelVisibility(bool localVisible, bool remoteVisible, bool remoteAvailable) {
    const std::string localHint = AppKeyBindings::hint("toggleLocalPanel");
    const std::string remoteHint = AppKeyBindings::hint("toggleFilePanel");
    localPanelButton_->setActiveState(localVisible);
    localPanelButton_->setToolTip(
        withHint(localVisible ? "隐藏本地文件面板" : "显示本地文件面板", localHint));
    localPanelButton_->applyTheme();
    // A tab without a remote side never shows the button as active, even when the panel is wanted.
    remotePanelButton_->setEnabled(remoteAvailable);
    remotePanelButton_->setActiveState(remoteVisible && remoteAvailable);
    remotePanelButton_->setToolTip(
        remoteAvailable ? withHint(remoteVisible ? "隐藏远端文件面板" : "显示远端文件面板", remoteHint)
                        : QStringLiteral("远端文件面板仅在远程标签可用"));
    remotePanelButton_->applyTheme();
}

// Read from the strip's current geometry, so the strip must be sized before this is called. Never
// negative.
double WorkspaceTabBar::innerWidth() const {
    return std::max(strip_->width() - stripInset, 0);
}

// Computed anew on each call from the items' preferred widths; the result is indexed like
// `items_`.
std::vector<double> WorkspaceTabBar::computedWidths(double available) {
    std::vector<double> preferred;
    preferred.reserve(items_.size());
    for (WorkspaceTabItem* item : items_)
        preferred.push_back(item->preferredWidth());
    return TabBarLayout::computedWidths(preferred, available, metrics_.minWidth);
}

// Sizes the strip first without arrows, and again with their room taken off if the tabs overflow.
// A strip of 400 gives the tabs 390; on overflow it becomes 400 - 44 = 356 and leaves them 346.
// Widths and scroll range must come from the second measure, or the last tab could not be scrolled
// fully into view.
void WorkspaceTabBar::layoutBar() {
    // Before the bar has a real size there is nothing to place; `resizeEvent` calls again.
    if (width() <= 1)
        return;
    const double reserved = TabBarLayout::reservedWidth(showsPanelButtons_, showsNewButton_);
    int stripWidth = std::max(static_cast<int>(width() - reserved), 0);
    strip_->setGeometry(0, 0, stripWidth, height());
    std::vector<double> widths = computedWidths(innerWidth());
    // Tabs that do not fit leave room for the arrows that reach them.
    const bool overflows = TabBarLayout::maxScrollOffset(widths, innerWidth()) > 0;
    if (overflows) {
        stripWidth = std::max(stripWidth - scrollButtonsWidth, 0);
        strip_->setGeometry(0, 0, stripWidth, height());
        widths = computedWidths(innerWidth());
    }
    const double inner = innerWidth();
    maxScrollOffset_ = TabBarLayout::maxScrollOffset(widths, inner);
    // Closing a tab or widening the window can shrink the range below the old offset.
    scrollOffset_ = std::clamp(scrollOffset_, 0.0, maxScrollOffset_);
    std::optional<std::size_t> activeIndex;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->workspaceID() == activeID_)
            activeIndex = i;
    }
    // Scrolls to the active tab once per change of active tab. Without `revealedID_` each layout
    // would pull the strip back and undo the user's own scrolling. If the active id has no item
    // yet, it is not marked, so a later layout still reveals it.
    if (activeIndex && activeID_ != revealedID_) {
        scrollOffset_ =
            TabBarLayout::revealActive(scrollOffset_, widths, activeIndex, inner, maxScrollOffset_);
        revealedID_ = activeID_;
    }
    const int arrowY = (height() - static_cast<int>(TabBarLayout::buttonSize)) / 2;
    scrollBackButton_->setVisible(overflows);
    scrollForwardButton_->setVisible(overflows);
    // The arrows fill the 44 pixels just taken from the strip.
    scrollBackButton_->setGeometry(stripWidth, arrowY, scrollButtonWidth,
                                   static_cast<int>(TabBarLayout::buttonSize));
    scrollForwardButton_->setGeometry(stripWidth + scrollButtonWidth + 4, arrowY, scrollButtonWidth,
                                      static_cast<int>(TabBarLayout::buttonSize));
    // An arrow is disabled once the strip stands at that end.
    scrollBackButton_->setEnabled(scrollOffset_ > 0);
    scrollForwardButton_->setEnabled(scrollOffset_ < maxScrollOffset_);

    // Qt's y grows downwards; the tabs and buttons are centred, so nothing flips.
    const int y = static_cast<int>((height() - TabBarLayout::tabHeight) / 2);
    if (drag_) {
        layoutDragging(widths, y);
    } else {
        double x = TabBarLayout::leadingInset - scrollOffset_;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            // `x` stays fractional and is rounded only for placing, so rounding errors do not add
            // up along the strip.
            items_[i]->setGeometry(static_cast<int>(std::lround(x)), y, static_cast<int>(widths[i]),
                                   static_cast<int>(TabBarLayout::tabHeight));
            x += widths[i] + TabBarLayout::spacing;
        }
    }
    const int size = static_cast<int>(TabBarLayout::buttonSize);
    const int buttonY = (height() - size) / 2;
    // The buttons are placed from the right edge inwards. With button size s, the new-tab button
    // starts at width - 5 - s, the remote panel button at width - 17 - 2s and the local one 28
    // further left. Without the new-tab button, the panel buttons move up to the edge.
    int buttonX = width() - 5;
    if (showsNewButton_) {
        buttonX -= size;
        newButton_->setGeometry(buttonX, buttonY, size, size);
        buttonX -= buttonGroupGap;
    }
    if (showsPanelButtons_) {
        buttonX -= size;
        remotePanelButton_->setGeometry(buttonX, buttonY, size, size);
        localPanelButton_->setGeometry(buttonX - panelButtonPitch, buttonY, size, size);
    }
}

// Tells where a tab dropped at `windowPoint`, in window coordinates, would go; none when the point
// lies outside the bar. The tab `excluding` is left out of the slots, and an empty value or an id
// not held here leaves out nothing. The strip starts at the bar's left edge, so the bar's x serves
// as the strip's x.
std::optional<int> WorkspaceTabBar::insertionIndex(QPoint windowPoint, const std::optional<Uuid>& excluding) {
    const QPoint point = mapFrom(window(), windowPoint);
    if (!rect().contains(point))
        return std::nullopt;
    const std::vector<double> widths = computedWidths(innerWidth());
    std::optional<std::size_t> skip;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->workspaceID() == excluding)
            skip = i;
    }
    const auto placed = TabBarLayout::stripSlots(widths, skip, scrollOffset_);
    return TabStripLayout::insertionIndex(point.x(), placed);
}

std::optional<Uuid> WorkspaceTabBar::draggedID() const {
    if (!drag_)
        return std::nullopt;
    return drag_->workspaceID;
}

WorkspaceTabItem* WorkspaceTabBar::draggedItem() const {
    if (!drag_)
        return nullptr;
    const auto found = std::ranges::find(items_, drag_->workspaceID, &WorkspaceTabItem::workspaceID);
    return found != items_.end() ? *found : nullptr;
}

// Starts a drag unless one is already running. `pointerX` is in the strip's coordinates, like
// `item->x()`: a pointer at 130 on a tab at 100 gives a grab offset of 30, which stays fixed so
// that the tab does not jump under the pointer. Origin and target start equal, so a release
// without movement counts as returned.
void WorkspaceTabBar::beginDrag(WorkspaceTabItem* item, double pointerX, QPoint globalPoint) {
    if (drag_)
        return;
    const auto found = std::ranges::find(items_, item);
    const int index = found != items_.end() ? static_cast<int>(found - items_.begin()) : 0;
    drag_ = DragState{item->workspaceID(), pointerX - item->x(), pointerX, index, index};
    item->setDragPlaceholder(true);
    // The faded tab follows the pointer above its neighbours.
    item->QWidget::raise();
    const QPixmap icon = item->iconView()->pixmap();
    // The ghost keeps the horizontal grab point and is centred vertically on the pointer.
    ghost_->show(
        {.name = item->label()->text(),
         .icon = icon,
         .isActive = item->isActive(),
         .theme = theme(),
         .size = item->size()},
        QPoint(globalPoint.x() - static_cast<int>(drag_->grabOffset), globalPoint.y() - item->height() / 2));
    layoutBar();
}

// Looked up by id each time, since an `update` during the drag may change the tab's position.
std::optional<std::size_t> WorkspaceTabBar::draggedIndex() const {
    if (!drag_)
        return std::nullopt;
    const auto found = std::ranges::find(items_, drag_->workspaceID, &WorkspaceTabItem::workspaceID);
    if (found == items_.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - items_.begin());
}

// The pointer and target must be stored before `layoutBar`, which reads both through
// `layoutDragging` to open the gap.
void WorkspaceTabBar::updateDrag(double pointerX, QPoint globalPoint) {
    if (!drag_)
        return;
    drag_->pointerX = pointerX;
    const std::vector<double> widths = computedWidths(innerWidth());
    drag_->targetIndex =
        TabDragRules::insertionIndex(pointerX, drag_->grabOffset, widths, draggedIndex(), scrollOffset_);
    if (WorkspaceTabItem* item = draggedItem(); item != nullptr && ghost_->panel() != nullptr)
        ghost_->panel()->move(globalPoint.x() - static_cast<int>(drag_->grabOffset),
                              globalPoint.y() - item->height() / 2);
    layoutBar();
}

// Needs a running drag; `layoutBar` calls it only then. The neighbours make room at the target
// while the dragged tab follows the pointer.
void WorkspaceTabBar::layoutDragging(const std::vector<double>& widths, int y) {
    const auto dragged = draggedIndex();
    const std::vector<double> origins =
        TabDragRules::draggingOrigins(widths, dragged, drag_->targetIndex, scrollOffset_, drag_->pointerX,
                                      drag_->grabOffset, strip_->width());
    const int height = static_cast<int>(TabBarLayout::tabHeight);
    for (std::size_t i = 0; i < items_.size() && i < widths.size(); ++i)
        items_[i]->setGeometry(static_cast<int>(std::lround(origins[i])), y, static_cast<int>(widths[i]),
                               height);
}

void WorkspaceTabBar::endDrag(double pointerX, QPoint globalPoint) {
    if (!drag_)
        return;
    // The release point may differ from the last move, so the target is worked out once more.
    updateDrag(pointerX, globalPoint);
    WorkspaceTabItem* item = draggedItem();
    if (item == nullptr) {
        drag_.reset();
        ghost_->discard();
        return;
    }
    // The drag is cleared before the layout, so that the tabs go to their resting places, and
    // before the host's callbacks, so that an `update` they cause finds no drag to discard. The
    // copy keeps the id and indexes for them.
    const DragState ended = *drag_;
    drag_.reset();
    item->setDragPlaceholder(false);
    layoutBar();
    const QWidget* top = window();
    const bool insideWindow = top != nullptr && top->frameGeometry().contains(globalPoint);
    const auto drop = TabDragRules::drop(insideWindow, mapFromGlobal(globalPoint).y(), height());
    if (drop == TabDragRules::Drop::dragOut) {
        ghost_->finish({TabDragRules::GhostOutcome::detached, QRect(globalPoint, QSize())});
        // The host may take the tab away in this call, so neither the item nor the bar is used
        // after it.
        if (onDragOut)
            onDragOut(ended.workspaceID, globalPoint);
        return;
    }
    // Called even when the target equals the origin; only the ghost's outcome tells the two apart.
    if (onReorder)
        onReorder(ended.workspaceID, ended.targetIndex);
    // The ghost settles after the host has placed the tab; nothing when either went away.
    const QPointer<WorkspaceTabBar> self(this);
    const QPointer<WorkspaceTabItem> weakItem(item);
    const bool moved = ended.targetIndex != ended.originIndex;
    QTimer::singleShot(0, this, [self, weakItem, moved] {
        if (!self || !weakItem)
            return;
        // Measured only now, so the ghost lands where the tab stands after the host's reorder.
        const QRect place(weakItem->mapToGlobal(QPoint(0, 0)), weakItem->size());
        self->ghost_->finish(
            {moved ? TabDragRules::GhostOutcome::reordered : TabDragRules::GhostOutcome::returned, place});
    });
}

void WorkspaceTabBar::applyTheme() {
    newButton_->applyTheme();
    for (WorkspaceTabItem* item : items_)
        item->applyTheme();
    // Qualified because the bar's own `update` with its two parameters hides Qt's repaint request.
    QWidget::update();
}

void WorkspaceTabBar::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    layoutBar();
}

// Qt sends a layout request when a child's size needs may have changed. The bar places its
// children by hand, so it has to answer the request itself.
bool WorkspaceTabBar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        layoutBar();
    return ThemedView::event(event);
}

// Touchpads report pixels, which are used as they are; wheels report angles, where 120 units make
// one notch, so 240 becomes 2. When all tabs fit or a drag is running, the event goes to the base
// class and the offset stays put.
void WorkspaceTabBar::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    if (!(maxScrollOffset_ > 0) || drag_) {
        ThemedView::wheelEvent(event);
        return;
    }
    // Accepted even when the strip is already at its end, so the wheel does not go on to scroll a
    // parent.
    event->accept();
    if (const auto next =
            TabBarLayout::wheelScrolled(scrollOffset_, maxScrollOffset_, delta.x(), delta.y(), precise)) {
        scrollOffset_ = *next;
        layoutBar();
    }
}

// Takes the same path as a vertical wheel turn of `notches`, so arrows and wheel share step and
// limits. No result means no move, and the layout is skipped.
void WorkspaceTabBar::scrollByTab(double notches) {
    if (const auto next = TabBarLayout::wheelScrolled(scrollOffset_, maxScrollOffset_, 0, notches, false)) {
        scrollOffset_ = *next;
        layoutBar();
    }
}

}  // namespace velmora
