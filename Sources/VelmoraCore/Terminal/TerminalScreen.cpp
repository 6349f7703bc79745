/*
 * Edits the screen through a table of row pointers, so that moving whole rows swaps pointers and
 * only narrower moves copy cells. Both buffers share one size and one kept width, and
 * `activeRows_` points into the table of the one in use, so it has to be set again whenever that
 * table is reallocated. Scrolling first moves what stays and then erases what the move uncovered,
 * and erasing and resizing both fill with the blank made from the pen.
 */
#include "VelmoraCore/Terminal/TerminalScreen.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora {

// Starting from a size of zero makes `resize` copy no old rows, as there are none yet.
TerminalScreen::TerminalScreen(int columns, int rows) : columns_(0), rows_(0) {
    resize(columns, rows);
}

TerminalScreen::Cell TerminalScreen::blank() const {
    // An erased cell keeps the pen's colours only.
    Cell cell;
    // Concealment is a bit in the foreground word, so it has to be masked out or erased cells
    // would be concealed too.
    cell.foreground = pen.foreground & ~Cell::concealed;
    cell.background = pen.background;
    return cell;
}

void TerminalScreen::useAlternate(bool alternate) {
    alternate_ = alternate;
    activeRows_ = (alternate_ ? alternateBuffer_ : primaryBuffer_).rows.data();
}

void TerminalScreen::putRightHalves(Cell* cell, int column, int width, std::uint32_t style) {
    // The right half carries the character's own background, underline and link.
    for (int extra = 1; extra < width && column + extra < columns_; ++extra) {
        cell[extra] = pen;
        // The style word has no character and no width bits, which gives the width 0 that marks a
        // right half.
        cell[extra].glyph = style;
        cell[extra].combining = 0;
    }
}

void TerminalScreen::copyRow(int row, TerminalLine& out) const {
    const std::span<const Cell> cells = wholeRow(row);
    std::size_t length = cells.size();
    // Only kept cells past the right edge are trimmed: the copy never gets shorter than the screen
    // is wide.
    while (length > static_cast<std::size_t>(columns_) && cells[length - 1].isBlank())
        --length;
    out.resize(length);
    for (std::size_t column = 0; column < length; ++column) {
        std::uint8_t width = cells[column].width();
        if (width == 2 && (column + 1 >= cells.size() || cells[column + 1].width() != 0))
            width = 1;
        cells[column].unpack(out[column], width);
    }
}

void TerminalScreen::setRow(int row, const TerminalLine& line) {
    Cell* cells = rowStart(row);
    for (std::size_t column = 0; column < static_cast<std::size_t>(keptColumns_); ++column)
        cells[column] = column < line.size() ? Cell::pack(line[column]) : Cell{};
}

// On a screen 80 columns wide that was once 120, erasing columns 10 to 80 clears 10 to 119, while
// 10 to 79 leaves column 79 and the kept cells alone. An empty or inverted range erases nothing.
void TerminalScreen::erase(TerminalRect rect, bool selective) {
    const Cell empty = blank();
    const int endRow = std::min(rect.endRow, rows_);
    const int startColumn = std::max(rect.startColumn, 0);
    // What reaches the right edge takes the cells kept past it along.
    const int endColumn = rect.endColumn >= columns_ ? keptColumns_ : rect.endColumn;
    for (int r = std::max(rect.startRow, 0); r < endRow; ++r) {
        Cell* cells = rowStart(r);
        if (!selective && startColumn < endColumn) {
            std::fill(cells + startColumn, cells + endColumn, empty);
            continue;
        }
        for (int c = startColumn; c < endColumn; ++c) {
            if (!selective || (cells[c].glyph & Cell::guarded) == 0)
                cells[c] = empty;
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
    // A shift as large as the rectangle leaves none of its cells inside, so there is nothing to
    // move.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        erase(rect, false);
        return;
    }
    std::vector<Cell*>& rows = (alternate_ ? alternateBuffer_ : primaryBuffer_).rows;
    const bool wholeRows = rect.startColumn == 0 && rect.endColumn == columns_;
    if (wholeRows && rightward == 0) {
        const auto first = rows.begin() + rect.startRow;
        const auto last = rows.begin() + rect.endRow;
        if (downward > 0) {
            // The rows have to be handed over before the rotation, while they are still at the top
            // and not yet erased.
            if (rect.startRow == 0 && !alternate_ && scrolledOff) {
                for (int r = 0; r < downward; ++r)
                    scrolledOff(wholeRow(r));
            }
            // With `downward` 1 on 24 rows, the pointer of row 0 ends up at row 23, whose old
            // cells are then erased below. The table is permuted in place, so `activeRows_` stays
            // valid.
            std::rotate(first, first + downward, last);
        } else {
            std::rotate(first, last + downward, last);
        }
    } else {
        // Cells within rows: a scroll region narrower than the screen, or characters inserted or
        // deleted in a line.
        const int sourceColumn = rect.startColumn + std::max(rightward, 0);
        // For columns 10 to 20 and `rightward` 2, cells are read from 12 and written to 10, 8 of
        // them; with -2 they are read from 10 and written to 12.
        const int destinationColumn = rect.startColumn + std::max(-rightward, 0);
        const int count = width - std::abs(rightward);
        const int moved = height - std::abs(downward);
        for (int i = 0; i < moved; ++i) {
            // Rows are walked from the end the text moves towards, so that each source row is read
            // before it is overwritten.
            const int destinationRow = downward >= 0 ? rect.startRow + i : rect.endRow - 1 - i;
            const int sourceRow = destinationRow + downward;
            const Cell* from = rows[static_cast<std::size_t>(sourceRow)] + sourceColumn;
            Cell* to = rows[static_cast<std::size_t>(destinationRow)] + destinationColumn;
            // Within one row source and destination overlap, so the copy direction must follow the
            // move.
            if (destinationColumn <= sourceColumn)
                std::copy(from, from + count, to);
            else
                std::copy_backward(from, from + count, to + count);
        }
    }
    // What the move uncovered: rows at one end, columns at one side (both make an L).
    if (downward != 0) {
        // For rows 5 to 20, `downward` 3 uncovers 17 to 20 and -3 uncovers 5 to 8.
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
    const Cell empty = blank();
    // The kept width never shrinks; rows below a smaller height are lost, though.
    const int kept = std::max(keptColumns_, columns);
    for (Buffer* buffer : {&primaryBuffer_, &alternateBuffer_}) {
        Buffer resized;
        resized.cells.assign(static_cast<std::size_t>(kept) * static_cast<std::size_t>(rows), empty);
        resized.rows.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            Cell* start = resized.cells.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(kept);
            resized.rows[static_cast<std::size_t>(r)] = start;
            if (r < rows_)
                std::copy_n(buffer->rows[static_cast<std::size_t>(r)], keptColumns_, start);
        }
        *buffer = std::move(resized);
    }
    // The sizes change only after both buffers are copied, as the loop needs the old ones to know
    // what to read. The last call then points `activeRows_` at the new table.
    keptColumns_ = kept;
    columns_ = columns;
    rows_ = rows;
    useAlternate(alternate_);
}

bool TerminalScreen::isBlankFrom(int row, int column) const {
    const std::span<const Cell> cells = wholeRow(row);
    for (std::size_t c = static_cast<std::size_t>(std::max(column, 0)); c < cells.size(); ++c) {
        // A width of 0 is the right half of a wide character, so it counts as text although it has
        // no character of its own.
        if (cells[c].character() != 0 || cells[c].width() == 0)
            return false;
    }
    return true;
}

}  // namespace velmora
