#pragma once

// The lines that scrolled off the top of the screen, oldest first, kept compact: each cell's
// character and width in one to four bytes (one for ASCII) and one 16-byte style record per run of
// cells that look alike. A full history of coloured output then costs about a byte per cell
// instead of a whole cell each. The cells, runs and marks of all lines share three queues, so a
// line scrolling in and the oldest one leaving allocate nothing of their own.
// Not thread-safe: its emulator's thread owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "VelmoraCore/Terminal/TerminalCell.hpp"

namespace velmora {

class TerminalScrollback final {
public:
    [[nodiscard]] std::size_t size() const { return lines_.size(); }
    [[nodiscard]] bool empty() const { return lines_.empty(); }

    /// Keeps `line` up to its last cell that is not blank.
    void push(std::span<const TerminalPackedCell> line);
    /// The cells of line `index` (0 is the oldest), as long as they were kept.
    void copyLine(std::size_t index, TerminalLine& out) const;
    /// Takes the newest line back out; false when there is none.
    bool popNewest(TerminalLine& out);
    void dropOldest(std::size_t count);

    /// What the kept lines hold, for accounting.
    [[nodiscard]] std::size_t byteSize() const;

private:
    struct Run {
        std::uint32_t style = 0;  // the packed cell's style bits, first column of the run below them
        std::uint32_t link = 0;
        std::uint32_t foreground = 0;
        std::uint32_t background = 0;
    };
    // Where a line's parts start in the shared queues, counted from the first element ever
    // pushed, and how many it has. A line's cell bytes end where the next line's start.
    struct Line {
        std::uint64_t firstCell = 0;
        std::uint64_t firstRun = 0;
        std::uint64_t firstMark = 0;
        std::uint16_t cellCount = 0;
        std::uint16_t runCount = 0;
        std::uint16_t markCount = 0;
    };

    std::deque<Line> lines_;
    std::deque<std::uint8_t> cells_;  // each cell's character and width in one to four bytes
    std::deque<Run> runs_;
    std::deque<std::pair<std::uint16_t, char32_t>> marks_;  // (column, combining mark), mostly none
    std::vector<std::uint8_t> bytes_;                       // the cells of the line being pushed
    // How many elements left the front of each queue.
    std::uint64_t droppedCells_ = 0;
    std::uint64_t droppedRuns_ = 0;
    std::uint64_t droppedMarks_ = 0;
};

}  // namespace velmora
