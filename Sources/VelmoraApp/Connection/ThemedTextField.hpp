#pragma once

// The text fields of the connection form, drawn from the application's theme rather than the
// style: a rounded, bordered box in the raised colour (the canvas when disabled in a dark theme)
// with the text kept inside its insets and centred vertically. ThemedSecureTextField hides what
// is typed and leaves room on the right for a reveal button. They re-colour when enabled or
// disabled; on a theme change their owner calls applyTheme(). GUI thread only.

#include <QLineEdit>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/FormControlStyle.hpp"

namespace velmora {

class ThemedTextField : public QLineEdit {
    Q_OBJECT

public:
    /// themeProvider nullptr means ThemeManager::shared().
    explicit ThemedTextField(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] const FormInsets& contentInsets() const { return insets_; }
    void setContentInsets(const FormInsets& insets);

    /// Whether an input method is composing text in the field right now.
    [[nodiscard]] bool isComposing() const { return isComposing_; }

    void applyTheme();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<ThemeProviding> themeProvider_;
    FormInsets insets_ = FormControlStyle::textFieldInsets;
    bool isComposing_ = false;
};

class ThemedSecureTextField final : public ThemedTextField {
    Q_OBJECT

public:
    explicit ThemedSecureTextField(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);
};

}  // namespace velmora
