/*
 * Decides how a themed button looks and how much room it takes. appearance picks base colours from
 * the variant and the hot and pressed flags, lets the toggle state replace them, then applies
 * focus and the disabled dimming, so the order of these steps settles which state wins. The sizing
 * functions take the variant and title facts but no button state, so hovering or pressing does not
 * change a size. Everything is computed from the arguments, with no state kept.
 */
#include "VelmoraCore/Interface/ChromeButtonStyle.hpp"

#include <cmath>

namespace velmora::ChromeButtonStyle {

namespace {

constexpr ThemeColor clear{0, 0, 0, 0};
// A background fainter than this is not drawn at all.
constexpr double invisibleAlpha = 0.01;
constexpr double disabledBackgroundAlpha = 0.4;
constexpr double disabledForegroundAlpha = 0.35;

// The colours before the toggle, focus and disabled rules are applied; an empty border means the
// variant has none of its own.
struct StateColors {
    ThemeColor background;
    ThemeColor foreground;
    std::optional<ThemeColor> border;
};

StateColors baseColors(const AppTheme& t, ChromeButtonVariant variant, bool hot, bool pressed) {
    switch (variant) {
        case ChromeButtonVariant::primary:
            if (pressed)
                return {t.accentPressed, t.accentForeground, std::nullopt};
            if (hot)
                return {t.accentHover, t.accentForeground, std::nullopt};
            return {t.accent, t.accentForeground, std::nullopt};
        case ChromeButtonVariant::secondary:
            if (pressed)
                return {t.selection, t.textPrimary, t.border};
            if (hot)
                return {t.hover, t.textPrimary, t.border};
            return {t.raised, t.textPrimary, t.border};
        case ChromeButtonVariant::ghost:
        case ChromeButtonVariant::icon:
            // A press without hover, such as when the pointer has slid off the button, keeps the
            // pressed background but returns the foreground to its resting colour.
            if (pressed)
                return {t.selection, hot ? t.textPrimary : t.textSecondary, std::nullopt};
            if (hot)
                return {t.hover, t.textPrimary, std::nullopt};
            return {clear, t.textSecondary, std::nullopt};
        case ChromeButtonVariant::toolbarIcon:
            if (pressed)
                return {t.selection, hot ? t.textPrimary : t.textSecondary, t.border};
            if (hot)
                return {t.hover.withAlpha(0.75), t.textPrimary, t.border};
            return {t.raised.withAlpha(0.7), t.textSecondary, t.border};
        case ChromeButtonVariant::dangerIcon:
            if (pressed)
                return {t.selection, hot ? t.danger : t.textSecondary, std::nullopt};
            if (hot)
                return {t.hover, t.danger, std::nullopt};
            return {clear, t.textSecondary, std::nullopt};
    }
    // Reached only by a value outside the enumeration, which then gets the resting ghost look.
    return {clear, t.textSecondary, std::nullopt};
}

}  // namespace

ChromeButtonAppearance appearance(const AppTheme& theme, ChromeButtonVariant variant,
                                  const ChromeButtonState& state) {
    // Pressed wins over hot, and a disabled button always looks at rest.
    const bool hot = state.hovering && state.enabled;
    const bool pressed = state.pressing && state.enabled;
    StateColors colors = baseColors(theme, variant, hot, pressed);
    // The toggle look replaces all three base colours, so hovering and pressing make no difference
    // while active, and variants without a border gain one.
    if (state.active) {
        colors.background = theme.isDark ? theme.accent.withAlpha(0.26) : theme.selection;
        colors.foreground = theme.accent;
        colors.border = theme.accent.withAlpha(0.6);
    }

    ChromeButtonAppearance result;
    // The test uses the alpha before dimming, so a clear resting background stays undrawn on a
    // disabled button too.
    if (colors.background.alpha >= invisibleAlpha)
        result.background =
            state.enabled ? colors.background : colors.background.withAlpha(disabledBackgroundAlpha);
    // Focus takes the place of any other border, the toggle one included, and is the only source
    // of the glow. A disabled button falls through to its ordinary border even when focused.
    if (state.focused && state.enabled) {
        result.border = theme.accent;
        result.borderWidth = 2;
        result.glow = theme.accent.withAlpha(0.5);
    } else if (colors.border) {
        result.border = state.enabled ? *colors.border : colors.border->withAlpha(disabledForegroundAlpha);
        result.borderWidth = 1;
    }
    result.tint = state.enabled ? colors.foreground : colors.foreground.withAlpha(disabledForegroundAlpha);
    return result;
}

std::optional<double> titledWidth(ChromeButtonVariant variant, double titleTextWidth, bool hasImage,
                                  bool titleIsEmpty) {
    if (variant == ChromeButtonVariant::icon || titleIsEmpty)
        return std::nullopt;
    const bool wide = variant == ChromeButtonVariant::primary || variant == ChromeButtonVariant::secondary;
    // Rounding up keeps a fractional text width from clipping the title. A measured 40.2 becomes
    // 41, so a primary button with an image gets 41 + 17 + 26 = 84 and a ghost button without one
    // 41 + 20 = 61.
    return std::ceil(titleTextWidth) + (hasImage ? imageAllowance : 0) + (wide ? 26 : 20);
}

bool isIconVariant(ChromeButtonVariant variant) {
    return variant == ChromeButtonVariant::icon || variant == ChromeButtonVariant::toolbarIcon ||
           variant == ChromeButtonVariant::dangerIcon;
}

std::optional<double> fixedWidth(ChromeButtonVariant variant) {
    if (isIconVariant(variant))
        return 24.0;
    return std::nullopt;
}

// The default of 24 equals the fixed width of the icon variants, which makes them square; ghost
// shares the height but takes its width from the title.
double fixedHeight(ChromeButtonVariant variant) {
    switch (variant) {
        case ChromeButtonVariant::primary:
        case ChromeButtonVariant::secondary:
            return 30;
        default:
            return 24;
    }
}

}  // namespace velmora::ChromeButtonStyle
