/*
 * Packs each line into three shared queues: encoded cells, style runs and combining marks. A line
 * records where its parts start, counted from the first element ever pushed, and subtracting the
 * matching dropped counter gives the current place in the queue. Lines can therefore leave at the
 * front without the others being rewritten, as long as each counter advances by just what was
 * erased. Cells vary in length, so a line is read back from its start, with its runs followed
 * alongside.
 */
#include "VelmoraCore/Terminal/TerminalScrollback.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmora {

namespace {

using Cell = TerminalPackedCell;

// A run keeps its first column in the low 16 bits of its style word, which also limits a line to
// 65535 cells.
constexpr std::uint32_t columnMask = 0xffff;
static_assert((Cell::styleMask & columnMask) == 0, "a run's column must not overlap its style bits");

// A cell's character and width (the low 23 bits of its glyph word) as bytes: ASCII one cell wide
// as itself, the right half of a wide character as one marker byte, other characters of the
// basic plane as a marker for the width and two bytes, anything else as a marker and three bytes.
constexpr std::uint8_t rightHalfByte = 0x80;
constexpr std::uint8_t narrowByte = 0x81;
constexpr std::uint8_t wideByte = 0x82;
constexpr std::uint8_t wordByte = 0x83;
constexpr std::uint32_t narrow = 1u << Cell::widthShift;
constexpr std::uint32_t wide = 2u << Cell::widthShift;

// A wide U+4E2D becomes 0x82, 0x2D, 0x4E: the marker, then the low byte first. The markers start
// at 0x80, so no ASCII byte can be taken for one. Past the basic plane the three bytes hold the
// width bits as well.
void encode(std::uint32_t word, std::vector<std::uint8_t>& out) {
    const std::uint32_t character = word & Cell::characterMask;
    const std::uint32_t width = word & Cell::widthMask;
    if (width == narrow && character < 0x80) {
        out.push_back(static_cast<std::uint8_t>(character));
    } else if (word == 0) {
        out.push_back(rightHalfByte);
    } else if ((width == narrow || width == wide) && character <= 0xffff) {
        out.insert(out.end(), {width == narrow ? narrowByte : wideByte, static_cast<std::uint8_t>(character),
                               static_cast<std::uint8_t>(character >> 8)});
    } else {
        out.insert(out.end(), {wordByte, static_cast<std::uint8_t>(word),
                               static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16)});
    }
}

// Reads one cell's word at `at` and moves past it.
template <typename Iterator>
std::uint32_t decode(Iterator& at) {
    const std::uint8_t first = *at++;
    if (first < 0x80)
        return first | narrow;
    if (first == rightHalfByte)
        return 0;
    std::uint32_t value = *at++;
    value |= std::uint32_t{*at++} << 8;
    if (first == narrowByte)
        return value | narrow;
    if (first == wideByte)
        return value | wide;
    // The width is already in these three bytes, so none is added here.
    return value | std::uint32_t{*at++} << 16;
}

}  // namespace

// Counts the elements held, not the spare room of the queues or the buffer `push` reuses.
std::size_t TerminalScrollback::byteSize() const {
    return lines_.size() * sizeof(Line) + cells_.size() + runs_.size() * sizeof(Run) +
           marks_.size() * sizeof(marks_.front());
}

void TerminalScrollback::push(std::span<const Cell> cells) {
    std::size_t used = cells.size();
    while (used > 0 && cells[used - 1].isBlank())
        --used;
    // The cell count and the run and mark columns are 16-bit, so anything further right is cut
    // off.
    used = std::min<std::size_t>(used, columnMask);
    Line line;
    // Taken before anything is appended, so these are the places where this line's parts will
    // begin.
    line.firstCell = droppedCells_ + cells_.size();
    line.firstRun = droppedRuns_ + runs_.size();
    line.firstMark = droppedMarks_ + marks_.size();
    line.cellCount = static_cast<std::uint16_t>(used);
    bytes_.clear();
    std::uint32_t style = 0;
    const Cell* previous = nullptr;
    for (std::size_t column = 0; column < used; ++column) {
        const Cell& cell = cells[column];
        std::uint32_t word = cell.glyph & (Cell::characterMask | Cell::widthMask);
        // A wide character whose right half was overwritten is kept as a narrow one.
        if (cell.width() == 2 && (column + 1 >= cells.size() || cells[column + 1].width() != 0))
            word = (word & Cell::characterMask) | 1u << Cell::widthShift;
        encode(word, bytes_);
        if (cell.combining != 0) {
            marks_.emplace_back(static_cast<std::uint16_t>(column), cell.combining);
            ++line.markCount;
        }
        const std::uint32_t cellStyle = cell.glyph & Cell::styleMask;
        // The first cell always opens a run, so a line with cells has one at column 0, which
        // `copyLine` relies on. Three red cells followed by two plain ones give runs at columns 0
        // and 3. `previous` stays on the run's first cell, which is enough because all cells of a
        // run look alike.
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
    cells_.insert(cells_.end(), bytes_.begin(), bytes_.end());
    lines_.push_back(line);
}

// `index` must be below `size()`. An empty line has no runs and reads none.
void TerminalScrollback::copyLine(std::size_t index, TerminalLine& out) const {
    const Line& line = lines_[index];
    out.resize(line.cellCount);
    auto bytes = cells_.begin() + static_cast<std::ptrdiff_t>(line.firstCell - droppedCells_);
    const auto firstRun = static_cast<std::size_t>(line.firstRun - droppedRuns_);
    std::size_t run = 0;
    for (std::size_t column = 0; column < line.cellCount; ++column) {
        // Moves on once the next run starts at or before this column; the last run reaches to the
        // line's end.
        while (run + 1 < line.runCount && (runs_[firstRun + run + 1].style & columnMask) <= column)
            ++run;
        const Run& style = runs_[firstRun + run];
        Cell cell;
        cell.glyph = decode(bytes) | (style.style & Cell::styleMask);
        cell.link = style.link;
        cell.foreground = style.foreground;
        cell.background = style.background;
        cell.unpack(out[column], cell.width());
    }
    const auto firstMark = static_cast<std::size_t>(line.firstMark - droppedMarks_);
    for (std::size_t i = 0; i < line.markCount; ++i) {
        // Marks go in after the cells are unpacked, as unpacking fills in the whole cell from one
        // that carries no mark.
        const auto& [column, mark] = marks_[firstMark + i];
        out[column].combining = mark;
    }
}

bool TerminalScrollback::popNewest(TerminalLine& out) {
    if (lines_.empty())
        return false;
    copyLine(lines_.size() - 1, out);
    const Line& line = lines_.back();
    // A line doesn't store its byte length, but the newest one's bytes reach to the end of the
    // queue. The dropped counters stay as they are: they count only what left at the front, so the
    // next push takes up the same positions again.
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(line.firstCell - droppedCells_), cells_.end());
    runs_.erase(runs_.end() - line.runCount, runs_.end());
    marks_.erase(marks_.end() - line.markCount, marks_.end());
    // `line` refers to this entry, so it has to go last.
    lines_.pop_back();
    return true;
}

void TerminalScrollback::dropOldest(std::size_t count) {
    // Asking for more lines than there are empties the scrollback.
    count = std::min(count, lines_.size());
    if (count == 0)
        return;
    // The lines are stored in order: everything before the first kept line goes.
    const bool all = count == lines_.size();
    // When every line goes there is no first kept line to ask, so the end of each queue is used.
    const std::uint64_t cellEnd = all ? droppedCells_ + cells_.size() : lines_[count].firstCell;
    const std::uint64_t runEnd = all ? droppedRuns_ + runs_.size() : lines_[count].firstRun;
    const std::uint64_t markEnd = all ? droppedMarks_ + marks_.size() : lines_[count].firstMark;
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(cellEnd - droppedCells_));
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(runEnd - droppedRuns_));
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(markEnd - droppedMarks_));
    // With lines starting at bytes 0, 10 and 20, dropping one erases 10 bytes and sets the counter
    // to 10. The line at 20 is then found at 20 - 10 = 10, its new place in the queue.
    droppedCells_ = cellEnd;
    droppedRuns_ = runEnd;
    droppedMarks_ = markEnd;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace velmora
