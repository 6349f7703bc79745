/*
 * Draws a themed box behind a QLineEdit and lets the line edit paint its own text, cursor and
 * selection on top. The box colours are read from the theme at each paint, but the text colours
 * sit in the palette that applyTheme() fills, so after a theme change applyTheme() must run or the
 * two can disagree.
 */
#include "VelmoraApp/Connection/ThemedTextField.hpp"

#include <cmath>

#include <QApplication>
#include <QInputMethodEvent>
#include <QPainter>

#include "VelmoraApp/Connection/FormFrame.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

ThemedTextField::ThemedTextField(QWidget* parent, ThemeProviding* themeProvider)
    : QLineEdit(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);
    setContentInsets(insets_);
    applyTheme();
}

// Text margins are whole pixels, so each inset is rounded to the nearest one, halves away from
// zero: 10.5 becomes 11.
void ThemedTextField::setContentInsets(const FormInsets& insets) {
    insets_ = insets;
    // The line edit centres its line between the top and bottom margins by itself.
    setTextMargins(static_cast<int>(std::lround(insets.left)), static_cast<int>(std::lround(insets.top)),
                   static_cast<int>(std::lround(insets.right)), static_cast<int>(std::lround(insets.bottom)));
}

void ThemedTextField::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const FormControlAppearance look = FormControlStyle::textField(theme, isEnabled());
    QPalette colours = palette();
    // The box is painted below; the style must not paint a base of its own over it.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, toQColor(look.text));
        colours.setColor(group, QPalette::PlaceholderText, toQColor(theme.textTertiary));
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Highlight, toQColor(theme.selection));
        colours.setColor(group, QPalette::HighlightedText, toQColor(theme.textPrimary));
    }
    setPalette(colours);
    update();
}

void ThemedTextField::paintEvent(QPaintEvent* event) {
    {
        // The enclosing block ends this painter before QLineEdit opens its own, as a widget can
        // have one active painter at a time.
        const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
        const FormControlAppearance look = FormControlStyle::textField(theme, isEnabled());
        QPainter painter(this);
        FormFrame::paint(painter, rect(), look);
    }
    QLineEdit::paintEvent(event);
}

void ThemedTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // applyTheme() sets the palette, which can send a PaletteChange back here; reacting to
    // EnabledChange alone keeps that from recursing.
    if (event->type() == QEvent::EnabledChange)
        applyTheme();
}

void ThemedTextField::inputMethodEvent(QInputMethodEvent* event) {
    // An empty preedit string means nothing is being composed any more. The flag is set first, so
    // slots called from the base handler already see it.
    isComposing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void ThemedTextField::focusOutEvent(QFocusEvent* event) {
    // Losing focus ends the composing state even if no closing input method event arrives.
    isComposing_ = false;
    QLineEdit::focusOutEvent(event);
}

ThemedSecureTextField::ThemedSecureTextField(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedTextField(parent, themeProvider) {
    setEchoMode(QLineEdit::Password);
    // Replaces the insets that the base constructor applied.
    setContentInsets(FormControlStyle::secureFieldInsets);
}

}  // namespace velmora
