/*
 * Draws one tab, its close button and its context menu, and turns mouse input into callbacks that
 * carry the workspace's id. State comes in through refresh(), which compares it with what was last
 * shown and, on a difference, updates the label, symbol, close button, colours and layout. Hover
 * changes take a shorter path through updateCloseButton() and applyTheme(). A left press, its
 * moves and its release share pressOrigin_, isDraggingTab_ and suppressClick_, which together
 * decide whether the gesture ends as a select, a duplicate or a drag. The tab never moves or
 * closes itself; whoever sets the callbacks does that.
 */
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {

namespace {

namespace Face = WorkspaceTabRules::Face;

// Taken from the label's width only when the tab is closable. In a closable tab 160 wide the label
// ends at 160 - 18 - 8 = 134 and the button spans 137 to 155, which leaves 3 pixels between them
// and 5 at the edge.
constexpr int closeRoom = 18;
constexpr int trailingGap = 8;
constexpr int closeTrailing = 5;
constexpr double placeholderOpacity = 0.26;
constexpr int placeholderMilliseconds = 140;

// The reference points into the theme passed in, so it is valid only as long as that theme. The
// return after the switch covers a value outside the listed tones, which a C++ enum can hold.
const ThemeColor& toneColor(const AppTheme& theme, WorkspaceTabRules::Tone tone) {
    using Tone = WorkspaceTabRules::Tone;
    switch (tone) {
        case Tone::primary:
            return theme.textPrimary;
        case Tone::secondary:
            return theme.textSecondary;
        case Tone::tertiary:
            return theme.textTertiary;
        case Tone::accent:
            return theme.accent;
        case Tone::warning:
            return theme.warning;
        case Tone::danger:
            return theme.danger;
    }
    return theme.textSecondary;
}

// Sized in pixels because the tab's layout is in fixed pixels too. preferredWidth() measures with
// this same font through the label.
QFont labelFont() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

// A long name is cut where a phrase ends, and an address keeps its host's end.
QLabel* makeLabel(QWidget* parent) {
    auto* label = new MiddleElidedLabel(parent);
    label->setShortening(&WorkspaceTabRules::shownName);
    return label;
}

}  // namespace

// A null provider falls back to the shared theme manager. The click goes through onClick, read at
// click time, so the owner can assign it after construction. Taking no focus keeps the keyboard
// where it was when a tab is closed by mouse.
TabCloseButton::TabCloseButton(QWidget* parent, ThemeProviding* themeProvider)
    : QAbstractButton(parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(buttonSize, buttonSize);
    setAccessibleName(QStringLiteral("关闭标签页"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick)
            onClick();
    });
}

void TabCloseButton::applyTheme() {
    update();
}

void TabCloseButton::paintEvent(QPaintEvent*) {
    // themeProvider_ is a QPointer and turns null when the provider is destroyed, so a late
    // repaint still has a theme to draw with.
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHovering_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, toQColor(theme.raised));
    }
    if (const auto icon = SymbolIcons::icon("xmark")) {
        const QPixmap image = SymbolIcons::tinted(
            *icon, 8, toQColor(isHovering_ ? theme.textPrimary : theme.textTertiary), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - 8) / 2.0, (height() - 8) / 2.0), image);
    }
}

void TabCloseButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovering_ = true;
    applyTheme();
}

void TabCloseButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovering_ = false;
    applyTheme();
}

// The callbacks are still empty here, so every connection goes through raise(), which looks at
// them only when triggered. A remote tab starts closable and a local one does not, until the
// owner's first refresh() says otherwise.
WorkspaceTabItem::WorkspaceTabItem(const Workspace& workspace, TabBarLayout::Metrics metrics, QWidget* parent,
                                   ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      workspaceID_(workspace.id()),
      metrics_(metrics),
      kind_(workspace.kind()),
      iconView_(new QLabel(this)),
      label_(makeLabel(this)),
      closeButton_(new TabCloseButton(this, themeProvider)),
      menu_(new QMenu(this)),
      isClosable_(workspace.kind() == WorkspaceKind::remote) {
    setAttribute(Qt::WA_Hover);
    iconView_->setFixedSize(Face::iconSize, Face::iconSize);
    iconView_->setAlignment(Qt::AlignCenter);
    label_->setFont(labelFont());
    label_->setTextFormat(Qt::PlainText);
    closeButton_->setToolTip(QStringLiteral("关闭标签页（") +
                             toQString(AppKeyBindings::hint(AppKeyBindings::closeTabCommand)) + "）");
    closeButton_->onClick = [self = QPointer<WorkspaceTabItem>(this)] {
        if (self)
            self->raise(self->onClose);
    };
    closeButton_->setVisible(false);

    connect(menu_->addAction(QStringLiteral("复制标签页")), &QAction::triggered, this,
            [this] { raise(onDuplicate); });
    closeAction_ = menu_->addAction(QStringLiteral("关闭标签页"));
    connect(closeAction_, &QAction::triggered, this, [this] { raise(onClose); });
    connect(menu_->addAction(QStringLiteral("关闭其他标签页")), &QAction::triggered, this,
            [this] { raise(onCloseOthers); });

    // lastRendered_ is still empty, so this first call cannot return early and fills in the name,
    // symbol, colours and geometry.
    refresh(workspace, false, isClosable_);
}

// Calling an empty std::function throws, so a callback the owner left unset is skipped here.
void WorkspaceTabItem::raise(const IdCallback& callback) const {
    if (callback)
        callback(workspaceID_);
}

void WorkspaceTabItem::refresh(const Workspace& workspace, bool isActive, bool closable) {
    const std::string symbol(WorkspaceTabRules::symbol(kind_, workspace.phase()));
    isClosable_ = closable;
    closeAction_->setEnabled(closable);
    // Holds everything visible that comes from outside. A new visible input must be added here as
    // well, or a change in it alone would be dropped by the comparison below.
    const Rendered rendered{toStdString(workspace.name), workspace.phase(), isActive, symbol, closable};
    if (lastRendered_ == rendered)
        return;
    isActive_ = isActive;
    phase_ = workspace.phase();
    label_->setText(workspace.name);
    label_->setToolTip(plainToolTip(toQString(WorkspaceTabRules::tooltip(kind_, closable, rendered.name))));
    symbol_ = symbol;
    lastRendered_ = rendered;
    // The three calls read the fields set above: the button's visibility needs isActive_, and
    // applyTheme() looks up the icon by symbol_ and the colours by phase_.
    updateCloseButton();
    applyTheme();
    layoutParts();
}

// Measuring text is repeated only when the text differs from the cached one. The cache is keyed by
// text alone, so code that changes the label's font must also reset measuredTextWidth_.
double WorkspaceTabItem::preferredWidth() {
    const QString text = label_->text();
    if (!measuredTextWidth_ || measuredTextWidth_->first != text)
        measuredTextWidth_ = std::pair{text, QFontMetricsF(label_->font()).horizontalAdvance(text)};
    return WorkspaceTabRules::preferredWidth(measuredTextWidth_->second, metrics_);
}

void WorkspaceTabItem::setDragPlaceholder(bool placeholder) {
    isDragPlaceholder_ = placeholder;
    // The effect is created on first use, so tabs that are never dragged paint without one. The
    // widget owns it once it is set.
    if (opacity_ == nullptr) {
        opacity_ = new QGraphicsOpacityEffect(this);
        opacity_->setOpacity(1.0);
        setGraphicsEffect(opacity_);
    }
    // No start value is set, so the fade begins at the current opacity: a drag dropped when the
    // tab has reached 0.6 fades from 0.6 back to 1 without a jump.
    auto* animation = new QPropertyAnimation(opacity_, "opacity", this);
    animation->setDuration(placeholderMilliseconds);
    animation->setEndValue(placeholder ? placeholderOpacity : 1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WorkspaceTabItem::updateCloseButton() {
    closeButton_->setVisible(WorkspaceTabRules::showsCloseButton(isClosable_, isActive_, isHovering_));
}

void WorkspaceTabItem::applyTheme() {
    const AppTheme& t = theme();
    const auto colors = WorkspaceTabRules::colors(phase_, isActive_);
    setTextColor(label_, toneColor(t, colors.label));
    if (const auto icon = SymbolIcons::icon(symbol_))
        iconView_->setPixmap(SymbolIcons::tinted(*icon, Face::iconSize - 2,
                                                 toQColor(toneColor(t, colors.icon)), devicePixelRatioF()));
    closeButton_->applyTheme();
    update();
}

void WorkspaceTabItem::paintEvent(QPaintEvent*) {
    const AppTheme& t = theme();
    QColor background(Qt::transparent);
    bool border = false;
    if (isActive_) {
        background = t.isDark ? toQColor(t.accent) : toQColor(t.selection);
        // Scales the accent's own alpha instead of replacing it: an opaque accent becomes 0.26,
        // one at 0.5 becomes 0.13.
        if (t.isDark)
            background.setAlphaF(0.26f * background.alphaF());
        border = true;
    } else if (isHovering_) {
        background = toQColor(t.hover);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel border on pixel centres, so it stays sharp and inside
    // the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Face::cornerRadius,
                         Face::cornerRadius);
    if (background.alphaF() >= 0.01)
        painter.fillPath(shape, background);
    if (border) {
        painter.setPen(QPen(toQColor(t.border), 1));
        painter.drawPath(shape);
    }
}

void WorkspaceTabItem::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    layoutParts();
}

// Runs on resize and after a visible refresh, since closability changes the label's width without
// a resize. The clamp to 0 keeps a very narrow tab from giving the label a negative width.
void WorkspaceTabItem::layoutParts() {
    const int h = height();
    const int w = width();
    const int close = isClosable_ ? closeRoom : 0;
    iconView_->setGeometry(Face::iconX, (h - Face::iconSize) / 2, Face::iconSize, Face::iconSize);
    const int labelX = Face::iconX + Face::iconSize + Face::labelGap;
    label_->setGeometry(labelX, (h - Face::labelHeight) / 2, std::max(w - labelX - close - trailingGap, 0),
                        Face::labelHeight);
    closeButton_->setGeometry(w - close - closeTrailing, (h - TabCloseButton::buttonSize) / 2,
                              TabCloseButton::buttonSize, TabCloseButton::buttonSize);
}

void WorkspaceTabItem::enterEvent(QEnterEvent* event) {
    ThemedView::enterEvent(event);
    isHovering_ = true;
    updateCloseButton();
    applyTheme();
}

void WorkspaceTabItem::leaveEvent(QEvent* event) {
    ThemedView::leaveEvent(event);
    isHovering_ = false;
    updateCloseButton();
    applyTheme();
}

// Measured in the parent strip because the tab itself may move during a drag, which would shift an
// x taken relative to the tab.
double WorkspaceTabItem::pointerX(const QMouseEvent* event) const {
    QWidget* strip = parentWidget();
    return strip != nullptr ? mapTo(strip, event->position()).x() : 0;
}

void WorkspaceTabItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        ThemedView::mousePressEvent(event);
        return;
    }
    // Kept in window coordinates, so the distance travelled does not depend on where the tab is
    // now. The left press is not passed on to the base class, whose default would ignore it and
    // let the parent take the gesture.
    pressOrigin_ = event->scenePosition();
    isDraggingTab_ = false;
}

// Qt sends press, release, double click, release, so this event stands in for the second press.
// pressOrigin_ was cleared by the first release and stays empty, so moving before the second
// release starts no drag.
void WorkspaceTabItem::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The first click already selected; the second duplicates and selects nothing more.
    suppressClick_ = true;
    raise(onDuplicate);
}

void WorkspaceTabItem::mouseMoveEvent(QMouseEvent* event) {
    if (!pressOrigin_)
        return;
    // The threshold is tested only until the drag starts; moving back to the origin afterwards
    // does not turn it into a click. The move that crosses it reports onDragBegan and then
    // onDragMoved, so the bar gets a position at once.
    if (!isDraggingTab_) {
        const QPointF delta = event->scenePosition() - *pressOrigin_;
        if (!WorkspaceTabRules::startsDrag(delta.x(), delta.y()))
            return;
        isDraggingTab_ = true;
        if (onDragBegan)
            onDragBegan(pointerX(event), event->globalPosition().toPoint());
    }
    if (onDragMoved)
        onDragMoved(pointerX(event), event->globalPosition().toPoint());
}

void WorkspaceTabItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A gesture ends as a drag or as a select, never both. The fields below are written after the
    // callback returns, so a handler must not delete this tab before then.
    if (!suppressClick_) {
        if (isDraggingTab_) {
            isDraggingTab_ = false;
            if (onDragEnded)
                onDragEnded(pointerX(event), event->globalPosition().toPoint());
        } else if (pressOrigin_) {
            raise(onSelect);
        }
    }
    pressOrigin_.reset();
    suppressClick_ = false;
}

void WorkspaceTabItem::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns at once, unlike exec(), and the chosen action arrives later through its
    // triggered signal. Accepting the event keeps it from reaching the parent.
    menu_->popup(event->globalPos());
    event->accept();
}

}  // namespace velmora
