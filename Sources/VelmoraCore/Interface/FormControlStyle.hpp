#pragma once

// The colours of the themed form controls (text fields, pop-up menus, checkboxes) for each state,
// and the insets of their text. The widgets ask these rules and only draw. Pure; any thread.

#include <optional>

#include "VelmoraCore/Interface/Theme.hpp"

namespace velmora {

struct FormInsets {
    double top = 0;
    double left = 10;
    double bottom = 0;
    double right = 10;
};

struct FormControlAppearance {
    ThemeColor background;
    ThemeColor border;
    /// Text of a field or the title of a menu or checkbox.
    ThemeColor text;
    /// The menu's chevron or the checkbox's check mark.
    ThemeColor glyph;
    /// The checkbox's box is filled with the background and framed with the border only when
    /// this is set; an on, enabled box is a plain accent fill.
    bool boxBordered = true;
    bool operator==(const FormControlAppearance&) const = default;
};

namespace FormControlStyle {

inline constexpr double cornerRadius = 6;
inline constexpr double borderWidth = 1;
inline constexpr FormInsets textFieldInsets{0, 10, 0, 10};
/// Room on the right for the 24-point reveal button over a secret field.
inline constexpr FormInsets secureFieldInsets{0, 10, 0, 34};

[[nodiscard]] FormControlAppearance textField(const AppTheme& theme, bool enabled);
[[nodiscard]] FormControlAppearance popUpButton(const AppTheme& theme, bool enabled, bool hovering);
[[nodiscard]] FormControlAppearance checkbox(const AppTheme& theme, bool enabled, bool on);

}  // namespace FormControlStyle

}  // namespace velmora
