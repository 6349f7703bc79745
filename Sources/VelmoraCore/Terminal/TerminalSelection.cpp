/*
 * Turns pointer positions into a half-open range of cells and reads that range back as text.
 * start() sets an anchor and a granularity, and extend() recomputes the range from that anchor to
 * the newest point, so extend() has no effect without an earlier start() or selectAll(). Both ends
 * are kept as stable line numbers and become line indexes again in range(), on which isSelected()
 * and text() are built. cellsChanged() drops the selection when a covered cell changes.
 */
#include "VelmoraCore/Terminal/TerminalSelection.hpp"

#include <algorithm>

#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

void TerminalSelection::start(TerminalPoint point, TerminalSelectionGranularity granularity) {
    // With character granularity the cells are empty here, yet the selection exists and gives
    // extend() its anchor.
    selection_ = Selection{stable(point), granularity, cellsBetween(point, point, granularity)};
}

void TerminalSelection::extend(TerminalPoint point) {
    if (!selection_)
        return;
    const auto anchorLine = lines_.lineIndex(selection_->anchor.line);
    // Without the anchor's line the range cannot be recomputed, so the selection ends instead of
    // jumping to other text.
    if (!anchorLine) {
        selection_.reset();
        return;
    }
    selection_->cells =
        cellsBetween({*anchorLine, selection_->anchor.column}, point, selection_->granularity);
}

// Covers the lines present at the time of the call; lines added later are not included.
void TerminalSelection::selectAll() {
    const TerminalPoint first{0, 0};
    selection_ = Selection{stable(first), TerminalSelectionGranularity::line,
                           cellsBetween(first, {lines_.lineCount() - 1, lines_.columns() - 1},
                                        TerminalSelectionGranularity::line)};
}

void TerminalSelection::cellsChanged(std::size_t line, int startColumn, int endColumn) {
    if (!selection_ || !selection_->cells || startColumn >= endColumn)
        return;
    const std::uint64_t changed = lines_.stableLine(line);
    // Two half-open ranges overlap when each starts before the other ends; points compare by line,
    // then column. For a selection ending at column 2 of a line, a change to columns [2, 4) there
    // leaves it alone, while [1, 4) ends it.
    if (StablePoint{changed, startColumn} < selection_->cells->second &&
        selection_->cells->first < StablePoint{changed, endColumn})
        selection_.reset();
}

// Grows from the point in both directions while the cells hold word characters. In "cat
// src/a.cpp", column 6 gives [4, 13); the space at column 3 gives just [3, 4).
TerminalMatch TerminalSelection::wordAround(TerminalPoint point) const {
    TerminalLine cells;
    lines_.copyLine(point.line, cells);
    const int size = static_cast<int>(cells.size());
    int column = std::clamp(point.column, 0, std::max(size - 1, 0));
    // The right half of a wide character belongs to its left half.
    if (column > 0 && column < size && cells[static_cast<std::size_t>(column)].width == 0)
        --column;
    auto isWord = [&](int c) {
        const TerminalCell& cell = cells[static_cast<std::size_t>(c)];
        // The right half of a wide character answers for its left half, so the scans do not stop
        // in the middle of a character.
        return cell.width == 0
                   ? TerminalText::isWordCharacter(cells[static_cast<std::size_t>(c - 1)].character)
                   : TerminalText::isWordCharacter(cell.character);
    };
    // Also taken for an empty row, where the column is clamped to 0 and the size is 0.
    if (column >= size || !isWord(column))
        return {point.line, point.column, point.column + 1};
    int start = column;
    while (start > 0 && isWord(start - 1))
        --start;
    int end = column + 1;
    while (end < size && isWord(end))
        ++end;
    return {point.line, start, end};
}

std::optional<std::pair<TerminalSelection::StablePoint, TerminalSelection::StablePoint>>
TerminalSelection::cellsBetween(TerminalPoint first, TerminalPoint last,
                                TerminalSelectionGranularity granularity) const {
    // Dragging backwards gives the same range as dragging forwards; the anchor itself is kept
    // apart in Selection.
    if (last < first)
        std::swap(first, last);
    auto between = [this](TerminalPoint from, TerminalPoint to) {
        return std::pair{stable(from), stable(to)};
    };
    switch (granularity) {
        case TerminalSelectionGranularity::character:
            // A click without a drag selects nothing.
            if (first == last)
                return std::nullopt;
            // The cell under the last point is included, hence the + 1: dragging from column 3 to
            // 7 covers [3, 8).
            return between(first, TerminalPoint{last.line, last.column + 1});
        case TerminalSelectionGranularity::word: {
            // Both ends widen to their whole word, so the word at the anchor stays selected
            // whichever way the drag goes.
            const TerminalMatch firstWord = wordAround(first);
            const TerminalMatch lastWord = wordAround(last);
            return between(TerminalPoint{first.line, firstWord.startColumn},
                           TerminalPoint{last.line, lastWord.endColumn});
        }
        case TerminalSelectionGranularity::line: {
            // To the end of the last line, cells kept past the right edge included.
            TerminalLine cells;
            lines_.copyLine(last.line, cells);
            return between(
                TerminalPoint{first.line, 0},
                TerminalPoint{last.line, std::max(lines_.columns(), static_cast<int>(cells.size()))});
        }
    }
    return std::nullopt;
}

std::optional<std::pair<TerminalPoint, TerminalPoint>> TerminalSelection::range() const {
    if (!selection_ || !selection_->cells)
        return std::nullopt;
    const auto firstLine = lines_.lineIndex(selection_->cells->first.line);
    const auto lastLine = lines_.lineIndex(selection_->cells->second.line);
    // Both ends must still have a line. If the first one has left the scrollback, nothing is
    // reported, not even the lines that remain.
    if (!firstLine || !lastLine)
        return std::nullopt;
    return std::pair{TerminalPoint{*firstLine, selection_->cells->first.column},
                     TerminalPoint{*lastLine, selection_->cells->second.column}};
}

// Resolves the range again on each call, so it follows the scrollback without any cached index.
bool TerminalSelection::isSelected(std::size_t line, int column) const {
    const auto selected = range();
    if (!selected)
        return false;
    const TerminalPoint point{line, column};
    return !(point < selected->first) && point < selected->second;
}

// Joins the rows with '\n' after cutting the spaces at the end of each. Rows "ls   ", "", "a" and
// "" give "ls\n\na": the blank row in the middle stays, the last one goes.
std::string TerminalSelection::text() const {
    const auto selected = range();
    if (!selected)
        return {};
    std::string text;
    TerminalLine cells;
    for (std::size_t line = selected->first.line; line <= selected->second.line; ++line) {
        lines_.copyLine(line, cells);
        const int start = line == selected->first.line ? selected->first.column : 0;
        // On a row before the last, the end is the row's own size, which may exceed the screen's
        // width. utf8() clamps an end column that lies past the cells.
        const int end =
            line == selected->second.line ? selected->second.column : static_cast<int>(cells.size());
        std::string part = TerminalText::utf8(cells, start, end);
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (line != selected->first.line)
            text.push_back('\n');
        text.append(part);
    }
    // Empty rows below the last output are not part of what the user wants.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace velmora
