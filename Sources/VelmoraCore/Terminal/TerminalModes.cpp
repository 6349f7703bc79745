/*
 * Turns 1-based margin numbers into 0-based, half-open ranges and tests cells against them. An end
 * of -1 stands for the edge, so it follows the screen's size.
 */
#include "VelmoraCore/Terminal/TerminalModes.hpp"

#include <algorithm>

namespace velmora {

bool TerminalModes::insideMargins(int row, int column, int columns, int rows) const {
    // A stored margin can lie past the edge of a smaller screen, hence the min.
    const int bottom = bottomMargin < 0 ? rows : std::min(bottomMargin, rows);
    if (row < topMargin || row >= bottom)
        return false;
    if (!leftRightMarginMode)
        return true;
    const int right = rightMargin < 0 ? columns : std::min(rightMargin, columns);
    return column >= leftMargin && column < right;
}

// `numbers` must hold at least one entry. For 5;10 over 24 rows, first is 4 and last is 10: rows 4
// to 9.
void TerminalModes::setMargins(std::span<const int> numbers, bool leftAndRight, int size) {
    // As libvterm reads them: a margin pair that leaves no room resets both.
    const int first = std::clamp(std::max(numbers[0], 1) - 1, 0, size);
    const bool toEdge = numbers.size() < 2 || numbers[1] < 0 || numbers[1] >= size;
    const int last = toEdge ? size : numbers[1];
    (leftAndRight ? leftMargin : topMargin) = last <= first ? 0 : first;
    (leftAndRight ? rightMargin : bottomMargin) = last <= first || toEdge ? -1 : last;
}

void TerminalModes::resetMargins() {
    topMargin = 0;
    bottomMargin = -1;
    leftMargin = 0;
    rightMargin = -1;
}

}  // namespace velmora
