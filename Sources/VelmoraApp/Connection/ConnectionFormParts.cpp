/*
 * Paints the form's busy spinner and its header tile by hand, reading the theme on each paint and
 * falling back to ThemeCatalog::deepSignal() when no provider is left.
 */
#include "VelmoraApp/Connection/ConnectionFormParts.hpp"

#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"

namespace velmora {

FormBusySpinner::FormBusySpinner(QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent), themeProvider_(themeProvider) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve ticks of 80 ms make a full turn in 960 ms; 330 + 30 wraps to 0.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    hide();
}

void FormBusySpinner::setAnimating(bool animating) {
    setVisible(animating);
    if (animating && !timer_.isActive())
        timer_.start();
    else if (!animating)
        timer_.stop();
}

void FormBusySpinner::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(theme.textSecondary), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counterclockwise, so the negated start makes the
    // arc turn clockwise: angle_ 30 gives -480. The inset keeps the 2-wide pen inside the widget.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

FormHeaderIcon::FormHeaderIcon(QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent), themeProvider_(themeProvider) {}

void FormHeaderIcon::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(theme.border), 1));
    painter.setBrush(toQColor(theme.raised));
    // The half-pixel inset centres the 1-wide border on whole pixels, which keeps it sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    if (const auto icon = SymbolIcons::icon("network")) {
        constexpr int size = 16;
        const QPixmap pixmap = SymbolIcons::tinted(*icon, size, toQColor(theme.accent), devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - size) / 2, (height() - size) / 2), pixmap);
    }
}

}  // namespace velmora
