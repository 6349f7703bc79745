#pragma once

// A secret entry with a reveal button at its right end: a hidden-text field and a plain twin of
// which one shows at a time. Both always hold the same text; the row's value is the visible
// field's. GUI thread only.

#include <QWidget>

namespace velmora {

class ChromeButton;
class ThemedSecureTextField;
class ThemedTextField;
class ThemeProviding;

class SecureInputRow final : public QWidget {
    Q_OBJECT

public:
    explicit SecureInputRow(const QString& placeholder, QWidget* parent = nullptr,
                            ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] QString text() const;
    /// Sets both fields.
    void setText(const QString& text);
    [[nodiscard]] bool isRevealed() const { return isRevealed_; }
    /// The field that shows now.
    [[nodiscard]] ThemedTextField* visibleField() const;
    [[nodiscard]] ThemedSecureTextField* secureField() const { return secureField_; }
    [[nodiscard]] ThemedTextField* plainField() const { return plainField_; }
    [[nodiscard]] ChromeButton* revealButton() const { return revealButton_; }

    void toggleReveal();
    void applyTheme();

signals:
    /// The user changed the text.
    void textEdited(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ThemedSecureTextField* secureField_;
    ThemedTextField* plainField_;
    ChromeButton* revealButton_;
    bool isRevealed_ = false;
};

}  // namespace velmora
