#pragma once

// The six fixed colour themes: their ids, their palettes and the catalog that holds them.
// Plain data; any thread may read it (the palettes are built once, on first use).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class ThemeID { deepSignal, graphiteEmber, polarBlue, paperInk, duskViolet, morningFog };

/// Every id, in menu order.
inline constexpr std::array<ThemeID, 6> allThemeIDs{ThemeID::deepSignal, ThemeID::graphiteEmber,
                                                    ThemeID::polarBlue,  ThemeID::paperInk,
                                                    ThemeID::duskViolet, ThemeID::morningFog};

[[nodiscard]] std::string_view toString(ThemeID id);
/// The id whose case name is exactly the text (case-sensitive); none for any other text.
[[nodiscard]] std::optional<ThemeID> themeIDFromString(std::string_view text);
/// What a stored preference selects: its id when it names one exactly, else deepSignal.
[[nodiscard]] ThemeID themeIDOrDefault(const std::optional<std::string>& stored);
/// The title under which the theme menu lists the theme.
[[nodiscard]] std::string_view menuTitle(ThemeID id);

/// An sRGB colour from 8-bit components with an alpha in 0...1.
struct ThemeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    double alpha = 1.0;

    /// The same colour with its alpha replaced.
    [[nodiscard]] constexpr ThemeColor withAlpha(double newAlpha) const {
        return {red, green, blue, newAlpha};
    }
    /// "#RRGGBB" (alpha left out).
    [[nodiscard]] std::string hexString() const;
    friend constexpr bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

/// A colour for the terminal view: 16-bit components.
struct TerminalColor {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    friend constexpr bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

/// One theme's palette: 22 interface colours and the 16 ANSI colours of the terminal.
struct AppTheme {
    ThemeID id = ThemeID::deepSignal;
    bool isDark = true;
    ThemeColor canvas;
    ThemeColor window;
    ThemeColor panel;
    ThemeColor raised;
    ThemeColor hover;
    ThemeColor selection;
    ThemeColor border;
    ThemeColor textPrimary;
    ThemeColor textSecondary;
    ThemeColor textTertiary;
    ThemeColor accent;
    ThemeColor accentHover;
    ThemeColor accentPressed;
    ThemeColor accentForeground;
    ThemeColor danger;
    ThemeColor warning;
    ThemeColor success;
    ThemeColor info;
    ThemeColor terminalBackground;
    ThemeColor terminalForeground;
    ThemeColor terminalCaret;
    ThemeColor terminalSelection;
    std::array<ThemeColor, 16> ansi{};  ///< 0-7 normal, 8-15 bright

    /// The ANSI colours as 16-bit components (c becomes c * 257), in ansi order.
    [[nodiscard]] std::vector<TerminalColor> terminalColors() const;
};

/// The six palettes.
namespace ThemeCatalog {

const AppTheme& deepSignal();
const AppTheme& graphiteEmber();
const AppTheme& polarBlue();
const AppTheme& paperInk();
const AppTheme& duskViolet();
const AppTheme& morningFog();

/// The six palettes in ThemeID order.
const std::array<const AppTheme*, 6>& all();
/// The palette with that id (deepSignal if none had it). Shared and immutable: call it again
/// after a theme change rather than keeping colours.
const AppTheme& theme(ThemeID id);

}  // namespace ThemeCatalog

}  // namespace velmora
