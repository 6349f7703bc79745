/*
 * Keeps one value in two stacked line edits, one masked and one plain, and lets a button swap
 * which of them is visible. Typing in the visible field is copied to the hidden one and then
 * announced to the owner, while a value set from code goes into both fields without that signal.
 * Resizing lays both fields over the full row, with the button on top of their right end.
 */
#include "VelmoraApp/Connection/SecureInputRow.hpp"

#include <limits>

#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"

namespace velmora {

namespace {

constexpr int revealSize = 24;

}  // namespace

SecureInputRow::SecureInputRow(const QString& placeholder, QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent),
      secureField_(new ThemedSecureTextField(this, themeProvider)),
      plainField_(new ThemedTextField(this, themeProvider)),
      revealButton_(new ChromeButton(ChromeButton::Variant::icon, QString(), "eye", this, themeProvider)) {
    // The plain field takes the masked field's insets, so the text keeps its place on a toggle.
    plainField_->setContentInsets(FormControlStyle::secureFieldInsets);
    for (ThemedTextField* field : {static_cast<ThemedTextField*>(secureField_), plainField_}) {
        field->setPlaceholderText(placeholder);
        // A line edit keeps 32767 characters and drops the rest of a paste without a word; a secret
        // is taken whole, and one too long to send is refused when the form is checked.
        field->setMaxLength(std::numeric_limits<int>::max());
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
            // The hidden twin follows, so that revealing or hiding never loses a keystroke.
            ThemedTextField* other = visibleField() == secureField_ ? plainField_ : secureField_;
            // A programmatic setText emits textChanged but not textEdited, so the copy does not
            // come back through this handler.
            other->setText(text);
            emit textEdited(text);
        });
    }
    plainField_->hide();
    revealButton_->setToolTip(QStringLiteral("显示明文"));
    connect(revealButton_, &QAbstractButton::clicked, this, &SecureInputRow::toggleReveal);
    revealButton_->raise();
}

QString SecureInputRow::text() const {
    return visibleField()->text();
}

void SecureInputRow::setText(const QString& text) {
    // Equal text is skipped because QLineEdit::setText moves the cursor to the end and clears the
    // undo history.
    if (secureField_->text() != text)
        secureField_->setText(text);
    if (plainField_->text() != text)
        plainField_->setText(text);
}

ThemedTextField* SecureInputRow::visibleField() const {
    return isRevealed_ ? plainField_ : static_cast<ThemedTextField*>(secureField_);
}

void SecureInputRow::toggleReveal() {
    // Read before the flag flips, since visibleField() depends on it.
    const QString text = visibleField()->text();
    isRevealed_ = !isRevealed_;
    secureField_->setVisible(!isRevealed_);
    plainField_->setVisible(isRevealed_);
    setText(text);
    revealButton_->setSymbol(isRevealed_ ? "eye.slash" : "eye");
    revealButton_->setToolTip(isRevealed_ ? QStringLiteral("隐藏明文") : QStringLiteral("显示明文"));
    revealButton_->raise();
    visibleField()->setFocus(Qt::OtherFocusReason);
}

void SecureInputRow::applyTheme() {
    secureField_->applyTheme();
    plainField_->applyTheme();
    revealButton_->applyTheme();
}

void SecureInputRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    secureField_->setGeometry(rect());
    plainField_->setGeometry(rect());
    // In a row 200 wide and 32 high the button lands at x 176, y 4.
    revealButton_->move(width() - revealSize, (height() - revealSize) / 2);
}

}  // namespace velmora
