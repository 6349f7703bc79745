#pragma once

// The modes libvterm 0.1.4 keeps to itself or leaves out, tracked from the sequences: the
// character sets (G0 to G3), origin mode and the margins that cursor position reports, line
// edits and sideways scrolls depend on, and whether column mode may act.
// Not thread-safe: its emulator's thread owns it.

#include <array>
#include <cstdint>
#include <span>

namespace velmora {

struct TerminalModes {
    std::array<std::uint8_t, 4> characterSets{'B', 'B', 'B', 'B'};
    bool originMode = false;
    bool leftRightMarginMode = false;
    bool columnModeAllowed = false;
    bool columnMode = false;    // DECCOLM as set, though the width stays
    bool smoothScroll = false;  // DECSCLM as set, though scrolling stays instant
    int topMargin = 0;
    int bottomMargin = -1;  // the row below the margins; -1: the screen's edge
    int leftMargin = 0;
    int rightMargin = -1;  // the column after the margins; -1: the screen's edge

    /// DECSTR: everything back to its start but column mode.
    void softReset() {
        *this = TerminalModes{.columnModeAllowed = columnModeAllowed, .columnMode = columnMode};
    }
    /// The first column of the margins.
    [[nodiscard]] int leftEdge() const { return leftRightMarginMode ? leftMargin : 0; }
    /// Whether a cell of a screen this size lies within the margins.
    [[nodiscard]] bool insideMargins(int row, int column, int columns, int rows) const;
    /// DECSTBM (rows) or DECSLRM (columns) with their numbers (-1 for an empty one) over `size`.
    void setMargins(std::span<const int> numbers, bool leftAndRight, int size);
    void resetMargins();
};

}  // namespace velmora
