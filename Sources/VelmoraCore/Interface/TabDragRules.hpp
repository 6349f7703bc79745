#pragma once

// The arithmetic of dragging a tab: where it would land among the other tabs, where every tab
// sits while the drag opens a gap, whether a release reorders or carries the tab out, how long
// the floating copy takes to settle, and where a tab carried out opens its own window. All
// coordinates are Qt's: y grows downwards. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/TabList.hpp"

namespace velmora::TabDragRules {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

/// Half of a tab's width when the dragged tab has none.
inline constexpr double fallbackHalfWidth = 58;

/// The insertion index among the other tabs for the dragged tab (index `dragged` of `widths`)
/// whose left edge sits at `pointerX - grabOffset`; judged by the dragged tab's centre.
[[nodiscard]] int insertionIndex(double pointerX, double grabOffset, const std::vector<double>& widths,
                                 std::optional<std::size_t> dragged, double scrollOffset);

/// The left edge of every tab while one is dragged: the others in order with a gap of the dragged
/// tab's width before the one at `targetIndex` (among the others); the dragged tab follows the
/// pointer unscrolled, kept 5 px inside both ends of the strip. Without a dragged tab nothing
/// opens and the tabs sit as usual.
[[nodiscard]] std::vector<double> draggingOrigins(const std::vector<double>& widths,
                                                  std::optional<std::size_t> dragged, int targetIndex,
                                                  double scrollOffset, double pointerX, double grabOffset,
                                                  double stripWidth);

/// A release reorders when it lies inside the tab's window and not more than 4 px below the
/// bar's bottom edge (`releaseY` in the bar's coordinates); anything else carries the tab out.
enum class Drop { reorder, dragOut };
[[nodiscard]] Drop drop(bool insideWindow, double releaseY, double barHeight);

/// How a drag ended, for the floating copy.
enum class GhostOutcome { reordered, returned, detached };
inline constexpr double ghostLiftSeconds = 0.16;
inline constexpr double ghostOpacity = 0.94;
inline constexpr double ghostLiftScale = 0.94;
[[nodiscard]] double ghostSettleSeconds(GhostOutcome outcome);
/// A copy that fades at the release point keeps its size, centred on the point.
[[nodiscard]] Rect ghostDetachedTarget(Point release, double width, double height);

/// The content rectangle of a new window for a tab dropped at `point`: at least 760 × 460 (the
/// pane's size when larger), its top 30 px above the point and its left 160 px left of it, then
/// fitted 20 px inside `visible` (the screen's available area) where the right and top bounds win.
[[nodiscard]] Rect detachedFrame(Point point, double contentWidth, double contentHeight,
                                 const std::optional<Rect>& visible);
/// Where the new window's show animation starts: 72 % of the final size, its top 24 px above the
/// point and its left 120 px left of it.
[[nodiscard]] Rect detachedShowStart(Point point, const Rect& final);
inline constexpr double detachedShowSeconds = 0.38;

/// The question before closing a detached window whose tabs still run something; none when
/// nothing runs.
[[nodiscard]] std::optional<TabQuestion> detachedCloseQuestion(std::size_t busyRemote, std::size_t busyLocal);

}  // namespace velmora::TabDragRules
