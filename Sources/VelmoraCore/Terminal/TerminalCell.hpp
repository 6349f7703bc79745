#pragma once

// One cell of the terminal as the view paints it, and a line of them.

#include <cstdint>
#include <vector>

namespace velmora {

/// A colour as the program asked for it; the view resolves it against its palette when drawing, so
/// a theme change recolours text already on the screen.
struct TerminalCellColor {
    enum class Kind : std::uint8_t { defaultColor, indexed, rgb };
    Kind kind = Kind::defaultColor;
    std::uint8_t index = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr TerminalCellColor makeIndexed(std::uint8_t index) {
        return {Kind::indexed, index, 0, 0, 0};
    }
    static constexpr TerminalCellColor makeRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return {Kind::rgb, 0, red, green, blue};
    }
    bool operator==(const TerminalCellColor&) const = default;
};

struct TerminalCell {
    char32_t character = 0;      // 0: blank
    char32_t combining = 0;      // first combining mark on the character, 0 when none
    std::uint8_t width = 1;      // 2: left half of a wide character; 0: its right half
    std::uint8_t underline = 0;  // 0 none, 1 single, 2 double, 3 curly
    bool bold = false;
    bool italic = false;
    bool inverse = false;
    bool strike = false;
    bool blink = false;
    bool faint = false;
    bool guarded = false;    // protected (DECSCA): a selective erase leaves it
    std::uint32_t link = 0;  // hyperlink id (OSC 8), 0 when none
    TerminalCellColor foreground;
    TerminalCellColor background;

    bool operator==(const TerminalCell&) const = default;
};

using TerminalLine = std::vector<TerminalCell>;

}  // namespace velmora
