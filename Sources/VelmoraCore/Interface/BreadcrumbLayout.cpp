/*
 * Turns path segments into positioned cells and answers pointer and keyboard questions about them.
 * layoutCells builds candidate rows with makeCells, measures each with totalWidth, and fills in x
 * and width only once the row is final. indexAt reads those positions, so it finds nothing in
 * cells taken straight from makeCells. Focus and activation work on an index and a cell count
 * alone, and nothing is kept between calls.
 */
#include "VelmoraCore/Interface/BreadcrumbLayout.hpp"

#include <algorithm>

namespace velmora::BreadcrumbLayout {

std::vector<BreadcrumbCell> makeCells(const std::vector<BreadcrumbSegment>& segments,
                                      std::optional<std::size_t> hiddenUntil) {
    std::vector<BreadcrumbCell> cells;
    if (segments.empty())
        return cells;
    const std::size_t last = segments.size() - 1;
    cells.push_back({segments.front().title, segments.front(), false, last == 0});
    std::size_t i = 1;
    if (hiddenUntil && segments.size() > 1) {
        cells.push_back({std::string(collapseTitle), segments[1], false, false});
        // The first segment shown after "…": with 5 segments and a value of 3, segments 1 and 2
        // are hidden while 3 and 4 follow.
        i = *hiddenUntil;
    }
    for (; i <= last; ++i)
        cells.push_back({segments[i].title, segments[i], i > 1, i == last});
    return cells;
}

double totalWidth(const std::vector<BreadcrumbCell>& cells, const TextWidth& measure) {
    double width = 0;
    for (const BreadcrumbCell& cell : cells)
        width += measure(cell.title) + (cell.showsLeadingSeparator ? separatorWidth : 0);
    return width;
}

std::vector<BreadcrumbCell> layoutCells(const std::vector<BreadcrumbSegment>& segments, double availableWidth,
                                        const TextWidth& measure) {
    if (segments.empty())
        return {};
    std::vector<BreadcrumbCell> cells = makeCells(segments, std::nullopt);
    if (totalWidth(cells, measure) > availableWidth && segments.size() >= 3) {
        bool fitted = false;
        // Each step hides one more segment, so the first fit keeps the most. With a root of 5, "…"
        // of 10 and three names of 40, the full row takes 143; at 120 available, k = 2 gives 5 +
        // 10 + 49 + 49 = 113 and stops.
        for (std::size_t k = 2; k < segments.size() && !fitted; ++k) {
            cells = makeCells(segments, k);
            fitted = totalWidth(cells, measure) <= availableWidth;
        }
        // When nothing fits the loop ends on k = count - 1: root, "…" and the last segment.
    }
    // The current folder's whole name tells more than the way to it: the root, then "…", give
    // way before the last title has to be shortened.
    while (cells.size() > 1 && totalWidth(cells, measure) > availableWidth) {
        cells.erase(cells.begin());
        // The new first cell must give up its separator room, or its title would not start at x 0
        // and the width test would count 9 too many.
        cells.front().showsLeadingSeparator = false;
    }
    double x = 0;
    for (BreadcrumbCell& cell : cells) {
        if (cell.showsLeadingSeparator)
            x += separatorWidth;
        cell.x = x;
        cell.width = measure(cell.title);
        x += cell.width;
    }
    return cells;
}

std::optional<std::size_t> indexAt(const std::vector<BreadcrumbCell>& cells, double x) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (x >= cells[i].x && x < cells[i].x + cells[i].width)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> movedFocus(std::optional<std::size_t> focused, std::size_t cellCount, int delta) {
    if (cellCount == 0)
        return std::nullopt;
    const long long count = static_cast<long long>(cellCount);
    // Without focus the start lies just outside the row: with 4 cells, -1 goes from 4 to 3 and +1
    // from -1 to 0. Signed arithmetic lets the sum drop below zero before the clamp.
    const long long start = focused ? static_cast<long long>(*focused) : (delta < 1 ? count : -1);
    return static_cast<std::size_t>(std::clamp(start + delta, 0LL, count - 1));
}

std::optional<std::size_t> activationIndex(std::optional<std::size_t> focused, std::size_t cellCount) {
    if (cellCount == 0)
        return std::nullopt;
    const std::size_t index = focused.value_or(cellCount - 1);
    // A focus index left over from a longer row chooses nothing rather than a neighbouring cell.
    if (index >= cellCount)
        return std::nullopt;
    return index;
}

}  // namespace velmora::BreadcrumbLayout
