/*
 * Paints box-drawing lines and block elements as filled rectangles worked out in whole pixels from
 * the cell's size. `draw` asks `isShape` first, and the table lookups after it do no range check
 * of their own, so they depend on that answer. Block elements then go to `drawBlock`; line
 * characters are looked up in `boxArms` and painted arm by arm in `drawLines`. A false result
 * means nothing was painted.
 */
#include "VelmoraApp/Terminal/TerminalShapes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <QPainter>

namespace velmora::TerminalShapes {

namespace {

// Box-drawing lines U+2500 to U+257F as four arms (up, right, down, left), two bits each: 0 none,
// 1 light, 2 heavy. 0xff: left to the font (dashes, double lines, diagonals).
constexpr std::uint8_t arms(int up, int right, int down, int left) {
    // Up takes the lowest two bits and left the highest: arms(0, 1, 1, 0) is 4 + 16 = 0x14.
    return static_cast<std::uint8_t>(up | right << 2 | down << 4 | left << 6);
}
// Cannot clash with a real entry: it would need weight 3 in all four arms, and the weights stop at
// 2.
constexpr std::uint8_t font = 0xff;

// Indexed by the character minus U+2500, so the order of the entries is the mapping; one entry
// added or dropped shifts all that follow.
constexpr std::array<std::uint8_t, 0x80> boxArms = {
    arms(0, 1, 0, 1),
    arms(0, 2, 0, 2),
    arms(1, 0, 1, 0),
    arms(2, 0, 2, 0),  // 2500
    font,
    font,
    font,
    font,
    font,
    font,
    font,
    font,  // 2504 dashes
    arms(0, 1, 1, 0),
    arms(0, 2, 1, 0),
    arms(0, 1, 2, 0),
    arms(0, 2, 2, 0),  // 250C
    arms(0, 0, 1, 1),
    arms(0, 0, 1, 2),
    arms(0, 0, 2, 1),
    arms(0, 0, 2, 2),  // 2510
    arms(1, 1, 0, 0),
    arms(1, 2, 0, 0),
    arms(2, 1, 0, 0),
    arms(2, 2, 0, 0),  // 2514
    arms(1, 0, 0, 1),
    arms(1, 0, 0, 2),
    arms(2, 0, 0, 1),
    arms(2, 0, 0, 2),  // 2518
    arms(1, 1, 1, 0),
    arms(1, 2, 1, 0),
    arms(2, 1, 1, 0),
    arms(1, 1, 2, 0),  // 251C
    arms(2, 1, 2, 0),
    arms(2, 2, 1, 0),
    arms(1, 2, 2, 0),
    arms(2, 2, 2, 0),  // 2520
    arms(1, 0, 1, 1),
    arms(1, 0, 1, 2),
    arms(2, 0, 1, 1),
    arms(1, 0, 2, 1),  // 2524
    arms(2, 0, 2, 1),
    arms(2, 0, 1, 2),
    arms(1, 0, 2, 2),
    arms(2, 0, 2, 2),  // 2528
    arms(0, 1, 1, 1),
    arms(0, 1, 1, 2),
    arms(0, 2, 1, 1),
    arms(0, 2, 1, 2),  // 252C
    arms(0, 1, 2, 1),
    arms(0, 1, 2, 2),
    arms(0, 2, 2, 1),
    arms(0, 2, 2, 2),  // 2530
    arms(1, 1, 0, 1),
    arms(1, 1, 0, 2),
    arms(1, 2, 0, 1),
    arms(1, 2, 0, 2),  // 2534
    arms(2, 1, 0, 1),
    arms(2, 1, 0, 2),
    arms(2, 2, 0, 1),
    arms(2, 2, 0, 2),  // 2538
    arms(1, 1, 1, 1),
    arms(1, 1, 1, 2),
    arms(1, 2, 1, 1),
    arms(1, 2, 1, 2),  // 253C
    arms(2, 1, 1, 1),
    arms(1, 1, 2, 1),
    arms(2, 1, 2, 1),
    arms(2, 1, 1, 2),  // 2540
    arms(2, 2, 1, 1),
    arms(1, 1, 2, 2),
    arms(1, 2, 2, 1),
    arms(2, 2, 1, 2),  // 2544
    arms(1, 2, 2, 2),
    arms(2, 1, 2, 2),
    arms(2, 2, 2, 1),
    arms(2, 2, 2, 2),  // 2548
    font,
    font,
    font,
    font,  // 254C dashes
    font,
    font,
    font,
    font,
    font,
    font,
    font,
    font,  // 2550 double
    font,
    font,
    font,
    font,
    font,
    font,
    font,
    font,  // 2558
    font,
    font,
    font,
    font,
    font,
    font,
    font,
    font,  // 2560
    font,
    font,
    font,
    font,
    font,  // 2568
    arms(0, 1, 1, 0),
    arms(0, 0, 1, 1),
    arms(1, 0, 0, 1),
    arms(1, 1, 0, 0),  // 256D rounded
    font,
    font,
    font,  // 2571 diagonals
    arms(0, 0, 0, 1),
    arms(1, 0, 0, 0),
    arms(0, 1, 0, 0),
    arms(0, 0, 1, 0),  // 2574
    arms(0, 0, 0, 2),
    arms(2, 0, 0, 0),
    arms(0, 2, 0, 0),
    arms(0, 0, 2, 0),  // 2578
    arms(0, 2, 0, 1),
    arms(1, 0, 2, 0),
    arms(0, 1, 0, 2),
    arms(2, 0, 1, 0),  // 257C
};

// Quadrants U+2596 to U+259F: 1 upper left, 2 upper right, 4 lower left, 8 lower right.
constexpr std::array<std::uint8_t, 10> quadrants = {4,         8,         1, 1 | 4 | 8, 1 | 8,
                                                    1 | 2 | 4, 1 | 2 | 8, 2, 2 | 4,     2 | 4 | 8};

// `code` must be a packed set of arms, not `font`, whose bits would read as four heavy arms.
void drawLines(QPainter& painter, std::uint8_t code, const QRect& cell, const QColor& color) {
    // The light stroke grows with the cell but never vanishes: up to 25 pixels high it is 1 pixel,
    // from 26 it is 2. Heavy is then 2 or 4, so the two weights stay distinguishable at the
    // smallest sizes.
    const int light = std::max(1, (cell.height() + 8) / 17);
    const int heavy = std::max(light + 1, light * 2);
    const int centreX = cell.left() + cell.width() / 2;
    const int centreY = cell.top() + cell.height() / 2;
    auto weight = [&](int arm) {
        // `arm` counts in the packing order of `arms`: 0 up, 1 right, 2 down, 3 left.
        const int value = (code >> (arm * 2)) & 3;
        return value == 0 ? 0 : value == 1 ? light : heavy;
    };
    const int up = weight(0);
    const int right = weight(1);
    const int down = weight(2);
    const int left = weight(3);
    // Each arm runs from its edge across the centre by half the thickest crossing arm, so joins
    // are square and lines continue into the next cell at the same pixels.
    const int across = std::max({up, down, left, right});
    // The two halves add up to `across` even when it is odd: 1 splits into 0 and 1, 2 into 1 and
    // 1, 3 into 1 and 2.
    const int spanStart = across / 2;
    const int spanEnd = across - across / 2;
    // A QRect made from two corner points includes both, hence the -1 on each far edge. With a
    // thickness of 2 the stroke covers rows centreY - 1 and centreY; with 1, just centreY.
    if (left != 0)
        painter.fillRect(QRect(QPoint(cell.left(), centreY - left / 2),
                               QPoint(centreX + spanEnd - 1, centreY - left / 2 + left - 1)),
                         color);
    if (right != 0)
        painter.fillRect(QRect(QPoint(centreX - spanStart, centreY - right / 2),
                               QPoint(cell.right(), centreY - right / 2 + right - 1)),
                         color);
    // The vertical arms follow the same scheme with the axes swapped, and run to the cell's first
    // and last row so that the line meets the cell above or below.
    if (up != 0)
        painter.fillRect(QRect(QPoint(centreX - up / 2, cell.top()),
                               QPoint(centreX - up / 2 + up - 1, centreY + spanEnd - 1)),
                         color);
    if (down != 0)
        painter.fillRect(QRect(QPoint(centreX - down / 2, centreY - spanStart),
                               QPoint(centreX - down / 2 + down - 1, cell.bottom())),
                         color);
}

// Handles U+2580 to U+259F only; the final branch takes whatever the earlier ones leave, which
// within that range is the quadrants.
bool drawBlock(QPainter& painter, char32_t character, const QRect& cell, const QColor& color) {
    const int x = cell.left();
    const int y = cell.top();
    const int w = cell.width();
    const int h = cell.height();
    // Rounds n eighths to the nearest pixel; 8 eighths give exactly the full size. In a cell 17
    // pixels high, one eighth is 2 pixels and four eighths are 9.
    auto eighthsHigh = [&](int n) { return (h * n + 4) / 8; };
    auto eighthsWide = [&](int n) { return (w * n + 4) / 8; };
    if (character == U'\u2580') {
        painter.fillRect(QRect(x, y, w, h / 2), color);
    } else if (character >= U'\u2581' && character <= U'\u2588') {
        // The distance from U+2580 is the number of eighths, filled from the bottom up. The lower
        // half of a 17-pixel cell is 9 high and starts at row 8, just where the upper half, 17 / 2
        // = 8 high, ends.
        const int height = eighthsHigh(static_cast<int>(character - U'\u2580'));
        painter.fillRect(QRect(x, y + h - height, w, height), color);
    } else if (character >= U'\u2589' && character <= U'\u258f') {
        // These run the other way: U+2589 is seven eighths wide and U+258F one, counted from the
        // left edge.
        painter.fillRect(QRect(x, y, eighthsWide(static_cast<int>(U'\u2590' - character)), h), color);
    } else if (character == U'\u2590') {
        // Subtracting the rounded-down half keeps the block flush with the right edge: a width of
        // 9 starts at 4 and is 5 wide.
        painter.fillRect(QRect(x + w / 2, y, w - w / 2, h), color);
    } else if (character == U'\u2592') {
        // The checkerboard of the DEC line-drawing set: a stipple of alternate pixels, as on a
        // VT100. The pattern follows the device, so neighbouring cells continue it.
        painter.fillRect(cell, QBrush(color, Qt::Dense4Pattern));
    } else if (character == U'\u2591' || character == U'\u2593') {
        QColor shade = color;
        // The offset from U+2590 is 1 for the light shade and 3 for the dark one, giving an
        // opacity of 0.25 or 0.75. It replaces any alpha that `color` carried.
        shade.setAlphaF(0.25 * static_cast<double>(character - U'\u2590'));
        painter.fillRect(cell, shade);
    } else if (character == U'\u2594') {
        painter.fillRect(QRect(x, y, w, eighthsHigh(1)), color);
    } else if (character == U'\u2595') {
        const int width = eighthsWide(1);
        painter.fillRect(QRect(x + w - width, y, width, h), color);
    } else {
        const std::uint8_t parts = quadrants[character - U'\u2596'];
        // With an odd size the right and lower quadrants get the extra pixel, so the four tile the
        // cell without gap or overlap: a width of 9 splits into 4 and 5.
        const int halfW = w / 2;
        const int halfH = h / 2;
        if (parts & 1)
            painter.fillRect(QRect(x, y, halfW, halfH), color);
        if (parts & 2)
            painter.fillRect(QRect(x + halfW, y, w - halfW, halfH), color);
        if (parts & 4)
            painter.fillRect(QRect(x, y + halfH, halfW, h - halfH), color);
        if (parts & 8)
            painter.fillRect(QRect(x + halfW, y + halfH, w - halfW, h - halfH), color);
    }
    return true;
}

}  // namespace

bool isShape(char32_t character) {
    if (character >= U'\u2580' && character <= U'\u259f')
        return true;
    // The range test must come before the lookup, which would otherwise read outside the table.
    return character >= U'\u2500' && character <= U'\u257f' && boxArms[character - U'\u2500'] != font;
}

bool draw(QPainter& painter, char32_t character, const QRect& cell, const QColor& color) {
    // An empty cell also returns false, even for a character that is a shape.
    if (!isShape(character) || cell.isEmpty())
        return false;
    // The box-drawing range ends right below U+2580, so after `isShape` this one comparison tells
    // the two kinds apart.
    if (character >= U'\u2580')
        return drawBlock(painter, character, cell, color);
    drawLines(painter, boxArms[character - U'\u2500'], cell, color);
    return true;
}

}  // namespace velmora::TerminalShapes
