/*
 * Paints a checkbox and its title by hand in place of the style's drawing. Colours are looked up
 * at each paint from the theme and the enabled and checked state, so a theme change needs nothing
 * but a repaint. The size hint and the paint code rely on the same layout numbers.
 */
#include "VelmoraApp/Connection/ThemedCheckbox.hpp"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FormControlStyle.hpp"

namespace velmora {

namespace {

constexpr double boxSize = 16;
constexpr double boxRadius = 4;
constexpr double titleGap = 8;

}  // namespace

ThemedCheckbox::ThemedCheckbox(const QString& title, QWidget* parent, ThemeProviding* themeProvider)
    : QCheckBox(title, parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    setFont(font);
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, qOverload<>(&QWidget::update));
}

// A title 60 wide gives 16 + 8 + 60 = 84; with less width than that the title is elided.
QSize ThemedCheckbox::sizeHint() const {
    const int titleWidth = fontMetrics().horizontalAdvance(text());
    return {static_cast<int>(boxSize + titleGap) + titleWidth, 20};
}

bool ThemedCheckbox::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void ThemedCheckbox::paintEvent(QPaintEvent*) {
    // The QPointer turns null when the provider is destroyed, and a catalogue theme then stands
    // in.
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const bool on = isChecked();
    const FormControlAppearance look = FormControlStyle::checkbox(theme, isEnabled(), on);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, height() / 2.0 - boxSize / 2, boxSize, boxSize);
    if (look.boxBordered) {
        painter.setPen(QPen(toQColor(look.border), FormControlStyle::borderWidth));
        painter.setBrush(toQColor(look.background));
        // A pen straddles its outline, so the half-pixel inset keeps a one-pixel border within the
        // box.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), boxRadius - 0.5, boxRadius - 0.5);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(look.background));
        painter.drawRoundedRect(box, boxRadius, boxRadius);
    }
    if (on) {
        QPainterPath check;
        // At height 20 the box spans y 2 to 18, and the mark runs (3.5, 10), (6.5, 14), (12.5, 6).
        check.moveTo(box.left() + 3.5, box.center().y());
        check.lineTo(box.left() + 6.5, box.bottom() - 4);
        check.lineTo(box.right() - 3.5, box.top() + 4);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(toQColor(look.glyph), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(check);
    }
    const double titleX = box.right() + titleGap;
    // The 24 is boxSize plus titleGap and must change with them; at width 24 or less no title is
    // drawn.
    const double titleWidth = std::max(width() - 24.0, 0.0);
    if (titleWidth > 0) {
        painter.setPen(toQColor(look.text));
        painter.setFont(font());
        const QString title = fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(titleWidth));
        painter.drawText(QRectF(titleX, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
}

}  // namespace velmora
