/*
 * Switches the bar between a fixed fraction and a sliding fill, and paints it. The setters and the
 * resize handler lead to placeFill, the one place that starts or stops the animation, which then
 * asks for a repaint. paintEvent takes the fill from fillRect, which works it out from the stored
 * fraction or the animation's current value, so no fill position is stored.
 */
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

ChromeProgressBar::ChromeProgressBar(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
    slide_.setDuration(slideMilliseconds);
    slide_.setLoopCount(-1);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ChromeProgressBar::setProgress(double progress) {
    // NaN is tested first because its comparisons are false, so it could pass through the clamp.
    progress_ = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    if (isIndeterminate_)
        isIndeterminate_ = false;
    placeFill();
}

void ChromeProgressBar::setIndeterminate(bool indeterminate) {
    if (indeterminate == isIndeterminate_)
        return;
    isIndeterminate_ = indeterminate;
    placeFill();
}

void ChromeProgressBar::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    placeFill();
}

void ChromeProgressBar::placeFill() {
    if (isIndeterminate_) {
        // A running slide keeps going through later layouts; it starts only when none runs.
        if (slide_.state() != QAbstractAnimation::Running) {
            const double fillWidth = width() * slideFillFraction;
            // The animated value is the fill's centre, so the slide begins and ends with the fill
            // just out of sight. On a bar 200 pixels wide the fill is 60 wide and its centre runs
            // from -30 to 230.
            slide_.setStartValue(-fillWidth * 0.5);
            slide_.setEndValue(width() + fillWidth * 0.5);
            slide_.start();
        }
    } else {
        slide_.stop();
    }
    update();
}

QRectF ChromeProgressBar::fillRect() const {
    if (isIndeterminate_) {
        const double fillWidth = width() * slideFillFraction;
        const double centre =
            slide_.state() == QAbstractAnimation::Running ? slide_.currentValue().toDouble() : 0.0;
        return {centre - fillWidth * 0.5, 0, fillWidth, static_cast<double>(height())};
    }
    return {0, 0, width() * progress_, static_cast<double>(height())};
}

void ChromeProgressBar::paintEvent(QPaintEvent*) {
    const AppTheme& t = theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The clip keeps a fill that is partly past an end inside the track's rounded shape.
    painter.setClipPath(track);
    painter.fillPath(track, toQColor(t.border.withAlpha(0.6)));
    const QRectF fill = fillRect();
    if (fill.width() > 0) {
        QPainterPath fillShape;
        fillShape.addRoundedRect(fill, cornerRadius, cornerRadius);
        painter.fillPath(fillShape, toQColor(t.accent));
    }
}

}  // namespace velmora
