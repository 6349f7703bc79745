/*
 * Draws a two-part stepper and turns left clicks on it into steps. A click picks a direction from
 * its height in the widget and goes through step, which clamps, stores, repaints and then emits
 * valueChanged. setValue takes the same clamp but emits nothing, so an owner can write a value
 * back from its own handler without a loop.
 */
#include "VelmoraApp/Preferences/StepperView.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

StepperView::StepperView(double minimum, double maximum, double increment, QWidget* parent,
                         ThemeProviding* themeProvider)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(maximum),
      increment_(increment),
      value_(minimum),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setCursor(Qt::ArrowCursor);
    if (themeProvider_)
        connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { update(); });
}

// Expects minimum_ <= maximum_, since std::clamp is undefined for a reversed range.
void StepperView::setValue(double value) {
    value_ = std::clamp(value, minimum_, maximum_);
    update();
}

// Any direction that is not positive counts as down, zero included. With a range of 0 to 10 and an
// increment of 4, a step up from 8 lands on 10, and the next one returns early without a signal.
void StepperView::step(int direction) {
    const double next = std::clamp(value_ + (direction > 0 ? increment_ : -increment_), minimum_, maximum_);
    if (next == value_)
        return;
    value_ = next;
    update();
    emit valueChanged(value_);
}

void StepperView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // In a widget 24 high, y = 11 steps up and y = 12 steps down.
    step(event->position().y() < height() / 2.0 ? 1 : -1);
}

void StepperView::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel pen on pixels, so the border stays inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(theme.border), 1));
    painter.setBrush(toQColor(theme.raised));
    painter.drawRoundedRect(box, 4, 4);
    painter.drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.right() - 3, box.center().y()));

    const auto arrow = [&](double centreY, bool up, bool enabled) {
        const double half = 3.5;
        const double cx = box.center().x();
        QPainterPath path;
        path.moveTo(cx - half, centreY + (up ? 2 : -2));
        path.lineTo(cx + half, centreY + (up ? 2 : -2));
        path.lineTo(cx, centreY + (up ? -2 : 2));
        path.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(enabled ? theme.textPrimary : theme.textTertiary));
        painter.drawPath(path);
    };
    // An arrow dims at its end of the range, where step would change nothing.
    arrow(box.top() + box.height() / 4, true, isEnabled() && value_ < maximum_);
    arrow(box.top() + box.height() * 3 / 4, false, isEnabled() && value_ > minimum_);
}

}  // namespace velmora
