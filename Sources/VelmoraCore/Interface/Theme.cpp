/*
 * Turns a theme id into its names and its palette, and stored text back into an id. Names live in
 * one table: a stored preference is matched there exactly, and whatever matches nothing ends at
 * deepSignal. The id then picks one of six palettes, each built on its first use as a
 * function-local static and handed out by reference, so callers share it. The terminal's 16-bit
 * colours are not kept in the palette but computed from it at each request.
 */
#include "VelmoraCore/Interface/Theme.hpp"

#include <cstdio>

namespace velmora {

namespace {

// Splits 0xRRGGBB into opaque components: 0x45D6C0 gives red 0x45 (69), green 0xD6 (214) and blue
// 0xC0 (192). Bits above the lowest 24 are masked away, so an alpha byte put in front would have
// no effect.
constexpr ThemeColor rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>((hex >> 16) & 0xFF), static_cast<std::uint8_t>((hex >> 8) & 0xFF),
            static_cast<std::uint8_t>(hex & 0xFF), 1.0};
}

// One row ties an id to two texts of different use: rawValue is compared with stored preferences,
// menuTitle is never matched. A title can change freely, while a changed rawValue makes a
// preference stored under the old text fall back to deepSignal.
struct ThemeNames {
    ThemeID id;
    std::string_view rawValue;
    std::string_view menuTitle;
};

// The length is written out: a seventh row needs the 6 raised, and a missing row would still
// compile, leaving an entry with the id deepSignal and no texts. The first row is also the
// fallback of namesOf.
constexpr std::array<ThemeNames, 6> themeNames{{
    {ThemeID::deepSignal, "deepSignal", "深海信号"},
    {ThemeID::graphiteEmber, "graphiteEmber", "石墨余烬"},
    {ThemeID::polarBlue, "polarBlue", "极夜蓝"},
    {ThemeID::paperInk, "paperInk", "纸墨"},
    {ThemeID::duskViolet, "duskViolet", "暮云紫"},
    {ThemeID::morningFog, "morningFog", "晨雾灰"},
}};

const ThemeNames& namesOf(ThemeID id) {
    for (const ThemeNames& names : themeNames) {
        if (names.id == id)
            return names;
    }
    // Reached only by a value that is none of the table's ids, such as one cast from an integer;
    // the front row keeps the returned reference valid.
    return themeNames.front();
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view toString(ThemeID id) {
    return namesOf(id).rawValue;
}

std::string_view menuTitle(ThemeID id) {
    return namesOf(id).menuTitle;
}

std::optional<ThemeID> themeIDFromString(std::string_view text) {
    for (const ThemeNames& names : themeNames) {
        if (names.rawValue == text)
            return names.id;
    }
    return std::nullopt;
}

ThemeID themeIDOrDefault(const std::optional<std::string>& stored) {
    if (!stored)
        return ThemeID::deepSignal;
    // Text that names no theme, such as "polarblue" with a small b, ends in the same default as no
    // text at all, so the caller needs no error path.
    return themeIDFromString(*stored).value_or(ThemeID::deepSignal);
}

std::string ThemeColor::hexString() const {
    // Seven characters and the closing NUL fill the 8 bytes exactly. A component is at most 255,
    // so %02X writes two digits, and its 0 keeps a leading zero: 0x070B10 gives "#070B10".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", red, green, blue);
    return text;
}

std::vector<TerminalColor> AppTheme::terminalColors() const {
    // The components are sRGB already; 8-bit c becomes round(c / 255 * 65535) = c * 257.
    const auto wide = [](std::uint8_t c) { return static_cast<std::uint16_t>(c * 257); };
    std::vector<TerminalColor> colors;
    colors.reserve(ansi.size());
    // The position in the result is the ANSI colour number, so the order must stay. Alpha has no
    // place in a TerminalColor and is dropped.
    for (const ThemeColor& color : ansi)
        colors.push_back({wide(color.red), wide(color.green), wide(color.blue)});
    return colors;
}

const AppTheme& ThemeCatalog::deepSignal() {
    // Designated initialisers must follow the field order of AppTheme, and a colour left out
    // compiles as opaque black. The caret repeats the accent, and the terminal background the
    // canvas, as separate literals: changing one does not carry over to the other.
    static const AppTheme theme{
        .id = ThemeID::deepSignal,
        .isDark = true,
        .canvas = rgb(0x070B10),
        .window = rgb(0x0B1017),
        .panel = rgb(0x10171F),
        .raised = rgb(0x151E28),
        .hover = rgb(0x1B2632),
        .selection = rgb(0x13312D),
        .border = rgb(0x27313D),
        .textPrimary = rgb(0xE9EEF5),
        .textSecondary = rgb(0xA7B1BF),
        .textTertiary = rgb(0x6F7B8A),
        .accent = rgb(0x45D6C0),
        .accentHover = rgb(0x6BE5D2),
        .accentPressed = rgb(0x2FBBA7),
        .accentForeground = rgb(0x04211D),
        .danger = rgb(0xF07178),
        .warning = rgb(0xE9B45E),
        .success = rgb(0x58D3A4),
        .info = rgb(0x6FA8FF),
        .terminalBackground = rgb(0x070B10),
        .terminalForeground = rgb(0xC7D0DC),
        .terminalCaret = rgb(0x45D6C0),
        .terminalSelection = rgb(0x1B3B36),
        .ansi = {rgb(0x161C24), rgb(0xE06C75), rgb(0x98C379), rgb(0xE5C07B), rgb(0x61AFEF), rgb(0xC678DD),
                 rgb(0x56B6C2), rgb(0xD7DEE8), rgb(0x5C6370), rgb(0xFF7B86), rgb(0xB4E391), rgb(0xF2D39B),
                 rgb(0x82C4FF), rgb(0xD99BEA), rgb(0x73D4DF), rgb(0xFFFFFF)},
    };
    return theme;
}

// The terminal background is a shade darker than the canvas here (0x0B0907 against 0x0C0B09).
// Danger and warning have the values of ansi 1 and 3, which stay equal only when edited together.
const AppTheme& ThemeCatalog::graphiteEmber() {
    static const AppTheme theme{
        .id = ThemeID::graphiteEmber,
        .isDark = true,
        .canvas = rgb(0x0C0B09),
        .window = rgb(0x12100D),
        .panel = rgb(0x191510),
        .raised = rgb(0x211C16),
        .hover = rgb(0x2A241C),
        .selection = rgb(0x3A2A16),
        .border = rgb(0x3A3126),
        .textPrimary = rgb(0xF3EADF),
        .textSecondary = rgb(0xC3B6A4),
        .textTertiary = rgb(0x897B69),
        .accent = rgb(0xE9A23B),
        .accentHover = rgb(0xF6B75B),
        .accentPressed = rgb(0xCF8B27),
        .accentForeground = rgb(0x241506),
        .danger = rgb(0xE06C75),
        .warning = rgb(0xE9C46A),
        .success = rgb(0x9DC07A),
        .info = rgb(0x82A9C9),
        .terminalBackground = rgb(0x0B0907),
        .terminalForeground = rgb(0xE4D9CB),
        .terminalCaret = rgb(0xE9A23B),
        .terminalSelection = rgb(0x3A2A16),
        .ansi = {rgb(0x1A1713), rgb(0xE06C75), rgb(0xA8C97F), rgb(0xE9C46A), rgb(0x7FA6C9), rgb(0xC79BD6),
                 rgb(0x7FC8C4), rgb(0xE4D9CB), rgb(0x6B6258), rgb(0xFF8A93), rgb(0xC2DE9A), rgb(0xF6D98B),
                 rgb(0x9BC0DF), rgb(0xDDB6EA), rgb(0x9ADBD7), rgb(0xFFF8EE)},
    };
    return theme;
}

// The accent and its hover colour return as ansi 4 and 12, the normal and the bright blue, so a
// new accent leaves the terminal's blues behind unless they change too.
const AppTheme& ThemeCatalog::polarBlue() {
    static const AppTheme theme{
        .id = ThemeID::polarBlue,
        .isDark = true,
        .canvas = rgb(0x060D18),
        .window = rgb(0x0A1422),
        .panel = rgb(0x0F1B2D),
        .raised = rgb(0x142338),
        .hover = rgb(0x1A2C45),
        .selection = rgb(0x16344F),
        .border = rgb(0x223850),
        .textPrimary = rgb(0xE7F0FA),
        .textSecondary = rgb(0xA9BCD1),
        .textTertiary = rgb(0x6E839B),
        .accent = rgb(0x67B7FF),
        .accentHover = rgb(0x8BCBFF),
        .accentPressed = rgb(0x4A9EE6),
        .accentForeground = rgb(0x04121F),
        .danger = rgb(0xFF7A85),
        .warning = rgb(0xE9B45E),
        .success = rgb(0x64D6B0),
        .info = rgb(0x9BC6FF),
        .terminalBackground = rgb(0x050C16),
        .terminalForeground = rgb(0xD3E2F2),
        .terminalCaret = rgb(0x67B7FF),
        .terminalSelection = rgb(0x1B3B5A),
        .ansi = {rgb(0x121A26), rgb(0xE06C75), rgb(0x8CCF9A), rgb(0xE5C07B), rgb(0x67B7FF), rgb(0xC79BD6),
                 rgb(0x63C9D8), rgb(0xD8E4F2), rgb(0x5C7088), rgb(0xFF8A93), rgb(0xAEE6B8), rgb(0xF6D98B),
                 rgb(0x8BCBFF), rgb(0xDDB6EA), rgb(0x8CE4EE), rgb(0xF5FAFF)},
    };
    return theme;
}

// On a light palette the bright end of the ANSI colours turns round: ansi 15, bright white by
// number, is nearly black (0x1B1E1F), so text printed in it stays visible on the pale terminal
// background.
const AppTheme& ThemeCatalog::paperInk() {
    static const AppTheme theme{
        .id = ThemeID::paperInk,
        .isDark = false,
        .canvas = rgb(0xE7E1D6),
        .window = rgb(0xF7F3EA),
        .panel = rgb(0xF1EBDF),
        .raised = rgb(0xFBF8F2),
        .hover = rgb(0xE5DDCF),
        .selection = rgb(0xD6E5E0),
        .border = rgb(0xD4CABB),
        .textPrimary = rgb(0x252A2E),
        .textSecondary = rgb(0x5D6568),
        .textTertiary = rgb(0x666B68),
        .accent = rgb(0x1F6F78),
        .accentHover = rgb(0x2A8A93),
        .accentPressed = rgb(0x185960),
        .accentForeground = rgb(0xFFFFFF),
        .danger = rgb(0xB54747),
        .warning = rgb(0xA86E1E),
        .success = rgb(0x3D7D59),
        .info = rgb(0x356D9C),
        .terminalBackground = rgb(0xFBF7EE),
        .terminalForeground = rgb(0x2B3033),
        .terminalCaret = rgb(0x1F6F78),
        .terminalSelection = rgb(0xCFE1DC),
        .ansi = {rgb(0x2B3033), rgb(0xB54747), rgb(0x4C7A46), rgb(0x9A6B1F), rgb(0x356D9C), rgb(0x7A5A9E),
                 rgb(0x2F7C80), rgb(0x6B6F6D), rgb(0x6D7370), rgb(0xD06060), rgb(0x6B9A62), rgb(0xB8892F),
                 rgb(0x4C86BA), rgb(0x956FB8), rgb(0x47999D), rgb(0x1B1E1F)},
    };
    return theme;
}

// Ansi 0 (0x1E1730) is lighter than the terminal background (0x0A0710), so cells painted in ANSI
// black still stand out from it.
const AppTheme& ThemeCatalog::duskViolet() {
    static const AppTheme theme{
        .id = ThemeID::duskViolet,
        .isDark = true,
        .canvas = rgb(0x0A0710),
        .window = rgb(0x100C18),
        .panel = rgb(0x171123),
        .raised = rgb(0x1F1830),
        .hover = rgb(0x29203D),
        .selection = rgb(0x2A1F3D),
        .border = rgb(0x3A2F50),
        .textPrimary = rgb(0xF2ECF9),
        .textSecondary = rgb(0xBCAFD0),
        .textTertiary = rgb(0x857897),
        .accent = rgb(0xC49BFF),
        .accentHover = rgb(0xD6B8FF),
        .accentPressed = rgb(0xA67AE0),
        .accentForeground = rgb(0x1A0D2B),
        .danger = rgb(0xF07A96),
        .warning = rgb(0xF0C674),
        .success = rgb(0x86D6A8),
        .info = rgb(0x8FB8FF),
        .terminalBackground = rgb(0x0A0710),
        .terminalForeground = rgb(0xD8CDE6),
        .terminalCaret = rgb(0xC49BFF),
        .terminalSelection = rgb(0x372552),
        .ansi = {rgb(0x1E1730), rgb(0xF07193), rgb(0x9FD3A5), rgb(0xEBD08A), rgb(0x9BB8F0), rgb(0xC79BE8),
                 rgb(0x8FCEDD), rgb(0xE8E0F2), rgb(0x4C4062), rgb(0xFF9AB4), rgb(0xC5EDC8), rgb(0xF8E2B0),
                 rgb(0xBCD3FF), rgb(0xE0BCF5), rgb(0xB4E8F0), rgb(0xFFFFFF)},
    };
    return theme;
}

// As in paperInk, ansi 0, 7, 8 and 15 are all darker than the terminal background, which here
// equals the window colour.
const AppTheme& ThemeCatalog::morningFog() {
    static const AppTheme theme{
        .id = ThemeID::morningFog,
        .isDark = false,
        .canvas = rgb(0xE9EDF1),
        .window = rgb(0xF7F9FB),
        .panel = rgb(0xF0F3F6),
        .raised = rgb(0xFFFFFF),
        .hover = rgb(0xE2E8EE),
        .selection = rgb(0xDCE9F5),
        .border = rgb(0xD3DBE3),
        .textPrimary = rgb(0x1E2833),
        .textSecondary = rgb(0x576572),
        .textTertiary = rgb(0x62707C),
        .accent = rgb(0x2F6FA8),
        .accentHover = rgb(0x3F86C4),
        .accentPressed = rgb(0x245A8B),
        .accentForeground = rgb(0xFFFFFF),
        .danger = rgb(0xC14B54),
        .warning = rgb(0xA97421),
        .success = rgb(0x2F7D5B),
        .info = rgb(0x3A72A8),
        .terminalBackground = rgb(0xF7F9FB),
        .terminalForeground = rgb(0x24303C),
        .terminalCaret = rgb(0x2F6FA8),
        .terminalSelection = rgb(0xD7E6F2),
        .ansi = {rgb(0x2B3440), rgb(0xB54750), rgb(0x4B7A54), rgb(0x9A6B25), rgb(0x356D9C), rgb(0x775A9C),
                 rgb(0x2F7C80), rgb(0x62707E), rgb(0x6E7B88), rgb(0xD46A72), rgb(0x75A37C), rgb(0xC19348),
                 rgb(0x6D9BC5), rgb(0xA184C1), rgb(0x62A8AC), rgb(0x1B232C)},
    };
    return theme;
}

const std::array<const AppTheme*, 6>& ThemeCatalog::all() {
    // The order repeats that of ThemeID by hand. The first call builds all six palettes, and none
    // of their functions may call all() in turn, since re-entering the initialisation of a static
    // is undefined.
    static const std::array<const AppTheme*, 6> palettes{&deepSignal(), &graphiteEmber(), &polarBlue(),
                                                         &paperInk(),   &duskViolet(),    &morningFog()};
    return palettes;
}

const AppTheme& ThemeCatalog::theme(ThemeID id) {
    for (const AppTheme* palette : all()) {
        // Matched by the palette's own id rather than by position, so a palette with a copied,
        // unchanged id would never be found.
        if (palette->id == id)
            return *palette;
    }
    return deepSignal();
}

}  // namespace velmora
