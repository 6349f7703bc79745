/*
 * Pins the colours of the six built-in themes, their order, and the conversion between theme ids
 * and stored strings. The expected tables have one column per theme, in the order of
 * ThemeCatalog::all(), and the tests match catalogue, ids and columns by index. Adding or moving a
 * theme therefore means changing the tables, the titles and the darkness flags together.
 */
#include "VelmoraCore/Interface/Theme.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// One colour field across all themes. The member pointer lets a single loop read any field of any
// theme, and the name only labels a failure.
struct ColorRow {
    const char* name;
    ThemeColor AppTheme::*field;
    std::array<const char*, 6> hex;  // deepSignal ... morningFog
};

}  // namespace

TEST(ThemeCatalog, EveryColourOfEveryTheme) {
    // To check one value, take the row of the field and the column of the theme: "accent" in
    // column 1 is "#E9A23B", the accent of the second theme in the catalogue.
    const std::vector<ColorRow> rows{
        {"canvas", &AppTheme::canvas, {"#070B10", "#0C0B09", "#060D18", "#E7E1D6", "#0A0710", "#E9EDF1"}},
        {"window", &AppTheme::window, {"#0B1017", "#12100D", "#0A1422", "#F7F3EA", "#100C18", "#F7F9FB"}},
        {"panel", &AppTheme::panel, {"#10171F", "#191510", "#0F1B2D", "#F1EBDF", "#171123", "#F0F3F6"}},
        {"raised", &AppTheme::raised, {"#151E28", "#211C16", "#142338", "#FBF8F2", "#1F1830", "#FFFFFF"}},
        {"hover", &AppTheme::hover, {"#1B2632", "#2A241C", "#1A2C45", "#E5DDCF", "#29203D", "#E2E8EE"}},
        {"selection",
         &AppTheme::selection,
         {"#13312D", "#3A2A16", "#16344F", "#D6E5E0", "#2A1F3D", "#DCE9F5"}},
        {"border", &AppTheme::border, {"#27313D", "#3A3126", "#223850", "#D4CABB", "#3A2F50", "#D3DBE3"}},
        {"textPrimary",
         &AppTheme::textPrimary,
         {"#E9EEF5", "#F3EADF", "#E7F0FA", "#252A2E", "#F2ECF9", "#1E2833"}},
        {"textSecondary",
         &AppTheme::textSecondary,
         {"#A7B1BF", "#C3B6A4", "#A9BCD1", "#5D6568", "#BCAFD0", "#576572"}},
        {"textTertiary",
         &AppTheme::textTertiary,
         {"#6F7B8A", "#897B69", "#6E839B", "#666B68", "#857897", "#62707C"}},
        {"accent", &AppTheme::accent, {"#45D6C0", "#E9A23B", "#67B7FF", "#1F6F78", "#C49BFF", "#2F6FA8"}},
        {"accentHover",
         &AppTheme::accentHover,
         {"#6BE5D2", "#F6B75B", "#8BCBFF", "#2A8A93", "#D6B8FF", "#3F86C4"}},
        {"accentPressed",
         &AppTheme::accentPressed,
         {"#2FBBA7", "#CF8B27", "#4A9EE6", "#185960", "#A67AE0", "#245A8B"}},
        {"accentForeground",
         &AppTheme::accentForeground,
         {"#04211D", "#241506", "#04121F", "#FFFFFF", "#1A0D2B", "#FFFFFF"}},
        {"danger", &AppTheme::danger, {"#F07178", "#E06C75", "#FF7A85", "#B54747", "#F07A96", "#C14B54"}},
        {"warning", &AppTheme::warning, {"#E9B45E", "#E9C46A", "#E9B45E", "#A86E1E", "#F0C674", "#A97421"}},
        {"success", &AppTheme::success, {"#58D3A4", "#9DC07A", "#64D6B0", "#3D7D59", "#86D6A8", "#2F7D5B"}},
        {"info", &AppTheme::info, {"#6FA8FF", "#82A9C9", "#9BC6FF", "#356D9C", "#8FB8FF", "#3A72A8"}},
        {"terminalBackground",
         &AppTheme::terminalBackground,
         {"#070B10", "#0B0907", "#050C16", "#FBF7EE", "#0A0710", "#F7F9FB"}},
        {"terminalForeground",
         &AppTheme::terminalForeground,
         {"#C7D0DC", "#E4D9CB", "#D3E2F2", "#2B3033", "#D8CDE6", "#24303C"}},
        {"terminalCaret",
         &AppTheme::terminalCaret,
         {"#45D6C0", "#E9A23B", "#67B7FF", "#1F6F78", "#C49BFF", "#2F6FA8"}},
        {"terminalSelection",
         &AppTheme::terminalSelection,
         {"#1B3B36", "#3A2A16", "#1B3B5A", "#CFE1DC", "#372552", "#D7E6F2"}},
    };
    // The row is the ANSI colour number, 0 to 15, and the column is the theme, so the lookup is
    // ansi[n][t], while the theme's own array is indexed by n alone.
    const std::vector<std::array<const char*, 6>> ansi{
        {"#161C24", "#1A1713", "#121A26", "#2B3033", "#1E1730", "#2B3440"},
        {"#E06C75", "#E06C75", "#E06C75", "#B54747", "#F07193", "#B54750"},
        {"#98C379", "#A8C97F", "#8CCF9A", "#4C7A46", "#9FD3A5", "#4B7A54"},
        {"#E5C07B", "#E9C46A", "#E5C07B", "#9A6B1F", "#EBD08A", "#9A6B25"},
        {"#61AFEF", "#7FA6C9", "#67B7FF", "#356D9C", "#9BB8F0", "#356D9C"},
        {"#C678DD", "#C79BD6", "#C79BD6", "#7A5A9E", "#C79BE8", "#775A9C"},
        {"#56B6C2", "#7FC8C4", "#63C9D8", "#2F7C80", "#8FCEDD", "#2F7C80"},
        {"#D7DEE8", "#E4D9CB", "#D8E4F2", "#6B6F6D", "#E8E0F2", "#62707E"},
        {"#5C6370", "#6B6258", "#5C7088", "#6D7370", "#4C4062", "#6E7B88"},
        {"#FF7B86", "#FF8A93", "#FF8A93", "#D06060", "#FF9AB4", "#D46A72"},
        {"#B4E391", "#C2DE9A", "#AEE6B8", "#6B9A62", "#C5EDC8", "#75A37C"},
        {"#F2D39B", "#F6D98B", "#F6D98B", "#B8892F", "#F8E2B0", "#C19348"},
        {"#82C4FF", "#9BC0DF", "#8BCBFF", "#4C86BA", "#BCD3FF", "#6D9BC5"},
        {"#D99BEA", "#DDB6EA", "#DDB6EA", "#956FB8", "#E0BCF5", "#A184C1"},
        {"#73D4DF", "#9ADBD7", "#8CE4EE", "#47999D", "#B4E8F0", "#62A8AC"},
        {"#FFFFFF", "#FFF8EE", "#F5FAFF", "#1B1E1F", "#FFFFFF", "#1B232C"},
    };
    // An ASSERT rather than an EXPECT, because the loop below indexes the catalogue up to 5 and
    // must not run on a shorter one.
    ASSERT_EQ(ThemeCatalog::all().size(), 6u);
    for (std::size_t t = 0; t < 6; ++t) {
        const AppTheme& theme = *ThemeCatalog::all()[t];
        SCOPED_TRACE(std::string(toString(theme.id)));
        for (const ColorRow& row : rows) {
            EXPECT_EQ((theme.*row.field).hexString(), row.hex[t]) << row.name;
            // The expected hex strings hold only red, green and blue, so opacity needs its own
            // check.
            EXPECT_EQ((theme.*row.field).alpha, 1.0) << row.name;
        }
        for (std::size_t n = 0; n < 16; ++n)
            EXPECT_EQ(theme.ansi[n].hexString(), ansi[n][t]) << "ansi " << n;
    }
}

TEST(ThemeCatalog, OrderDarknessTitlesAndLookup) {
    // The light themes are columns 3 and 5, paper ink and morning fog, which also have the light
    // canvases in the colour table.
    const std::array<bool, 6> dark{true, true, true, false, true, false};
    const std::array<const char*, 6> titles{"深海信号", "石墨余烬", "极夜蓝", "纸墨", "暮云紫", "晨雾灰"};
    for (std::size_t t = 0; t < 6; ++t) {
        const ThemeID id = allThemeIDs[t];
        EXPECT_EQ(ThemeCatalog::all()[t]->id, id);
        EXPECT_EQ(ThemeCatalog::theme(id).id, id);
        // Compares addresses, not values: the lookup must return the catalogue's own object, so
        // references to a theme stay comparable by identity.
        EXPECT_EQ(&ThemeCatalog::theme(id), ThemeCatalog::all()[t]);
        EXPECT_EQ(ThemeCatalog::theme(id).isDark, dark[t]);
        EXPECT_EQ(menuTitle(id), titles[t]);
    }
    // 99 matches no theme. The lookup still has to return a usable reference, and that is deep
    // signal.
    EXPECT_EQ(&ThemeCatalog::theme(static_cast<ThemeID>(99)), &ThemeCatalog::deepSignal());
}

TEST(ThemeCatalog, PaletteInvariants) {
    // The caret repeats the accent in every theme, so editing one of them in a palette means
    // editing both.
    for (const AppTheme* theme : ThemeCatalog::all())
        EXPECT_EQ(theme->terminalCaret, theme->accent) << toString(theme->id);
    // Three themes share their terminal background with a surrounding surface: two with the
    // canvas, morning fog with the window ("#F7F9FB"). The other three have a terminal background
    // that differs from both, so they are not listed here.
    EXPECT_EQ(ThemeCatalog::deepSignal().terminalBackground, ThemeCatalog::deepSignal().canvas);
    EXPECT_EQ(ThemeCatalog::duskViolet().terminalBackground, ThemeCatalog::duskViolet().canvas);
    EXPECT_EQ(ThemeCatalog::morningFog().terminalBackground, ThemeCatalog::morningFog().window);
}

TEST(ThemeCatalog, TerminalColorsWidenEachComponent) {
    for (const AppTheme* theme : ThemeCatalog::all()) {
        const std::vector<TerminalColor> colors = theme->terminalColors();
        ASSERT_EQ(colors.size(), 16u);
        for (std::size_t n = 0; n < 16; ++n) {
            // Multiplying by 257 repeats the byte in both halves of a 16-bit value, so 0 stays 0
            // and 255 becomes 65535. A factor of 256 would stop at 65280, short of full
            // brightness.
            EXPECT_EQ(colors[n].red, theme->ansi[n].red * 257);
            EXPECT_EQ(colors[n].green, theme->ansi[n].green * 257);
            EXPECT_EQ(colors[n].blue, theme->ansi[n].blue * 257);
        }
    }
    // Worked values: "#E06C75" has red 0xE0, and 0xE0 × 257 = 0xE0E0. The literals also catch a
    // mistake that the loop above would miss, such as the wrong palette entry.
    EXPECT_EQ(ThemeCatalog::deepSignal().terminalColors()[1], (TerminalColor{0xE0E0, 0x6C6C, 0x7575}));
    EXPECT_EQ(ThemeCatalog::paperInk().terminalColors()[15], (TerminalColor{0x1B1B, 0x1E1E, 0x1F1F}));
}

TEST(ThemeID, RawValuesMatchExactly) {
    // Every id must survive the trip to text and back, since the string form is what
    // themeIDOrDefault reads.
    for (const ThemeID id : allThemeIDs)
        EXPECT_EQ(themeIDFromString(toString(id)), id);
    EXPECT_EQ(toString(ThemeID::graphiteEmber), "graphiteEmber");
    // Matching is exact: other capitals, surrounding spaces, another spelling and the menu title
    // are all refused.
    for (const char* text : {"", "paperink", "PaperInk", " paperInk", "paperInk ", "deep_signal", "纸墨"})
        EXPECT_FALSE(themeIDFromString(text)) << text;
}

TEST(ThemeID, StoredValueFallsBackToDeepSignal) {
    EXPECT_EQ(themeIDOrDefault(std::string("paperInk")), ThemeID::paperInk);
    EXPECT_EQ(themeIDOrDefault(std::string("morningFog")), ThemeID::morningFog);
    // A missing value and an unknown one end the same way, at deep signal. Unlike
    // themeIDFromString, this function always yields a theme, so the caller has no empty result to
    // handle.
    EXPECT_EQ(themeIDOrDefault(std::nullopt), ThemeID::deepSignal);
    for (const char* text : {"", "PAPERINK", "paperink", "solarized"})
        EXPECT_EQ(themeIDOrDefault(std::string(text)), ThemeID::deepSignal) << text;
}
