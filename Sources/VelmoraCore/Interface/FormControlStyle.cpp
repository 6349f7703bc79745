/*
 * Picks a control's theme colours from its enabled, hover and on flags. Each function fills a
 * fresh appearance and keeps no state, so the same theme and flags give the same look.
 */
#include "VelmoraCore/Interface/FormControlStyle.hpp"

namespace velmora::FormControlStyle {

FormControlAppearance textField(const AppTheme& theme, bool enabled) {
    FormControlAppearance look;
    // A dark theme sinks a disabled field into the canvas; a light one keeps it raised.
    look.background = !enabled && theme.isDark ? theme.canvas : theme.raised;
    look.border = theme.border;
    look.text = enabled ? theme.textPrimary : theme.textTertiary;
    look.glyph = look.text;
    return look;
}

FormControlAppearance popUpButton(const AppTheme& theme, bool enabled, bool hovering) {
    FormControlAppearance look;
    if (enabled)
        look.background = hovering ? theme.hover : theme.raised;
    else
        look.background = theme.isDark ? theme.canvas : theme.raised;
    // Disabling halves the frame's alpha here, whereas a text field keeps its full border.
    look.border = enabled ? theme.border : theme.border.withAlpha(0.5);
    look.text = enabled ? theme.textPrimary : theme.textTertiary;
    look.glyph = enabled ? theme.textSecondary : theme.textTertiary;
    return look;
}

FormControlAppearance checkbox(const AppTheme& theme, bool enabled, bool on) {
    FormControlAppearance look;
    // Only a box both on and enabled loses its frame; one that is on but disabled gets the raised
    // background, with its glyph in the tertiary colour.
    look.boxBordered = !(on && enabled);
    look.background = look.boxBordered ? theme.raised : theme.accent;
    look.border = theme.border;
    look.text = enabled ? theme.textSecondary : theme.textTertiary;
    look.glyph = enabled ? theme.accentForeground : theme.textTertiary;
    return look;
}

}  // namespace velmora::FormControlStyle
