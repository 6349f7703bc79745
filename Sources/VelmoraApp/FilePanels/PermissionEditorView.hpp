#pragma once

// The permission editor: an alert whose accessory shows the mode as octal digits to edit, its rwx
// form and a hint while the user types. "应用" is enabled only for a valid entry. The entry starts
// with the set-id and sticky bits when the file has them, so applying it unchanged keeps them.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>

#include <QPointer>

#include "VelmoraApp/Kit/ThemedView.hpp"

class QLabel;
class QLineEdit;

namespace velmora {

class PermissionEditorView final : public ThemedView {
    Q_OBJECT

public:
    explicit PermissionEditorView(std::uint16_t mode, QWidget* parent = nullptr,
                                  ThemeProviding* themeProvider = nullptr);

    /// Told after every edit whether the entry is a mode.
    std::function<void(bool valid)> onValidityChange;

    [[nodiscard]] QLineEdit* field() const { return field_; }
    [[nodiscard]] QLabel* symbolicLabel() const { return symbolicLabel_; }
    [[nodiscard]] QLabel* hintLabel() const { return hintLabel_; }
    /// The mode the entry reads as; none while it is not one.
    [[nodiscard]] std::optional<std::uint16_t> mode() const;

    void applyTheme() override;

private:
    void refreshPreview();

    QLineEdit* field_;
    QLabel* symbolicLabel_;
    QLabel* hintLabel_;
    QLabel* octalCaption_;
    QLabel* symbolicCaption_;
    bool valid_ = false;
};

/// Asks for a new mode for the entry `name`; completion gets it, or none when cancelled.
void presentPermissionsEditor(const QString& name, bool isDirectory, std::uint16_t currentMode,
                              QWidget* window, std::function<void(std::optional<std::uint16_t>)> completion,
                              ThemeProviding* themeProvider = nullptr);

}  // namespace velmora
