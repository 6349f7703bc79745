#pragma once

// The alerts of the file panels and other windows. AlertDialog is a small alert built in code:
// a message, an informative text, an optional accessory widget and buttons, the first of which
// confirms (response 1000, the next 1001, ...). One button is the default: drawn as the primary
// one, it has the keyboard and answers Return; the first unless a question about something that
// cannot be undone makes "取消" the default. runAlert shows it as a sheet (window-modal) on a
// visible window that has no sheet yet, else application-modal, and reports the response once.
// Texts are plain text, never rich text. GUI thread only.

#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velmora {

class ChromeButton;
class ThemeProviding;

class AlertDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int firstButtonResponse = 1000;

    /// themeProvider colours the buttons (nullptr: the shared manager); `defaultButton` is the index
    /// of the default button in `buttonTitles`.
    AlertDialog(const QString& message, const QString& informative, const QStringList& buttonTitles,
                QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr, int defaultButton = 0);

    /// A widget shown between the texts and the buttons (a text field, for instance).
    void setAccessoryView(QWidget* accessory);
    [[nodiscard]] QWidget* accessoryView() const { return accessory_; }
    /// The widget that has the keyboard focus when the alert appears.
    void setInitialFirstResponder(QWidget* widget) { initialFocus_ = widget; }

    [[nodiscard]] QString messageText() const;
    [[nodiscard]] QString informativeText() const;
    /// Buttons in the order given (the first confirms).
    [[nodiscard]] const std::vector<ChromeButton*>& buttons() const { return buttons_; }
    [[nodiscard]] int defaultButton() const { return defaultButton_; }

    /// For a question that passes typed keys on: as it is answered, the alert gives the keyboard
    /// back to the window that had it when the alert showed, and hides instead of closing, so that
    /// keys already on their way to it still reach its key filters; it goes a moment later.
    void setHandsKeyboardBack(bool hands) { handsKeyboardBack_ = hands; }

    /// Closing without a button (Escape, the window's close box) answers as "取消" when the
    /// alert has that button, else as the last button.
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* message_;
    QLabel* informative_;
    QVBoxLayout* column_;
    QWidget* accessory_ = nullptr;
    QWidget* initialFocus_ = nullptr;
    std::vector<ChromeButton*> buttons_;
    int defaultButton_;
    bool handsKeyboardBack_ = false;
    bool answered_ = false;
    QPointer<QWidget> keyboardOwner_;
};

/// True when the window shows a sheet (a visible window-modal dialog) right now.
[[nodiscard]] bool hasAttachedSheet(const QWidget* window);

/// Shows the alert (which deletes itself when closed) and calls completion once with the response.
void runAlert(AlertDialog* alert, QWidget* window, std::function<void(int response)> completion);

/// Asks for a new or changed file name; completion gets the text as typed (validation is the
/// caller's) when confirmed, else none.
void presentNameInput(const QString& message, const std::optional<QString>& defaultValue,
                      const QString& confirmTitle, QWidget* window,
                      std::function<void(std::optional<QString>)> completion);

/// Asks for free text (a folder to go to) with a placeholder; the whole default text starts
/// selected. It is a sheet on any visible window, even one that already shows a sheet.
void presentTextInput(const QString& message, const QString& informative, const QString& defaultValue,
                      const QString& confirmTitle, const std::optional<QString>& placeholder, QWidget* window,
                      std::function<void(std::optional<QString>)> completion);

}  // namespace velmora
