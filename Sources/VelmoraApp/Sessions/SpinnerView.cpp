/*
 * Draws a ring of fading spokes whose bright end moves one place per timer tick; starting shows
 * the widget and runs the timer, stopping halts the timer and hides the widget.
 */
#include "VelmoraApp/Sessions/SpinnerView.hpp"

#include <cmath>

#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

constexpr int spokes = 12;
// One spoke every 80 ms: a full turn in about a second.
constexpr int frameMilliseconds = 80;

}  // namespace

SpinnerView::SpinnerView(QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setFixedSize(16, 16);
    hide();
    timer_.setInterval(frameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void SpinnerView::startAnimation() {
    show();
    timer_.start();
}

void SpinnerView::stopAnimation() {
    timer_.stop();
    hide();
}

void SpinnerView::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < spokes; ++i) {
        QColor color = toQColor(theme.textSecondary);
        // Opacity grows with the distance past step_. With step_ 3, spoke 3 gives 0 / 11 and alpha
        // 0.15, while spoke 2 gives (2 - 3 + 12) % 12 = 11 and alpha 1.0. Adding spokes keeps the
        // left side of % from going negative.
        color.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i - step_ + spokes) % spokes) / (spokes - 1.0)));
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double angle = i * 2 * M_PI / spokes;
        painter.drawLine(QPointF(3.5 * std::cos(angle), 3.5 * std::sin(angle)),
                         QPointF(7 * std::cos(angle), 7 * std::sin(angle)));
    }
}

}  // namespace velmora
