#pragma once

// The preferences window "设置": the terminal font family (installed fixed-pitch families, or the
// system's monospaced font) and size, a live preview, and a status line for a failed save. Every
// change is normalised, saved through the terminal preference store and handed to onChange. The
// controller keeps its window for the life of the program; closing only hides it. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QFrame;

namespace velmora {

class ChromeButton;
class StepperView;

/// Turns Ctrl+W (with no other modifier), the close button and Escape into one close request, and
/// Return into onReturn.
class PreferencesSheetWindow final : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

    std::function<void()> onCloseRequest;
    std::function<void()> onReturn;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class PreferencesWindowController final : public QObject {
    Q_OBJECT

public:
    /// Without a status message; a message adds a row of its height above the buttons.
    static constexpr QSize contentSize{440, 276};

    /// Builds the window and shows (and saves) the given preferences, normalised; shows nothing.
    /// themeProvider nullptr means ThemeManager::shared().
    PreferencesWindowController(TerminalPreferenceStore store,
                                const TerminalAppearancePreferences& preferences,
                                ThemeProviding* themeProvider = nullptr, QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    /// Called with the new preferences after every change the user makes.
    std::function<void(const TerminalAppearancePreferences&)> onChange;

    /// As a sheet on a visible parent that shows no sheet yet; raised again when it already is
    /// that sheet; nothing while the parent shows another sheet; else a centred window of its own.
    void present(QWidget* parent);
    /// Ends the sheet or hides the window, without applying a typed size.
    void close();

    [[nodiscard]] const TerminalAppearancePreferences& preferences() const { return preferences_; }
    [[nodiscard]] const std::vector<std::string>& installedFamilies() const { return installedFamilies_; }

    // Actions, as the controls trigger them.
    void familyChanged(int index);
    void stepperChanged();
    void sizeFieldChanged();
    void resetDefaults();
    /// Applies a typed size that differs from the current one, then closes.
    void finish();

    // The window and its controls (for the delegate and tests).
    [[nodiscard]] PreferencesSheetWindow* window() const { return window_; }
    [[nodiscard]] QComboBox* familyPopUp() const { return familyPopUp_; }
    [[nodiscard]] QLineEdit* sizeField() const { return sizeField_; }
    [[nodiscard]] StepperView* sizeStepper() const { return sizeStepper_; }
    [[nodiscard]] QLabel* previewField() const { return previewField_; }
    [[nodiscard]] QLabel* statusLabel() const { return statusLabel_; }
    [[nodiscard]] ChromeButton* resetButton() const { return resetButton_; }
    [[nodiscard]] ChromeButton* doneButton() const { return doneButton_; }

    void applyTheme();

private:
    void buildWindow();
    /// Places the controls; a status message takes a row of its own and the window grows by it.
    void layoutFrames();
    void apply(const TerminalAppearancePreferences& preferences, bool notify);
    void syncFamilySelection();
    void setStatus(const QString& text);
    [[nodiscard]] std::optional<std::string> currentFamily() const { return preferences_.fontFamily; }

    TerminalPreferenceStore store_;
    TerminalAppearancePreferences preferences_;
    QPointer<ThemeProviding> themeProvider_;
    std::vector<std::string> installedFamilies_;

    QPointer<PreferencesSheetWindow> window_;
    QComboBox* familyPopUp_ = nullptr;
    QLineEdit* sizeField_ = nullptr;
    StepperView* sizeStepper_ = nullptr;
    QLabel* previewField_ = nullptr;
    QFrame* previewCard_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* fontCaption_ = nullptr;
    QLabel* sizeCaption_ = nullptr;
    QLabel* sizeHint_ = nullptr;
    ChromeButton* resetButton_ = nullptr;
    ChromeButton* doneButton_ = nullptr;
    /// The status message as said; the label shows it with break opportunities in its path.
    QString statusText_;
    // Set while the window goes away: the field's end of editing then applies nothing.
    bool isClosing_ = false;
};

}  // namespace velmora
