#pragma once

// One cell of the terminal as the view paints it, and a line of them.

#include <algorithm>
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
    bool concealed = false;  // SGR 8: drawn invisible, though copy and search still take it
    std::uint32_t link = 0;  // hyperlink id (OSC 8), 0 when none
    TerminalCellColor foreground;
    TerminalCellColor background;

    bool operator==(const TerminalCell&) const = default;
};

using TerminalLine = std::vector<TerminalCell>;

/// A cell as the screen and the scrollback keep it: 20 bytes of plain words, so that writing a
/// character is five stores of the pen's words with the character ORed in, and two cells look
/// alike when three words and a few bits match.
struct TerminalPackedCell {
    // `glyph`: the character, its width, then underline and the style flags.
    static constexpr std::uint32_t characterMask = (1u << 21) - 1;
    static constexpr int widthShift = 21;
    static constexpr std::uint32_t widthMask = 3u << widthShift;
    static constexpr int underlineShift = 23;
    static constexpr std::uint32_t bold = 1u << 25;
    static constexpr std::uint32_t italic = 1u << 26;
    static constexpr std::uint32_t inverse = 1u << 27;
    static constexpr std::uint32_t strike = 1u << 28;
    static constexpr std::uint32_t blink = 1u << 29;
    static constexpr std::uint32_t faint = 1u << 30;
    static constexpr std::uint32_t guarded = 1u << 31;
    // Underline and the flags a reader sees (not `guarded`).
    static constexpr std::uint32_t styleMask = 0xffu << underlineShift;
    // Colours: the kind above the index or the red, green and blue bytes.
    static constexpr int colorKindShift = 24;
    static constexpr std::uint32_t colorKindMask = 3u << colorKindShift;
    // In `foreground`, above its colour (the glyph word has no bit left): concealed text (SGR 8).
    static constexpr std::uint32_t concealed = 1u << 31;

    std::uint32_t glyph = 1u << widthShift;  // blank, one cell wide
    std::uint32_t combining = 0;
    std::uint32_t link = 0;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;

    [[nodiscard]] char32_t character() const { return glyph & characterMask; }
    [[nodiscard]] std::uint8_t width() const {
        return static_cast<std::uint8_t>((glyph & widthMask) >> widthShift);
    }
    /// Nothing to see or keep: no character, no background, link or inverse video.
    [[nodiscard]] bool isBlank() const {
        return (glyph & (characterMask | inverse)) == 0 && (glyph & widthMask) != 0 && background == 0 &&
               link == 0;
    }
    bool operator==(const TerminalPackedCell&) const = default;

    static constexpr std::uint32_t packColor(const TerminalCellColor& color) {
        if (color.kind == TerminalCellColor::Kind::defaultColor)
            return 0;
        return static_cast<std::uint32_t>(color.kind) << colorKindShift |
               (color.kind == TerminalCellColor::Kind::indexed
                    ? color.index
                    : std::uint32_t{color.red} << 16 | std::uint32_t{color.green} << 8 | color.blue);
    }
    static constexpr TerminalCellColor unpackColor(std::uint32_t color) {
        switch (static_cast<TerminalCellColor::Kind>((color & colorKindMask) >> colorKindShift)) {
            case TerminalCellColor::Kind::indexed:
                return TerminalCellColor::makeIndexed(static_cast<std::uint8_t>(color));
            case TerminalCellColor::Kind::rgb:
                return TerminalCellColor::makeRgb(static_cast<std::uint8_t>(color >> 16),
                                                  static_cast<std::uint8_t>(color >> 8),
                                                  static_cast<std::uint8_t>(color));
            case TerminalCellColor::Kind::defaultColor:
                break;
        }
        return {};
    }

    /// The cell a reader sees; `width` is given, as readers correct a lone wide half.
    void unpack(TerminalCell& cell, std::uint8_t shownWidth) const {
        cell.character = character();
        cell.combining = combining;
        cell.width = shownWidth;
        cell.underline = static_cast<std::uint8_t>((glyph >> underlineShift) & 3);
        cell.bold = (glyph & bold) != 0;
        cell.italic = (glyph & italic) != 0;
        cell.inverse = (glyph & inverse) != 0;
        cell.strike = (glyph & strike) != 0;
        cell.blink = (glyph & blink) != 0;
        cell.faint = (glyph & faint) != 0;
        cell.guarded = (glyph & guarded) != 0;
        cell.concealed = (foreground & concealed) != 0;
        cell.link = link;
        cell.foreground = unpackColor(foreground);
        cell.background = unpackColor(background);
    }
    static TerminalPackedCell pack(const TerminalCell& cell) {
        TerminalPackedCell packed;
        const char32_t character = cell.character > characterMask ? U'\ufffd' : cell.character;
        packed.glyph = static_cast<std::uint32_t>(character) |
                       std::uint32_t{std::min<std::uint8_t>(cell.width, 2)} << widthShift |
                       std::uint32_t{static_cast<std::uint8_t>(cell.underline & 3)} << underlineShift |
                       (cell.bold ? bold : 0) | (cell.italic ? italic : 0) | (cell.inverse ? inverse : 0) |
                       (cell.strike ? strike : 0) | (cell.blink ? blink : 0) | (cell.faint ? faint : 0) |
                       (cell.guarded ? guarded : 0);
        packed.combining = cell.combining;
        packed.link = cell.link;
        packed.foreground = packColor(cell.foreground) | (cell.concealed ? concealed : 0);
        packed.background = packColor(cell.background);
        return packed;
    }
};
static_assert(sizeof(TerminalPackedCell) == 20);

}  // namespace velmora
