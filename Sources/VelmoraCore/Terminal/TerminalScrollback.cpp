#include "VelmoraCore/Terminal/TerminalScrollback.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmora {

namespace {

using Cell = TerminalPackedCell;

constexpr std::uint32_t columnMask = 0xffff;
static_assert((Cell::styleMask & columnMask) == 0, "a run's column must not overlap its style bits");

bool isBlank(const Cell& cell) {
    return (cell.glyph & (Cell::characterMask | Cell::inverse)) == 0 && (cell.glyph & Cell::widthMask) != 0 &&
           cell.background == 0 && cell.link == 0;
}

}  // namespace

std::size_t TerminalScrollback::byteSize() const {
    return lines_.size() * sizeof(Line) + cells_.size() * sizeof(std::uint32_t) + runs_.size() * sizeof(Run) +
           marks_.size() * sizeof(marks_.front());
}

void TerminalScrollback::push(std::span<const Cell> cells) {
    std::size_t used = cells.size();
    while (used > 0 && isBlank(cells[used - 1]))
        --used;
    used = std::min<std::size_t>(used, columnMask);
    Line line;
    line.firstCell = droppedCells_ + cells_.size();
    line.firstRun = droppedRuns_ + runs_.size();
    line.firstMark = droppedMarks_ + marks_.size();
    line.cellCount = static_cast<std::uint16_t>(used);
    words_.resize(used);
    std::uint32_t style = 0;
    const Cell* previous = nullptr;
    for (std::size_t column = 0; column < used; ++column) {
        const Cell& cell = cells[column];
        std::uint32_t word = cell.glyph & (Cell::characterMask | Cell::widthMask);
        // A wide character whose right half was overwritten is kept as a narrow one.
        if (cell.width() == 2 && (column + 1 >= cells.size() || cells[column + 1].width() != 0))
            word = (word & Cell::characterMask) | 1u << Cell::widthShift;
        words_[column] = word;
        if (cell.combining != 0) {
            marks_.emplace_back(static_cast<std::uint16_t>(column), cell.combining);
            ++line.markCount;
        }
        const std::uint32_t cellStyle = cell.glyph & Cell::styleMask;
        if (previous != nullptr && cellStyle == style && cell.link == previous->link &&
            cell.foreground == previous->foreground && cell.background == previous->background)
            continue;
        style = cellStyle;
        previous = &cell;
        runs_.push_back(
            {cellStyle | static_cast<std::uint32_t>(column), cell.link, cell.foreground, cell.background});
        ++line.runCount;
    }
    // One copy per line: appending to the queue cell by cell costs more than the loop above.
    cells_.insert(cells_.end(), words_.begin(), words_.end());
    lines_.push_back(line);
}

void TerminalScrollback::copyLine(std::size_t index, TerminalLine& out) const {
    const Line& line = lines_[index];
    out.resize(line.cellCount);
    const auto firstCell = static_cast<std::size_t>(line.firstCell - droppedCells_);
    const auto firstRun = static_cast<std::size_t>(line.firstRun - droppedRuns_);
    std::size_t run = 0;
    for (std::size_t column = 0; column < line.cellCount; ++column) {
        while (run + 1 < line.runCount && (runs_[firstRun + run + 1].style & columnMask) <= column)
            ++run;
        const Run& style = runs_[firstRun + run];
        Cell cell;
        cell.glyph = cells_[firstCell + column] | (style.style & Cell::styleMask);
        cell.link = style.link;
        cell.foreground = style.foreground;
        cell.background = style.background;
        cell.unpack(out[column], cell.width());
    }
    const auto firstMark = static_cast<std::size_t>(line.firstMark - droppedMarks_);
    for (std::size_t i = 0; i < line.markCount; ++i) {
        const auto& [column, mark] = marks_[firstMark + i];
        out[column].combining = mark;
    }
}

bool TerminalScrollback::popNewest(TerminalLine& out) {
    if (lines_.empty())
        return false;
    copyLine(lines_.size() - 1, out);
    const Line& line = lines_.back();
    cells_.erase(cells_.end() - line.cellCount, cells_.end());
    runs_.erase(runs_.end() - line.runCount, runs_.end());
    marks_.erase(marks_.end() - line.markCount, marks_.end());
    lines_.pop_back();
    return true;
}

void TerminalScrollback::dropOldest(std::size_t count) {
    count = std::min(count, lines_.size());
    if (count == 0)
        return;
    // The lines are stored in order: everything before the first kept line goes.
    const bool all = count == lines_.size();
    const std::uint64_t cellEnd = all ? droppedCells_ + cells_.size() : lines_[count].firstCell;
    const std::uint64_t runEnd = all ? droppedRuns_ + runs_.size() : lines_[count].firstRun;
    const std::uint64_t markEnd = all ? droppedMarks_ + marks_.size() : lines_[count].firstMark;
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(cellEnd - droppedCells_));
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(runEnd - droppedRuns_));
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(markEnd - droppedMarks_));
    droppedCells_ = cellEnd;
    droppedRuns_ = runEnd;
    droppedMarks_ = markEnd;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace velmora
