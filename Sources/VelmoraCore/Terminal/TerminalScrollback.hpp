#pragma once

// The lines that scrolled off the top of the screen, oldest first, kept compact: one 32-bit word
// per cell (character and width) and one style record per run of cells that look alike. A full
// history of coloured output then costs a few bytes per cell instead of a whole cell each.
// Not thread-safe: its emulator's thread owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "VelmoraCore/Terminal/TerminalCell.hpp"

namespace velmora {

class TerminalScrollback final {
public:
    [[nodiscard]] std::size_t size() const { return lines_.size(); }
    [[nodiscard]] bool empty() const { return lines_.empty(); }

    /// Keeps `line` up to its last cell that is not blank.
    void push(const TerminalLine& line);
    /// The cells of line `index` (0 is the oldest), as long as they were kept.
    void copyLine(std::size_t index, TerminalLine& out) const;
    /// Takes the newest line back out; false when there is none.
    bool popNewest(TerminalLine& out);
    void dropOldest(std::size_t count);

    /// What the kept lines hold on the heap, for accounting.
    [[nodiscard]] std::size_t byteSize() const { return bytes_; }

private:
    struct Run {
        std::uint16_t start = 0;  // first column of the run
        std::uint8_t underline = 0;
        std::uint8_t flags = 0;
        std::uint32_t link = 0;
        TerminalCellColor foreground;
        TerminalCellColor background;
    };
    struct Line {
        std::vector<std::uint32_t> cells;  // character in the low 21 bits, width above them
        std::vector<Run> runs;
        std::vector<std::pair<std::uint16_t, char32_t>> combining;  // (column, mark), mostly empty
    };

    static std::size_t bytesOf(const Line& line);

    std::deque<Line> lines_;
    std::vector<Run> runs_;  // the runs of the line being pushed
    std::size_t bytes_ = 0;
};

}  // namespace velmora
