#include "VelmoraCore/Terminal/TerminalScreen.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora {

TerminalScreen::TerminalScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    const TerminalLine blankRow(static_cast<std::size_t>(columns), TerminalCell{});
    primaryRows_.assign(static_cast<std::size_t>(rows), blankRow);
    alternateRows_.assign(static_cast<std::size_t>(rows), blankRow);
}

TerminalCell TerminalScreen::blank() const {
    // An erased cell keeps the pen's colours only.
    TerminalCell cell;
    cell.foreground = pen.foreground;
    cell.background = pen.background;
    return cell;
}

void TerminalScreen::copyRow(int row, TerminalLine& out) const {
    const TerminalLine& cells = this->row(row);
    out.assign(cells.begin(), cells.end());
    for (std::size_t column = 0; column < out.size(); ++column) {
        if (out[column].width == 2 && (column + 1 >= out.size() || out[column + 1].width != 0))
            out[column].width = 1;
    }
}

void TerminalScreen::erase(TerminalRect rect, bool selective) {
    const TerminalCell empty = blank();
    const int endRow = std::min(rect.endRow, rows_);
    const int startColumn = std::max(rect.startColumn, 0);
    const int endColumn = std::min(rect.endColumn, columns_);
    for (int r = std::max(rect.startRow, 0); r < endRow; ++r) {
        TerminalLine& cells = row(r);
        if (!selective && startColumn < endColumn) {
            std::fill(cells.begin() + startColumn, cells.begin() + endColumn, empty);
            continue;
        }
        for (int c = startColumn; c < endColumn; ++c) {
            TerminalCell& cell = cells[static_cast<std::size_t>(c)];
            if (!selective || !cell.guarded)
                cell = empty;
        }
    }
}

void TerminalScreen::scroll(TerminalRect rect, int downward, int rightward, const ScrolledOff& scrolledOff) {
    rect.startRow = std::max(rect.startRow, 0);
    rect.endRow = std::min(rect.endRow, rows_);
    rect.startColumn = std::max(rect.startColumn, 0);
    rect.endColumn = std::min(rect.endColumn, columns_);
    const int height = rect.endRow - rect.startRow;
    const int width = rect.endColumn - rect.startColumn;
    if ((downward == 0 && rightward == 0) || height <= 0 || width <= 0)
        return;
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        erase(rect, false);
        return;
    }
    std::vector<TerminalLine>& rows = active();
    const bool wholeRows = rect.startColumn == 0 && rect.endColumn == columns_;
    if (wholeRows && rightward == 0) {
        const auto first = rows.begin() + rect.startRow;
        const auto last = rows.begin() + rect.endRow;
        if (downward > 0) {
            if (rect.startRow == 0 && !alternate_ && scrolledOff) {
                for (int r = 0; r < downward; ++r)
                    scrolledOff(rows[static_cast<std::size_t>(r)]);
            }
            std::rotate(first, first + downward, last);
        } else {
            std::rotate(first, last + downward, last);
        }
    } else {
        // Cells within rows: a scroll region narrower than the screen, or characters inserted or
        // deleted in a line.
        const int sourceColumn = rect.startColumn + std::max(rightward, 0);
        const int destinationColumn = rect.startColumn + std::max(-rightward, 0);
        const int count = width - std::abs(rightward);
        const int moved = height - std::abs(downward);
        for (int i = 0; i < moved; ++i) {
            const int destinationRow = downward >= 0 ? rect.startRow + i : rect.endRow - 1 - i;
            const int sourceRow = destinationRow + downward;
            TerminalLine& destination = rows[static_cast<std::size_t>(destinationRow)];
            const TerminalLine& source = rows[static_cast<std::size_t>(sourceRow)];
            const auto from = source.begin() + sourceColumn;
            const auto to = destination.begin() + destinationColumn;
            if (destinationColumn <= sourceColumn)
                std::copy(from, from + count, to);
            else
                std::copy_backward(from, from + count, to + count);
        }
    }
    // What the move uncovered: rows at one end, columns at one side (both make an L).
    if (downward != 0) {
        TerminalRect uncovered = rect;
        if (downward > 0)
            uncovered.startRow = rect.endRow - downward;
        else
            uncovered.endRow = rect.startRow - downward;
        erase(uncovered, false);
    }
    if (rightward != 0) {
        TerminalRect uncovered = rect;
        if (rightward > 0)
            uncovered.startColumn = rect.endColumn - rightward;
        else
            uncovered.endColumn = rect.startColumn - rightward;
        erase(uncovered, false);
    }
}

void TerminalScreen::resize(int columns, int rows) {
    const TerminalCell empty = blank();
    for (std::vector<TerminalLine>* buffer : {&primaryRows_, &alternateRows_}) {
        buffer->resize(static_cast<std::size_t>(rows),
                       TerminalLine(static_cast<std::size_t>(columns), empty));
        for (TerminalLine& cells : *buffer)
            cells.resize(static_cast<std::size_t>(columns), empty);
    }
    columns_ = columns;
    rows_ = rows;
}

bool TerminalScreen::isBlankFrom(int row, int column) const {
    const TerminalLine& cells = this->row(row);
    for (std::size_t c = static_cast<std::size_t>(std::max(column, 0)); c < cells.size(); ++c) {
        if (cells[c].character != 0 || cells[c].width == 0)
            return false;
    }
    return true;
}

}  // namespace velmora
