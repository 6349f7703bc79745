#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"

#include <algorithm>
#include <cmath>

#include <QWheelEvent>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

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
    // Dragging tabs to reorder or detach them arrives with the tab drag.
}

void WorkspaceTabBar::update(const std::vector<Workspace*>& workspaces, const std::optional<Uuid>& activeID) {
    activeID_ = activeID;
    std::vector<Uuid> ids;
    ids.reserve(workspaces.size());
    for (const Workspace* workspace : workspaces)
        ids.push_back(workspace->id());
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
    double x = TabBarLayout::leadingInset - scrollOffset_;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        items_[i]->setGeometry(static_cast<int>(std::lround(x)), y, static_cast<int>(widths[i]),
                               static_cast<int>(TabBarLayout::tabHeight));
        x += widths[i] + TabBarLayout::spacing;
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
    if (!(maxScrollOffset_ > 0)) {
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
