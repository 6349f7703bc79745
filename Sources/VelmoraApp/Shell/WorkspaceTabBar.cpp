#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"

#include <algorithm>
#include <cmath>

#include <QWheelEvent>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/Interface/TabStripLayout.hpp"

namespace velmora {

namespace {

constexpr int stripInset = 10;  // 5 on each side of the tabs
constexpr int buttonGroupGap = 12;
constexpr int panelButtonPitch = 28;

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
                                          this, themeProvider)) {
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
    applyTheme();
}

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
    const QPointer<WorkspaceTabItem> weakItem(item);
    item->onDragBegan = [self, weakItem](double pointerX, QPoint) {
        if (self && weakItem)
            self->beginDrag(weakItem, pointerX);
    };
    item->onDragMoved = [self](double pointerX, QPoint) {
        if (self)
            self->updateDrag(pointerX);
    };
    item->onDragEnded = [self](double pointerX, QPoint globalPoint) {
        if (self)
            self->endDrag(pointerX, globalPoint);
    };
}

void WorkspaceTabBar::update(const std::vector<Workspace*>& workspaces, const std::optional<Uuid>& activeID) {
    activeID_ = activeID;
    std::vector<Uuid> ids;
    ids.reserve(workspaces.size());
    for (const Workspace* workspace : workspaces)
        ids.push_back(workspace->id());
    // A tab that leaves while it is dragged ends the drag silently; its release finds none.
    if (drag_ && std::ranges::find(ids, drag_->workspaceID) == ids.end())
        drag_.reset();
    std::vector<Uuid> current;
    for (const WorkspaceTabItem* item : items_)
        current.push_back(item->workspaceID());
    if (current != ids) {
        std::vector<WorkspaceTabItem*> next;
        for (Workspace* workspace : workspaces) {
            const auto found = std::ranges::find(items_, workspace->id(), &WorkspaceTabItem::workspaceID);
            if (found != items_.end()) {
                next.push_back(*found);
                items_.erase(found);
                continue;
            }
            auto* item = new WorkspaceTabItem(*workspace, metrics_, strip_, themeProvider());
            connectItem(item);
            item->show();
            next.push_back(item);
        }
        // A tab often leaves from inside its own close button's or menu's signal: let it go later.
        for (WorkspaceTabItem* gone : items_) {
            gone->hide();
            gone->deleteLater();
        }
        items_ = std::move(next);
    }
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
    const std::string localHint = linuxChord(AppMenuShortcuts::localPanel).text();
    const std::string remoteHint = linuxChord(AppMenuShortcuts::filePanel).text();
    localPanelButton_->setActiveState(localVisible);
    localPanelButton_->setToolTip(
        withHint(localVisible ? "隐藏本地文件面板" : "显示本地文件面板", localHint));
    localPanelButton_->applyTheme();
    remotePanelButton_->setEnabled(remoteAvailable);
    remotePanelButton_->setActiveState(remoteVisible && remoteAvailable);
    remotePanelButton_->setToolTip(
        remoteAvailable ? withHint(remoteVisible ? "隐藏远端文件面板" : "显示远端文件面板", remoteHint)
                        : QStringLiteral("远端文件面板仅在远程标签可用"));
    remotePanelButton_->applyTheme();
}

double WorkspaceTabBar::innerWidth() const {
    return std::max(strip_->width() - stripInset, 0);
}

std::vector<double> WorkspaceTabBar::computedWidths(double available) {
    std::vector<double> preferred;
    preferred.reserve(items_.size());
    for (WorkspaceTabItem* item : items_)
        preferred.push_back(item->preferredWidth());
    return TabBarLayout::computedWidths(preferred, available, metrics_.minWidth);
}

void WorkspaceTabBar::layoutBar() {
    if (width() <= 1)
        return;
    const double reserved = TabBarLayout::reservedWidth(showsPanelButtons_, showsNewButton_);
    strip_->setGeometry(0, 0, std::max(static_cast<int>(width() - reserved), 0), height());
    const double inner = innerWidth();
    const std::vector<double> widths = computedWidths(inner);
    maxScrollOffset_ = TabBarLayout::maxScrollOffset(widths, inner);
    scrollOffset_ = std::clamp(scrollOffset_, 0.0, maxScrollOffset_);
    std::optional<std::size_t> activeIndex;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->workspaceID() == activeID_)
            activeIndex = i;
    }
    scrollOffset_ = TabBarLayout::revealActive(scrollOffset_, widths, activeIndex, inner, maxScrollOffset_);

    // Qt's y grows downwards; the tabs and buttons are centred, so nothing flips.
    const int y = static_cast<int>((height() - TabBarLayout::tabHeight) / 2);
    if (drag_) {
        layoutDragging(widths, y);
    } else {
        double x = TabBarLayout::leadingInset - scrollOffset_;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            items_[i]->setGeometry(static_cast<int>(std::lround(x)), y, static_cast<int>(widths[i]),
                                   static_cast<int>(TabBarLayout::tabHeight));
            x += widths[i] + TabBarLayout::spacing;
        }
    }
    const int size = static_cast<int>(TabBarLayout::buttonSize);
    const int buttonY = (height() - size) / 2;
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

void WorkspaceTabBar::beginDrag(WorkspaceTabItem* item, double pointerX) {
    if (drag_)
        return;
    const auto found = std::ranges::find(items_, item);
    const int index = found != items_.end() ? static_cast<int>(found - items_.begin()) : 0;
    drag_ = DragState{item->workspaceID(), pointerX - item->x(), pointerX, index, index};
    // Without a floating copy the tab itself follows the pointer, drawn above its neighbours.
    item->QWidget::raise();
    layoutBar();
}

int WorkspaceTabBar::dragInsertionIndex(double centerX, const std::vector<double>& widths) const {
    std::optional<std::size_t> skip;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->workspaceID() == drag_->workspaceID)
            skip = i;
    }
    const auto placed = TabBarLayout::stripSlots(widths, skip, scrollOffset_);
    return TabStripLayout::insertionIndex(centerX, placed);
}

void WorkspaceTabBar::updateDrag(double pointerX) {
    if (!drag_)
        return;
    drag_->pointerX = pointerX;
    const std::vector<double> widths = computedWidths(innerWidth());
    double half = metrics_.minWidth / 2;
    for (std::size_t i = 0; i < items_.size() && i < widths.size(); ++i) {
        if (items_[i]->workspaceID() == drag_->workspaceID)
            half = widths[i] / 2;
    }
    drag_->targetIndex = dragInsertionIndex(pointerX - drag_->grabOffset + half, widths);
    layoutBar();
}

void WorkspaceTabBar::layoutDragging(const std::vector<double>& widths, int y) {
    WorkspaceTabItem* dragged = nullptr;
    double draggedWidth = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->workspaceID() == drag_->workspaceID) {
            dragged = items_[i];
            draggedWidth = i < widths.size() ? widths[i] : metrics_.minWidth;
        }
    }
    const int height = static_cast<int>(TabBarLayout::tabHeight);
    double x = TabBarLayout::leadingInset - scrollOffset_;
    int other = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == dragged)
            continue;
        if (dragged != nullptr && other == drag_->targetIndex)
            x += draggedWidth + TabBarLayout::spacing;
        const double width = i < widths.size() ? widths[i] : metrics_.minWidth;
        items_[i]->setGeometry(static_cast<int>(std::lround(x)), y, static_cast<int>(width), height);
        x += width + TabBarLayout::spacing;
        ++other;
    }
    if (dragged == nullptr)
        return;
    // The dragged tab follows the pointer but stays inside the strip; scrolling does not shift it.
    const double inset = TabBarLayout::leadingInset;
    const double left = std::min(std::max(strip_->width() - inset - draggedWidth, inset),
                                 std::max(drag_->pointerX - drag_->grabOffset, inset));
    dragged->setGeometry(static_cast<int>(std::lround(left)), y, static_cast<int>(draggedWidth), height);
}

void WorkspaceTabBar::endDrag(double pointerX, QPoint globalPoint) {
    if (!drag_)
        return;
    updateDrag(pointerX);
    if (draggedItem() == nullptr) {
        drag_.reset();
        return;
    }
    const DragState ended = *drag_;
    drag_.reset();
    layoutBar();
    // A release inside the window and at most 4 pixels below the bar reorders; anything else
    // leaves the bar.
    const QWidget* top = window();
    const QPoint inBar = mapFromGlobal(globalPoint);
    const bool insideWindow = top != nullptr && top->frameGeometry().contains(globalPoint);
    if (insideWindow && inBar.y() <= height() + static_cast<int>(WorkspaceTabRules::dragThreshold)) {
        if (onReorder)
            onReorder(ended.workspaceID, ended.targetIndex);
    } else if (onDragOut) {
        onDragOut(ended.workspaceID, globalPoint);
    }
}

void WorkspaceTabBar::applyTheme() {
    newButton_->applyTheme();
    for (WorkspaceTabItem* item : items_)
        item->applyTheme();
    QWidget::update();
}

void WorkspaceTabBar::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    layoutBar();
}

bool WorkspaceTabBar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        layoutBar();
    return ThemedView::event(event);
}

void WorkspaceTabBar::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    if (!(maxScrollOffset_ > 0) || drag_) {
        ThemedView::wheelEvent(event);
        return;
    }
    event->accept();
    if (const auto next =
            TabBarLayout::wheelScrolled(scrollOffset_, maxScrollOffset_, delta.x(), delta.y(), precise)) {
        scrollOffset_ = *next;
        layoutBar();
    }
}

}  // namespace velmora
