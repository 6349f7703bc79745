#pragma once

// The arithmetic of the path bar: which cells it shows for a width (collapsing middle segments
// behind "…"), where they sit, which one a point hits and where keyboard focus moves. The view
// supplies a text-width measure for its font and only draws the result.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/BreadcrumbSegment.hpp"

namespace velmora {

struct BreadcrumbCell {
    std::string title;  ///< the segment's title, or "…" for the collapse cell
    BreadcrumbSegment target;
    bool showsLeadingSeparator = false;  ///< a "/" is drawn in the separator room before the title
    bool isCurrent = false;              ///< the last segment of the path
    double x = 0;                        ///< title's left edge, 0 until positioned
    double width = 0;                    ///< title's width, 0 until positioned
};

namespace BreadcrumbLayout {

inline constexpr double separatorWidth = 9;
inline constexpr std::string_view collapseTitle = "…";

using TextWidth = std::function<double(std::string_view)>;

/// The cells for the segments (never empty): all of them, or the root, "…" and the segments
/// from hiddenUntil on. The collapse cell always targets segment 1, the first hidden one.
[[nodiscard]] std::vector<BreadcrumbCell> makeCells(const std::vector<BreadcrumbSegment>& segments,
                                                    std::optional<std::size_t> hiddenUntil);

/// The titles' widths plus the separator room of every cell that shows one.
[[nodiscard]] double totalWidth(const std::vector<BreadcrumbCell>& cells, const TextWidth& measure);

/// The widest list that fits the width, hiding segments from index 1 upward down to root, "…"
/// and the last; narrower still, the root and then "…" go, and at worst the last segment stays
/// alone (even if it overflows); positioned from x 0.
[[nodiscard]] std::vector<BreadcrumbCell> layoutCells(const std::vector<BreadcrumbSegment>& segments,
                                                      double availableWidth, const TextWidth& measure);

/// The first cell whose title spans x (separator gaps belong to no cell).
[[nodiscard]] std::optional<std::size_t> indexAt(const std::vector<BreadcrumbCell>& cells, double x);

/// Keyboard focus after moving by delta: without focus, Left lands on the last cell and Right
/// on the first; clamped to the cells; none without cells.
[[nodiscard]] std::optional<std::size_t> movedFocus(std::optional<std::size_t> focused, std::size_t cellCount,
                                                    int delta);

/// The cell Return or Space chooses: the focused one, else the last; none when out of range.
[[nodiscard]] std::optional<std::size_t> activationIndex(std::optional<std::size_t> focused,
                                                         std::size_t cellCount);

}  // namespace BreadcrumbLayout

}  // namespace velmora
