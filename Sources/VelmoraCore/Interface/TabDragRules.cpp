/*
 * Turns the pointer's position during a tab drag into numbers and keeps no state between calls.
 * The dragged tab is left out when the others are counted, so the index from insertionIndex fits
 * draggingOrigins as its target. After the release, drop chooses between reordering and carrying
 * the tab out; the remaining functions give the floating copy's timing and target, the new
 * window's rectangles and the question before it closes.
 */
#include "VelmoraCore/Interface/TabDragRules.hpp"

#include <algorithm>

#include "VelmoraCore/Interface/TabBarLayout.hpp"
#include "VelmoraCore/Interface/TabStripLayout.hpp"

namespace velmora::TabDragRules {

namespace {

constexpr double minimumWidth = 760;
constexpr double minimumHeight = 460;
constexpr double screenMargin = 20;

}  // namespace

int insertionIndex(double pointerX, double grabOffset, const std::vector<double>& widths,
                   std::optional<std::size_t> dragged, double scrollOffset) {
    // With the pointer at 300, a grab offset of 40 and a 120 px tab, the left edge is 260 and the
    // centre 320. An index beyond the widths takes the fixed half width.
    const double half = dragged && *dragged < widths.size() ? widths[*dragged] / 2 : fallbackHalfWidth;
    const auto slots = TabBarLayout::stripSlots(widths, dragged, scrollOffset);
    return TabStripLayout::insertionIndex(pointerX - grabOffset + half, slots);
}

std::vector<double> draggingOrigins(const std::vector<double>& widths, std::optional<std::size_t> dragged,
                                    int targetIndex, double scrollOffset, double pointerX, double grabOffset,
                                    double stripWidth) {
    const bool hasDragged = dragged && *dragged < widths.size();
    const double draggedWidth = hasDragged ? widths[*dragged] : 0;
    std::vector<double> origins(widths.size());
    double x = TabBarLayout::leadingInset - scrollOffset;
    int other = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (hasDragged && i == *dragged)
            continue;
        // `other` counts only the tabs that stay. Three 100 px tabs, unscrolled, with tab 0
        // dragged to target 1, put tab 1 at 5 and tab 2 at 213 instead of 109. A target past the
        // last of them opens no gap, as nothing stands to its right.
        if (hasDragged && other == targetIndex)
            x += draggedWidth + TabBarLayout::spacing;
        origins[i] = x;
        x += widths[i] + TabBarLayout::spacing;
        ++other;
    }
    if (hasDragged) {
        const double inset = TabBarLayout::leadingInset;
        // Both sides are floored at the inset, so a strip narrower than the tab still gives 5 and
        // not a negative origin.
        origins[*dragged] = std::min(std::max(stripWidth - inset - draggedWidth, inset),
                                     std::max(pointerX - grabOffset, inset));
    }
    return origins;
}

Drop drop(bool insideWindow, double releaseY, double barHeight) {
    return insideWindow && releaseY <= barHeight + WorkspaceTabRules::dragThreshold ? Drop::reorder
                                                                                    : Drop::dragOut;
}

double ghostSettleSeconds(GhostOutcome outcome) {
    switch (outcome) {
        case GhostOutcome::reordered:
            return 0.24;
        case GhostOutcome::returned:
            return 0.22;
        case GhostOutcome::detached:
            return 0.2;
    }
    return 0.2;
}

Rect ghostDetachedTarget(Point release, double width, double height) {
    return {release.x - width / 2, release.y - height / 2, width, height};
}

Rect detachedFrame(Point point, double contentWidth, double contentHeight,
                   const std::optional<Rect>& visible) {
    Rect frame{point.x - 160, point.y - 30, std::max(contentWidth, minimumWidth),
               std::max(contentHeight, minimumHeight)};
    if (!visible)
        return frame;
    const Rect& v = *visible;
    // The fit outranks the minimum size: a visible area 700 px wide gives a 660 px frame. It must
    // come before the position bounds, which use the final size.
    frame.width = std::min(frame.width, v.width - 2 * screenMargin);
    frame.height = std::min(frame.height, v.height - 2 * screenMargin);
    // The right bound is applied last so it wins; y grows downwards, so the top bound goes last.
    frame.x = std::max(frame.x, v.x + screenMargin);
    frame.x = std::min(frame.x, v.x + v.width - frame.width - screenMargin);
    frame.y = std::min(frame.y, v.y + v.height - frame.height - screenMargin);
    frame.y = std::max(frame.y, v.y + screenMargin);
    return frame;
}

Rect detachedShowStart(Point point, const Rect& final) {
    return {point.x - 120, point.y - 24, final.width * 0.72, final.height * 0.72};
}

std::optional<TabQuestion> detachedCloseQuestion(std::size_t busyRemote, std::size_t busyLocal) {
    if (busyRemote == 0 && busyLocal == 0)
        return std::nullopt;
    return TabQuestion{
        .message = "关闭这个终端窗口？",
        .informativeText = busyTabsText(busyRemote, busyLocal) + "仍在运行，关闭会中断其中正在执行的命令。"};
}

}  // namespace velmora::TabDragRules
