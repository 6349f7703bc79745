/*
 * Replaces the combo box's painting with a themed frame, an elided title and a chevron, and leaves
 * the menu and the selection to QComboBox. Hover, enabled and theme changes store at most a flag
 * and ask for a repaint, because paintEvent reads the theme and the state afresh.
 */
#include "VelmoraApp/Connection/ThemedPopUpButton.hpp"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Connection/FormFrame.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FormControlStyle.hpp"

namespace velmora {

ThemedPopUpButton::ThemedPopUpButton(QWidget* parent, ThemeProviding* themeProvider)
    : QComboBox(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &ThemedPopUpButton::applyTheme);
    applyTheme();
}

void ThemedPopUpButton::applyTheme() {
    update();
}

void ThemedPopUpButton::paintEvent(QPaintEvent*) {
    // A destroyed provider leaves the QPointer null, so painting falls back to a catalogue theme.
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const FormControlAppearance look = FormControlStyle::popUpButton(theme, isEnabled(), isHovering_);
    QPainter painter(this);
    FormFrame::paint(painter, rect(), look);

    // The 36 is 10 before the title and 26 kept for the chevron: at width 200 the title ends at
    // 174 and the chevron spans 178 to 186.
    const double titleWidth = std::max(width() - 36.0, 0.0);
    if (titleWidth > 0) {
        // With no item selected currentText() is empty, and just the frame and the chevron show.
        const QString title =
            fontMetrics().elidedText(currentText(), Qt::ElideRight, static_cast<int>(titleWidth));
        painter.setPen(toQColor(look.text));
        painter.setFont(font());
        painter.drawText(QRectF(10, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
    const double right = width();
    const double middle = height() / 2.0;
    QPainterPath chevron;
    chevron.moveTo(right - 22, middle - 1.5);
    chevron.lineTo(right - 18, middle + 2.5);
    chevron.lineTo(right - 14, middle - 1.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(toQColor(look.glyph), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

void ThemedPopUpButton::enterEvent(QEnterEvent* event) {
    QComboBox::enterEvent(event);
    isHovering_ = true;
    applyTheme();
}

void ThemedPopUpButton::leaveEvent(QEvent* event) {
    QComboBox::leaveEvent(event);
    isHovering_ = false;
    applyTheme();
}

void ThemedPopUpButton::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    // Other changes, such as a new font, are left to QComboBox.
    if (event->type() == QEvent::EnabledChange)
        applyTheme();
}

}  // namespace velmora
