#pragma once

// The cells of the screen as libvterm's state layer writes them: a primary and an alternate buffer
// of rows, the pen new text is written with, and the moves and erases of the escape sequences.
// Each buffer is one block of packed cells with a table of row starts, so that scrolling moves
// row pointers, not cells: a line feed at the bottom costs one pointer rotation, however large
// the screen. A row's cells are as many as the screen has ever been wide: a narrower screen keeps
// the cells past its right edge, so that widening it again shows them, as do the scrollback and
// search; erasing up to the right edge erases them too. Not thread-safe: its emulator's thread
// owns it.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "VelmoraCore/Terminal/TerminalCell.hpp"

namespace velmora {

/// Rows [startRow, endRow) by columns [startColumn, endColumn).
struct TerminalRect {
    int startRow = 0;
    int endRow = 0;
    int startColumn = 0;
    int endColumn = 0;
};

class TerminalScreen final {
public:
    using Cell = TerminalPackedCell;
    /// A row leaving the top of the primary screen, oldest first.
    using ScrolledOff = std::function<void(std::span<const Cell>)>;

    TerminalScreen(int columns, int rows);

    [[nodiscard]] int columns() const { return columns_; }
    [[nodiscard]] int rows() const { return rows_; }

    /// What new text takes its style, hyperlink, faintness and concealment from, and erased cells
    /// their colours.
    /// Its character and width are ignored.
    Cell pen;

    /// Row `row` of the buffer in use; one cell per column. A wide character's right half has
    /// width 0 and the character's style.
    [[nodiscard]] std::span<const Cell> row(int row) const {
        return {activeRows_[static_cast<std::size_t>(row)], static_cast<std::size_t>(columns_)};
    }
    /// A row with the cells kept past the right edge.
    [[nodiscard]] std::span<const Cell> wholeRow(int row) const {
        return {activeRows_[static_cast<std::size_t>(row)], static_cast<std::size_t>(keptColumns_)};
    }
    /// A copy of a row with the widths a reader expects (a wide character whose right half was
    /// overwritten counts as narrow): one cell per column, then the kept cells up to the last one
    /// that is not blank.
    void copyRow(int row, TerminalLine& out) const;
    /// Replaces a row with `line`, cut or padded with default blanks to the row's kept width.
    void setRow(int row, const TerminalLine& line);

    /// Writes one character (with its first combining mark) over `width` cells in the pen's style.
    /// Inline: it runs for every character of the output.
    void put(int row, int column, const std::uint32_t* characters, int width, bool guarded) {
        if (static_cast<unsigned>(row) >= static_cast<unsigned>(rows_) ||
            static_cast<unsigned>(column) >= static_cast<unsigned>(columns_))
            return;
        Cell* cell = activeRows_[static_cast<std::size_t>(row)] + column;
        std::uint32_t character = characters[0];
        if (character > Cell::characterMask)
            character = U'\ufffd';
        const std::uint32_t style =
            (pen.glyph & ~(Cell::characterMask | Cell::widthMask)) | (guarded ? Cell::guarded : 0);
        // Field by field: copying the pen whole and then patching it costs more.
        cell->glyph = style | character | (width >= 2 ? 2u : 1u) << Cell::widthShift;
        cell->combining = character != 0 ? characters[1] : 0;
        cell->link = pen.link;
        cell->foreground = pen.foreground;
        cell->background = pen.background;
        if (width >= 2) [[unlikely]]
            putRightHalves(cell, column, width, style);
    }

    /// Blanks the cells in the pen's colours; `selective` spares protected cells.
    void erase(TerminalRect rect, bool selective);
    /// Moves the cells of `rect` up by `downward` rows (down when negative) and left by
    /// `rightward` columns, blanking what they uncover. Whole rows leaving the top of the primary
    /// screen go to `scrolledOff` first.
    void scroll(TerminalRect rect, int downward, int rightward, const ScrolledOff& scrolledOff);

    void useAlternate(bool alternate);
    [[nodiscard]] bool isAlternate() const { return alternate_; }

    /// New size; the top-left cells stay where they are, and so do the cells past a narrower
    /// right edge.
    void resize(int columns, int rows);

    /// Whether `row` has nothing from `column` to its end, kept cells included.
    [[nodiscard]] bool isBlankFrom(int row, int column) const;

private:
    struct Buffer {
        std::vector<Cell> cells;
        std::vector<Cell*> rows;  // where each row starts in `cells`, top first
    };
    [[nodiscard]] Cell blank() const;
    void putRightHalves(Cell* cell, int column, int width, std::uint32_t style);
    [[nodiscard]] Cell* rowStart(int row) const { return activeRows_[static_cast<std::size_t>(row)]; }

    int columns_;
    int rows_;
    int keptColumns_ = 0;  // cells per row in memory: the widest the screen has been
    bool alternate_ = false;
    Buffer primaryBuffer_;
    Buffer alternateBuffer_;
    Cell* const* activeRows_ = nullptr;  // the row table of the buffer in use
};

}  // namespace velmora
