#pragma once

// The colours, borders and sizes of the themed push button for each variant and state. The
// widget asks these rules and only draws; keeping them here lets tests cover every state.

#include <optional>

#include "VelmoraCore/Interface/Theme.hpp"

namespace velmora {

enum class ChromeButtonVariant { primary, secondary, ghost, icon, toolbarIcon, dangerIcon };

/// What the button knows about itself when it re-colours.
struct ChromeButtonState {
    bool enabled = true;
    bool hovering = false;
    bool pressing = false;
    bool focused = false;
    bool active = false;  ///< toggle state set by the owner
};

/// The result of the rules: none means "not drawn".
struct ChromeButtonAppearance {
    std::optional<ThemeColor> background;
    ThemeColor tint;  ///< text and icon colour
    std::optional<ThemeColor> border;
    double borderWidth = 0;
    std::optional<ThemeColor> glow;  ///< keyboard-focus glow, drawn with glowRadius
};

namespace ChromeButtonStyle {

inline constexpr double cornerRadius = 6;
inline constexpr double glowRadius = 3;
inline constexpr double titlePointSize = 12;
inline constexpr double iconPointSize = 12;
/// Room an image takes beside a title.
inline constexpr double imageAllowance = 17;

[[nodiscard]] ChromeButtonAppearance appearance(const AppTheme& theme, ChromeButtonVariant variant,
                                                const ChromeButtonState& state);

/// The width of a titled button, or none when the variant or an empty title sets no width.
[[nodiscard]] std::optional<double> titledWidth(ChromeButtonVariant variant, double titleTextWidth,
                                                bool hasImage, bool titleIsEmpty = false);

/// Fixed width (icon variants) and height of a variant; none where the title decides.
[[nodiscard]] std::optional<double> fixedWidth(ChromeButtonVariant variant);
[[nodiscard]] double fixedHeight(ChromeButtonVariant variant);

/// Icon-only variants carry no text of their own.
[[nodiscard]] bool isIconVariant(ChromeButtonVariant variant);

}  // namespace ChromeButtonStyle

}  // namespace velmora
