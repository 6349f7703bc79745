#include "VelmoraCore/Terminal/TerminalScrollback.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint32_t characterMask = (1u << 21) - 1;
constexpr int widthShift = 21;

enum Flag : std::uint8_t {
    bold = 1,
    italic = 2,
    inverse = 4,
    strike = 8,
    blink = 16,
    faint = 32,
};

std::uint8_t flagsOf(const TerminalCell& cell) {
    return static_cast<std::uint8_t>((cell.bold ? bold : 0) | (cell.italic ? italic : 0) |
                                     (cell.inverse ? inverse : 0) | (cell.strike ? strike : 0) |
                                     (cell.blink ? blink : 0) | (cell.faint ? faint : 0));
}

// A cell's style as two stretches of plain bytes, compared at once: underline to faint, then the
// link and both colours. Neither stretch has padding inside.
constexpr std::size_t attributeBytes = offsetof(TerminalCell, guarded) - offsetof(TerminalCell, underline);
constexpr std::size_t linkAndColourBytes =
    offsetof(TerminalCell, background) + sizeof(TerminalCellColor) - offsetof(TerminalCell, link);
static_assert(attributeBytes == 7 &&
                  linkAndColourBytes == sizeof(std::uint32_t) + 2 * sizeof(TerminalCellColor),
              "the style fields of a cell must lie side by side");

bool sameStyle(const TerminalCell& a, const TerminalCell& b) {
    return std::memcmp(&a.underline, &b.underline, attributeBytes) == 0 &&
           std::memcmp(&a.link, &b.link, linkAndColourBytes) == 0;
}

bool isBlank(const TerminalCell& cell) {
    return cell.character == 0 && cell.width != 0 && cell.background == TerminalCellColor{} &&
           !cell.inverse && cell.link == 0;
}

}  // namespace

std::size_t TerminalScrollback::byteSize() const {
    return lines_.size() * sizeof(Line) + cells_.size() * sizeof(std::uint32_t) + runs_.size() * sizeof(Run) +
           marks_.size() * sizeof(marks_.front());
}

void TerminalScrollback::push(const TerminalLine& cells) {
    std::size_t used = cells.size();
    while (used > 0 && isBlank(cells[used - 1]))
        --used;
    used = std::min<std::size_t>(used, 0xffff);
    Line line;
    line.firstCell = droppedCells_ + cells_.size();
    line.firstRun = droppedRuns_ + runs_.size();
    line.firstMark = droppedMarks_ + marks_.size();
    line.cellCount = static_cast<std::uint16_t>(used);
    words_.resize(used);
    for (std::size_t column = 0; column < used; ++column) {
        const TerminalCell& cell = cells[column];
        const char32_t character = cell.character > characterMask ? U'\ufffd' : cell.character;
        // A wide character whose right half was overwritten is kept as a narrow one.
        const std::uint32_t width =
            cell.width == 2 && (column + 1 >= cells.size() || cells[column + 1].width != 0) ? 1 : cell.width;
        words_[column] =
            static_cast<std::uint32_t>(character) | (std::min<std::uint32_t>(width, 2) << widthShift);
        if (cell.combining != 0) {
            marks_.emplace_back(static_cast<std::uint16_t>(column), cell.combining);
            ++line.markCount;
        }
        if (column > 0 && sameStyle(cells[column - 1], cell))
            continue;
        runs_.push_back({static_cast<std::uint16_t>(column), cell.underline, flagsOf(cell), cell.link,
                         cell.foreground, cell.background});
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
        while (run + 1 < line.runCount && runs_[firstRun + run + 1].start <= column)
            ++run;
        const Run& style = runs_[firstRun + run];
        TerminalCell& cell = out[column];
        const std::uint32_t word = cells_[firstCell + column];
        cell.character = word & characterMask;
        cell.combining = 0;
        cell.width = static_cast<std::uint8_t>(word >> widthShift);
        cell.underline = style.underline;
        cell.bold = (style.flags & bold) != 0;
        cell.italic = (style.flags & italic) != 0;
        cell.inverse = (style.flags & inverse) != 0;
        cell.strike = (style.flags & strike) != 0;
        cell.blink = (style.flags & blink) != 0;
        cell.faint = (style.flags & faint) != 0;
        cell.guarded = false;
        cell.link = style.link;
        cell.foreground = style.foreground;
        cell.background = style.background;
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
