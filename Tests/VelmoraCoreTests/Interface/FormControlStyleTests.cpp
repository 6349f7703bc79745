/*
 * Checks which theme colours text fields, pop-up menus and checkboxes take in their enabled,
 * hovered and checked states. The first test runs over the whole theme catalogue, since the
 * disabled background depends on whether a theme is dark; the second uses one theme.
 */
#include "VelmoraCore/Interface/FormControlStyle.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(FormControlStyle, DisabledControlsSinkIntoTheCanvasOnlyInDarkThemes) {
    for (const AppTheme* theme : ThemeCatalog::all()) {
        // In a light theme a disabled control keeps the raised background of an enabled one, so
        // there the text and border colours have to show the difference.
        const ThemeColor disabled = theme->isDark ? theme->canvas : theme->raised;
        const auto field = FormControlStyle::textField(*theme, false);
        EXPECT_EQ(field.background, disabled);
        EXPECT_EQ(field.text, theme->textTertiary);
        EXPECT_EQ(FormControlStyle::textField(*theme, true).background, theme->raised);
        EXPECT_EQ(FormControlStyle::textField(*theme, true).text, theme->textPrimary);

        // Hovering a disabled menu changes nothing; its border fades to half.
        const auto menu = FormControlStyle::popUpButton(*theme, false, true);
        EXPECT_EQ(menu.background, disabled);
        EXPECT_EQ(menu.border, theme->border.withAlpha(0.5));
        EXPECT_EQ(menu, FormControlStyle::popUpButton(*theme, false, false));
        EXPECT_EQ(FormControlStyle::popUpButton(*theme, true, true).background, theme->hover);
        EXPECT_EQ(FormControlStyle::popUpButton(*theme, true, false).background, theme->raised);
        EXPECT_EQ(FormControlStyle::popUpButton(*theme, true, false).glyph, theme->textSecondary);
    }
}

TEST(FormControlStyle, AnOnCheckboxIsAnAccentBoxOnlyWhileEnabled) {
    const AppTheme& theme = ThemeCatalog::paperInk();
    const auto on = FormControlStyle::checkbox(theme, true, true);
    EXPECT_FALSE(on.boxBordered);
    EXPECT_EQ(on.background, theme.accent);
    EXPECT_EQ(on.glyph, theme.accentForeground);
    // The flags are enabled, then checked. A disabled box that is checked keeps its border and
    // shows its mark in the tertiary text colour instead of on the accent.
    const auto disabledOn = FormControlStyle::checkbox(theme, false, true);
    EXPECT_TRUE(disabledOn.boxBordered);
    EXPECT_EQ(disabledOn.background, theme.raised);
    EXPECT_EQ(disabledOn.glyph, theme.textTertiary);
    EXPECT_EQ(disabledOn.text, theme.textTertiary);
    EXPECT_EQ(FormControlStyle::checkbox(theme, true, false).text, theme.textSecondary);
}

}  // namespace
