#pragma once

// The cells of the screen as libvterm's state layer writes them: a primary and an alternate buffer
// of rows, the pen new text is written with, and the moves and erases of the escape sequences.
// Rows are separate vectors so that scrolling moves rows, not cells: a line feed at the bottom
// costs one row, however large the screen. Not thread-safe: its emulator's thread owns it.

#include <cstdint>
#include <functional>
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
    /// A row leaving the top of the primary screen, oldest first.
    using ScrolledOff = std::function<void(const TerminalLine&)>;

    TerminalScreen(int columns, int rows);

    [[nodiscard]] int columns() const { return columns_; }
    [[nodiscard]] int rows() const { return rows_; }

    /// What new text and erased cells take their colours from.
    TerminalCell pen;

    /// Row `row` of the buffer in use; one cell per column. A wide character's right half has
    /// width 0 and the character's style.
    [[nodiscard]] const TerminalLine& row(int row) const { return active()[static_cast<std::size_t>(row)]; }
    TerminalLine& row(int row) { return active()[static_cast<std::size_t>(row)]; }
    /// A copy of a row with the widths a reader expects: a wide character whose right half was
    /// overwritten counts as narrow.
    void copyRow(int row, TerminalLine& out) const;

    /// Writes one character (with its combining marks) over `width` cells in the pen's style, with
    /// a hyperlink id and faintness that the pen does not carry. Inline: it runs for every
    /// character of the output.
    void put(int row, int column, const std::uint32_t* characters, int width, bool guarded,
             std::uint32_t link, bool faint) {
        if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
            return;
        // Each cell is copied from the pen and then given its own fields: copying a cell that was
        // just written field by field stalls the processor, and this runs for every character.
        TerminalCell* cells = this->row(row).data();
        auto write = [&](TerminalCell& cell, char32_t character, char32_t combining, std::uint8_t cellWidth) {
            cell = pen;
            cell.character = character;
            cell.combining = combining;
            cell.width = cellWidth;
            cell.guarded = guarded;
            cell.link = link;
            cell.faint = faint;
        };
        write(cells[column], characters[0], characters[0] != 0 ? characters[1] : 0, width >= 2 ? 2 : 1);
        // The right half carries the character's own background, underline and link.
        for (int extra = 1; extra < width && column + extra < columns_; ++extra)
            write(cells[column + extra], 0, 0, 0);
    }

    /// Blanks the cells in the pen's colours; `selective` spares protected cells.
    void erase(TerminalRect rect, bool selective);
    /// Moves the cells of `rect` up by `downward` rows (down when negative) and left by
    /// `rightward` columns, blanking what they uncover. Whole rows leaving the top of the primary
    /// screen go to `scrolledOff` first.
    void scroll(TerminalRect rect, int downward, int rightward, const ScrolledOff& scrolledOff);

    void useAlternate(bool alternate) { alternate_ = alternate; }
    [[nodiscard]] bool isAlternate() const { return alternate_; }

    /// New size; the top-left cells stay where they are.
    void resize(int columns, int rows);

    /// Whether `row` has nothing from `column` to its end.
    [[nodiscard]] bool isBlankFrom(int row, int column) const;

private:
    std::vector<TerminalLine>& active() { return alternate_ ? alternateRows_ : primaryRows_; }
    [[nodiscard]] const std::vector<TerminalLine>& active() const {
        return alternate_ ? alternateRows_ : primaryRows_;
    }
    [[nodiscard]] TerminalCell blank() const;

    int columns_;
    int rows_;
    bool alternate_ = false;
    std::vector<TerminalLine> primaryRows_;
    std::vector<TerminalLine> alternateRows_;
};

}  // namespace velmora
