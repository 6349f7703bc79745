/*
 * Draws the tab that follows the pointer and animates its arrival and departure. TabDragGhost
 * holds one shown panel plus a list of panels still settling: show() puts up a panel and fades it
 * in, finish() moves it to the settling list and animates it away, and discard() drops it without
 * animation. Animations are children of their panel, so they end with it, and guarded pointers
 * turn null when a panel deletes itself. The panel paints from the appearance it was built with,
 * scaled by the property that the lift animates.
 */
#include "VelmoraApp/Shell/TabDragGhost.hpp"

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/TabBarLayout.hpp"

namespace velmora {

namespace {

namespace Face = WorkspaceTabRules::Face;

// The curve starts at (0, 0) by definition and must end at (1, 1), so only the two control points
// vary.
QEasingCurve bezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

const QEasingCurve& liftCurve() {
    static const QEasingCurve curve = bezier({0.16, 0.84}, {0.24, 1.0});
    return curve;
}

const QEasingCurve& settleCurve() {
    static const QEasingCurve curve = bezier({0.2, 0.8}, {0.25, 1.0});
    return curve;
}

// Rounds instead of truncating, so a product that lands just below a whole number does not lose a
// millisecond.
int milliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000));
}

}  // namespace

TabDragGhostPanel::TabDragGhostPanel(Appearance appearance)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      appearance_(std::move(appearance)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(appearance_.size);
}

// Changes only the painting: the window keeps its size and the face is drawn smaller or larger
// inside it.
void TabDragGhostPanel::setScale(double scale) {
    scale_ = scale;
    update();
}

void TabDragGhostPanel::paintEvent(QPaintEvent*) {
    const AppTheme& t = appearance_.theme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales about the middle instead of the top left corner. At width 100 and scale 0.9 the left
    // edge is drawn at 50 - 0.9 * 50 = 5 and the right edge at 95.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);

    QColor background =
        appearance_.isActive ? toQColor(t.isDark ? t.accent : t.selection) : toQColor(t.raised);
    background.setAlphaF(TabDragRules::ghostOpacity);
    QPainterPath shape;
    // The half-pixel inset keeps the one-pixel border inside the widget: at width 120 the path
    // runs from 0.5 to 119.5 and its stroke covers 0 to 120.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Face::cornerRadius,
                         Face::cornerRadius);
    painter.fillPath(shape, background);
    painter.setPen(QPen(toQColor(t.border), 1));
    painter.drawPath(shape);

    const int h = height();
    if (!appearance_.icon.isNull())
        painter.drawPixmap(QRect(Face::iconX, (h - Face::iconSize) / 2, Face::iconSize, Face::iconSize),
                           appearance_.icon);
    const int labelX = Face::iconX + Face::iconSize + Face::labelGap;
    // Leaves 8 pixels free on the right. A panel too narrow for a label gets width 0, not a
    // negative one.
    const QRect labelRect(labelX, (h - Face::labelHeight) / 2, std::max(width() - labelX - 8, 0),
                          Face::labelHeight);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(toQColor(appearance_.isActive ? t.textPrimary : t.textSecondary));
    // Taken after the font is set, because the predicate below measures each candidate name with
    // these metrics.
    const QFontMetrics metrics = painter.fontMetrics();
    const QString text = toQString(
        WorkspaceTabRules::shownName(toStdString(appearance_.name), [&](std::string_view candidate) {
            return metrics.horizontalAdvance(toQString(candidate)) <= labelRect.width();
        }));
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// Deletes at once instead of waiting for the animations; panels already gone are null here, and
// deleting null does nothing.
TabDragGhost::~TabDragGhost() {
    delete panel_.data();
    for (const auto& settling : settling_)
        delete settling.data();
}

void TabDragGhost::show(const Appearance& appearance, QPoint topLeft) {
    discard();
    auto* panel = new TabDragGhostPanel(appearance);
    panel->move(topLeft);
    panel->setScale(TabDragRules::ghostLiftScale);
    // Set before the panel is shown, so it does not flash at full opacity ahead of the first
    // animation step.
    panel->setWindowOpacity(0);
    panel_ = panel;
    panel->show();

    // A direct child of the panel, which is where finish() looks for a lift to stop.
    auto* lift = new QParallelAnimationGroup(panel);
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", lift);
    fade->setStartValue(0.0);
    fade->setEndValue(TabDragRules::ghostOpacity);
    auto* grow = new QPropertyAnimation(panel, "scale", lift);
    grow->setStartValue(TabDragRules::ghostLiftScale);
    grow->setEndValue(1.0);
    for (QPropertyAnimation* animation : {fade, grow}) {
        animation->setDuration(milliseconds(TabDragRules::ghostLiftSeconds));
        animation->setEasingCurve(liftCurve());
    }
    lift->start(QAbstractAnimation::DeleteWhenStopped);
}

// Once the panel is handed to the settling list, panel() is null and a new drag can show its own
// ghost without cutting this one short.
void TabDragGhost::finish(const Outcome& outcome) {
    if (!panel_)
        return;
    TabDragGhostPanel* panel = panel_;
    panel_.clear();
    // Drops the entries of panels that have finished and deleted themselves; otherwise the list
    // would grow with each drag.
    std::erase_if(settling_, [](const QPointer<TabDragGhostPanel>& p) { return p.isNull(); });
    settling_.emplace_back(panel);
    // A lift still running would fight the settle over the opacity.
    for (auto* lift : panel->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
        lift->stop();

    const QRect target =
        outcome.kind == TabDragRules::GhostOutcome::detached
            ? [&] {
                  const auto r = TabDragRules::ghostDetachedTarget(
                      {static_cast<double>(outcome.target.x()), static_cast<double>(outcome.target.y())},
                      panel->width(), panel->height());
                  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                               panel->width(), panel->height());
              }()
            : outcome.target;
    auto* settle = new QParallelAnimationGroup(panel);
    auto* move = new QPropertyAnimation(panel, "geometry", settle);
    // No start value is given, so each animation begins at the current value: a lift stopped at
    // opacity 0.4 fades from 0.4.
    move->setEndValue(target);
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", settle);
    fade->setEndValue(0.0);
    for (QPropertyAnimation* animation : {move, fade}) {
        animation->setDuration(milliseconds(TabDragRules::ghostSettleSeconds(outcome.kind)));
        animation->setEasingCurve(settleCurve());
    }
    QObject::connect(settle, &QAbstractAnimation::finished, panel, [panel] {
        panel->hide();
        // Deferred because the group that is emitting this signal is a child of the panel.
        panel->deleteLater();
    });
    settle->start(QAbstractAnimation::DeleteWhenStopped);
}

// Leaves panels that are already settling alone; they finish by themselves.
void TabDragGhost::discard() {
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
    }
    panel_.clear();
}

}  // namespace velmora
