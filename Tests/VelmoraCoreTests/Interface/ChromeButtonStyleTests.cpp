/*
 * Checks the colours, borders and sizes that ChromeButtonStyle works out for each button variant.
 * The appearance tests pass a theme, a variant and a state to ChromeButtonStyle::appearance and
 * compare the result with colours taken from the same theme, so they follow a changed palette. The
 * state combines mouse, enabled, focused and active flags, and the tests fix which flag wins when
 * several are set. Size checks need no theme, and an empty result there means that the variant has
 * no such fixed or computed width.
 */
#include "VelmoraCore/Interface/ChromeButtonStyle.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using V = ChromeButtonVariant;

namespace {

ChromeButtonState state(bool hovering, bool pressing, bool enabled = true) {
    // Members not named here keep the defaults declared in ChromeButtonState, so focus and active
    // tests set those flags separately.
    return {.enabled = enabled, .hovering = hovering, .pressing = pressing};
}

}  // namespace

TEST(ChromeButtonStyle, ColoursByVariantAndState) {
    const AppTheme& t = ThemeCatalog::deepSignal();
    struct Row {
        V variant;
        ChromeButtonState state;
        std::optional<ThemeColor> background;
        ThemeColor tint;
        std::optional<ThemeColor> border;
    };
    // Pressing wins over hovering for the background, but where the tint changes it follows
    // hovering alone. A ghost button pressed without hover therefore gets the selection background
    // with the secondary text colour, and a danger icon turns to the danger colour only under the
    // mouse.
    const std::vector<Row> rows{
        {V::primary, state(false, false), t.accent, t.accentForeground, std::nullopt},
        {V::primary, state(true, false), t.accentHover, t.accentForeground, std::nullopt},
        {V::primary, state(true, true), t.accentPressed, t.accentForeground, std::nullopt},
        {V::secondary, state(false, false), t.raised, t.textPrimary, t.border},
        {V::secondary, state(true, false), t.hover, t.textPrimary, t.border},
        {V::secondary, state(false, true), t.selection, t.textPrimary, t.border},
        {V::ghost, state(false, false), std::nullopt, t.textSecondary, std::nullopt},
        {V::icon, state(false, false), std::nullopt, t.textSecondary, std::nullopt},
        {V::ghost, state(true, false), t.hover, t.textPrimary, std::nullopt},
        {V::icon, state(true, true), t.selection, t.textPrimary, std::nullopt},
        {V::ghost, state(false, true), t.selection, t.textSecondary, std::nullopt},
        {V::toolbarIcon, state(false, false), t.raised.withAlpha(0.7), t.textSecondary, t.border},
        {V::toolbarIcon, state(true, false), t.hover.withAlpha(0.75), t.textPrimary, t.border},
        {V::toolbarIcon, state(false, true), t.selection, t.textSecondary, t.border},
        {V::dangerIcon, state(false, false), std::nullopt, t.textSecondary, std::nullopt},
        {V::dangerIcon, state(true, false), t.hover, t.danger, std::nullopt},
        {V::dangerIcon, state(true, true), t.selection, t.danger, std::nullopt},
        {V::dangerIcon, state(false, true), t.selection, t.textSecondary, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const ChromeButtonAppearance look = ChromeButtonStyle::appearance(t, row.variant, row.state);
        EXPECT_EQ(look.background, row.background) << "row " << i;
        EXPECT_EQ(look.tint, row.tint) << "row " << i;
        EXPECT_EQ(look.border, row.border) << "row " << i;
        // Outside focus, the width follows from the border: 1 when there is one and 0 when there
        // is none.
        EXPECT_EQ(look.borderWidth, row.border ? 1 : 0) << "row " << i;
        EXPECT_FALSE(look.glow) << "row " << i;
    }
}

TEST(ChromeButtonStyle, DisabledButtonsFadeAndIgnoreTheMouse) {
    const AppTheme& t = ThemeCatalog::polarBlue();
    // One state is at rest, the other hovered and pressed. Both must give the same faded colours,
    // so being disabled is decided before the mouse flags count.
    for (const ChromeButtonState s : {state(false, false, false), state(true, true, false)}) {
        const ChromeButtonAppearance primary = ChromeButtonStyle::appearance(t, V::primary, s);
        EXPECT_EQ(primary.background, t.accent.withAlpha(0.4));
        EXPECT_EQ(primary.tint, t.accentForeground.withAlpha(0.35));
        EXPECT_FALSE(primary.border);
        const ChromeButtonAppearance secondary = ChromeButtonStyle::appearance(t, V::secondary, s);
        // Parts fade by different amounts: backgrounds to 0.4, tint and border to 0.35. The border
        // keeps its width of 1.
        EXPECT_EQ(secondary.border, t.border.withAlpha(0.35));
        EXPECT_EQ(secondary.borderWidth, 1);
        // A faded toolbar background replaces its own alpha of 0.7.
        EXPECT_EQ(ChromeButtonStyle::appearance(t, V::toolbarIcon, s).background, t.raised.withAlpha(0.4));
    }
    // A disabled button shows no focus glow even when its focused flag is set.
    ChromeButtonState focused = state(false, false, false);
    focused.focused = true;
    EXPECT_FALSE(ChromeButtonStyle::appearance(t, V::secondary, focused).glow);
}

TEST(ChromeButtonStyle, FocusAndActiveStates) {
    const AppTheme& dark = ThemeCatalog::graphiteEmber();
    ChromeButtonState focused;
    focused.focused = true;
    const ChromeButtonAppearance ring = ChromeButtonStyle::appearance(dark, V::secondary, focused);
    // The focus ring takes the place of the variant's own border, which for a secondary button is
    // otherwise the theme's border colour at width 1.
    EXPECT_EQ(ring.border, dark.accent);
    EXPECT_EQ(ring.borderWidth, 2);
    EXPECT_EQ(ring.glow, dark.accent.withAlpha(0.5));
    // A ghost button has no border at rest, yet focus still draws the ring at full width.
    const ChromeButtonAppearance ghostRing = ChromeButtonStyle::appearance(dark, V::ghost, focused);
    EXPECT_EQ(ghostRing.borderWidth, 2);

    ChromeButtonState active;
    active.active = true;
    const ChromeButtonAppearance darkActive = ChromeButtonStyle::appearance(dark, V::toolbarIcon, active);
    EXPECT_EQ(darkActive.background, dark.accent.withAlpha(0.26));
    EXPECT_EQ(darkActive.tint, dark.accent);
    EXPECT_EQ(darkActive.border, dark.accent.withAlpha(0.6));
    const AppTheme& light = ThemeCatalog::paperInk();
    const ChromeButtonAppearance lightActive = ChromeButtonStyle::appearance(light, V::ghost, active);
    // Here the active fill is the theme's plain selection colour, not a translucent accent as
    // above. The accent border at 0.6 is the same in both cases, and the ghost button gains it
    // although it has none at rest.
    EXPECT_EQ(lightActive.background, light.selection);
    EXPECT_EQ(lightActive.border, light.accent.withAlpha(0.6));
    EXPECT_EQ(lightActive.borderWidth, 1);
}

TEST(ChromeButtonStyle, SizesByVariant) {
    // The text width is rounded up first: 40.2 becomes 41, then 26 is added for the variant and 17
    // for the third argument, giving 84. Ghost adds 20 in place of 26, so the same text gives 61,
    // or 78 with the 17.
    EXPECT_EQ(ChromeButtonStyle::titledWidth(V::primary, 40.2, true), 84);
    EXPECT_EQ(ChromeButtonStyle::titledWidth(V::secondary, 40.0, false), 66);
    EXPECT_EQ(ChromeButtonStyle::titledWidth(V::ghost, 40.2, false), 61);
    EXPECT_EQ(ChromeButtonStyle::titledWidth(V::ghost, 40.2, true), 78);
    // Icon variants have no title-based width; they take the fixed 24 by 24 checked below.
    EXPECT_FALSE(ChromeButtonStyle::titledWidth(V::icon, 40.2, true));
    EXPECT_FALSE(ChromeButtonStyle::titledWidth(V::primary, 0, false, true));
    for (const V variant : {V::icon, V::toolbarIcon, V::dangerIcon}) {
        EXPECT_EQ(ChromeButtonStyle::fixedWidth(variant), 24);
        EXPECT_EQ(ChromeButtonStyle::fixedHeight(variant), 24);
    }
    EXPECT_EQ(ChromeButtonStyle::fixedHeight(V::primary), 30);
    EXPECT_EQ(ChromeButtonStyle::fixedHeight(V::secondary), 30);
    EXPECT_EQ(ChromeButtonStyle::fixedHeight(V::ghost), 24);
    // A ghost button fixes its height but not its width, which depends on its title.
    EXPECT_FALSE(ChromeButtonStyle::fixedWidth(V::ghost));
}
