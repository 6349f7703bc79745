#include "VelmoraCore/Terminal/TerminalScrollback.hpp"

#include <algorithm>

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

bool isBlank(const TerminalCell& cell) {
    return cell.character == 0 && cell.width != 0 && cell.background == TerminalCellColor{} &&
           !cell.inverse && cell.link == 0;
}

}  // namespace

std::size_t TerminalScrollback::bytesOf(const Line& line) {
    return sizeof(Line) + line.cells.capacity() * sizeof(std::uint32_t) + line.runs.capacity() * sizeof(Run) +
           line.combining.capacity() * sizeof(line.combining[0]);
}

void TerminalScrollback::push(const TerminalLine& cells) {
    std::size_t used = cells.size();
    while (used > 0 && isBlank(cells[used - 1]))
        --used;
    used = std::min<std::size_t>(used, 0xffff);
    Line line;
    line.cells.reserve(used);
    runs_.clear();
    for (std::size_t column = 0; column < used; ++column) {
        const TerminalCell& cell = cells[column];
        const char32_t character = cell.character > characterMask ? U'\ufffd' : cell.character;
        line.cells.push_back(static_cast<std::uint32_t>(character) |
                             (static_cast<std::uint32_t>(std::min<int>(cell.width, 2)) << widthShift));
        if (cell.combining != 0)
            line.combining.emplace_back(static_cast<std::uint16_t>(column), cell.combining);
        const Run run{static_cast<std::uint16_t>(column),
                      cell.underline,
                      flagsOf(cell),
                      cell.link,
                      cell.foreground,
                      cell.background};
        if (runs_.empty() || runs_.back().underline != run.underline || runs_.back().flags != run.flags ||
            runs_.back().link != run.link || runs_.back().foreground != run.foreground ||
            runs_.back().background != run.background)
            runs_.push_back(run);
    }
    line.runs.assign(runs_.begin(), runs_.end());
    bytes_ += bytesOf(line);
    lines_.push_back(std::move(line));
}

void TerminalScrollback::copyLine(std::size_t index, TerminalLine& out) const {
    const Line& line = lines_[index];
    out.resize(line.cells.size());
    std::size_t run = 0;
    for (std::size_t column = 0; column < line.cells.size(); ++column) {
        while (run + 1 < line.runs.size() && line.runs[run + 1].start <= column)
            ++run;
        const Run& style = line.runs[run];
        TerminalCell& cell = out[column];
        const std::uint32_t word = line.cells[column];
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
        cell.link = style.link;
        cell.foreground = style.foreground;
        cell.background = style.background;
    }
    for (const auto& [column, mark] : line.combining)
        out[column].combining = mark;
}

bool TerminalScrollback::popNewest(TerminalLine& out) {
    if (lines_.empty())
        return false;
    copyLine(lines_.size() - 1, out);
    bytes_ -= bytesOf(lines_.back());
    lines_.pop_back();
    return true;
}

void TerminalScrollback::dropOldest(std::size_t count) {
    count = std::min(count, lines_.size());
    for (std::size_t i = 0; i < count; ++i)
        bytes_ -= bytesOf(lines_[i]);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace velmora
