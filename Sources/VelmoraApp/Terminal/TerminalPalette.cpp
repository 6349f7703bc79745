/*
 * Turns a cell's stored colour into the QColor to paint: the default colours from the palette's
 * own fields, indexes below 16 from the `ansi` table, higher ones by arithmetic. The constructor
 * fills `ansi`, so `resolve` works before `installColors` has run.
 */
#include "VelmoraApp/Terminal/TerminalPalette.hpp"

#include <algorithm>

namespace velmora {

namespace {

// The usual xterm colours until a theme installs its own.
constexpr std::array<QRgb, 16> standardColors = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};

// Needs an index of 16 or more; `resolve` sends lower ones to `ansi`.
QColor cubeColor(int index) {
    // xterm's 6x6x6 cube (16-231) and grey ramp (232-255).
    if (index >= 232) {
        const int level = 8 + (index - 232) * 10;
        return {level, level, level};
    }
    // The rest is three base-6 digits, red first: 208 leaves 192, digits 5, 2 and 0, which paint
    // as 255, 135, 0.
    const int cube = index - 16;
    auto component = [](int value) { return value == 0 ? 0 : 55 + value * 40; };
    return {component(cube / 36), component((cube / 6) % 6), component(cube % 6)};
}

}  // namespace

TerminalPalette::TerminalPalette() {
    for (std::size_t i = 0; i < ansi.size(); ++i)
        ansi[i] = QColor::fromRgb(standardColors[i]);
}

void TerminalPalette::installColors(const std::vector<TerminalColor>& colors) {
    // Theme colours come with 16-bit components.
    for (std::size_t i = 0; i < std::min(colors.size(), ansi.size()); ++i)
        ansi[i] = QColor::fromRgba64(colors[i].red, colors[i].green, colors[i].blue);
}

QColor TerminalPalette::resolve(const TerminalCellColor& color, bool isForeground, bool reversed) const {
    switch (color.kind) {
        case TerminalCellColor::Kind::defaultColor:
            // `foreground` when exactly one flag is set, so text on a reversed screen takes
            // `background`.
            return (isForeground != reversed) ? foreground : background;
        case TerminalCellColor::Kind::indexed:
            return color.index < 16 ? ansi[color.index] : cubeColor(color.index);
        case TerminalCellColor::Kind::rgb:
            return {color.red, color.green, color.blue};
    }
    return foreground;
}

}  // namespace velmora
