/*
 * Works out the geometry of a scrolling tab strip, and the width, symbol, text and colours of a
 * workspace tab, from its arguments alone. Preferred widths shrink together when space is short,
 * and what still does not fit becomes the scroll range. That range limits both the wheel and the
 * move that reveals the active tab, and `stripSlots` turns widths and offset into positions. All
 * of them must count the same `spacing` between tabs, or positions and offsets would drift apart.
 */
#include "VelmoraCore/Interface/TabBarLayout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "VelmoraCore/Interface/TextShortening.hpp"

namespace velmora {

namespace TabBarLayout {

namespace {

double extent(const std::vector<double>& widths) {
    // There is one gap fewer than tabs. The empty case is separate because `size() - 1` would wrap
    // around to a huge unsigned value.
    const double gaps = spacing * static_cast<double>(widths.empty() ? 0 : widths.size() - 1);
    return std::accumulate(widths.begin(), widths.end(), 0.0) + gaps;
}

}  // namespace

std::vector<double> computedWidths(const std::vector<double>& preferred, double available, double minWidth) {
    const double total = extent(preferred);
    if (!(available < total))
        return preferred;
    // All tabs shrink by one factor: at 0.8 a width of 101 becomes 80, or 90 if that is the
    // minimum. Because of the minimum the result can be wider than `available`, and the strip then
    // scrolls. Zero or negative space gives a factor of 0, so each tab gets `minWidth`.
    const double factor = total > 0 && available / total > 0 ? available / total : 0;
    std::vector<double> widths;
    widths.reserve(preferred.size());
    for (const double width : preferred)
        widths.push_back(std::max(std::floor(factor * width), minWidth));
    return widths;
}

double reservedWidth(bool showsPanelButtons, bool showsNewButton) {
    const int panel = showsPanelButtons ? 2 : 0;
    const int add = showsNewButton ? 1 : 0;
    // With both groups shown this is three buttons, one `spacing` and 21; with neither, 9 remain.
    return buttonSize * (panel + add) + spacing * std::max(panel - 1, 0) +
           (showsPanelButtons && showsNewButton ? 12 : 0) + 5 + 4;
}

double maxScrollOffset(const std::vector<double>& widths, double innerWidth) {
    return std::max(extent(widths) - innerWidth, 0.0);
}

double revealActive(double scrollOffset, const std::vector<double>& widths,
                    std::optional<std::size_t> activeIndex, double innerWidth, double maxScroll) {
    // Moves no further than needed. Three tabs of 100 with gaps of 4 put the last at 208 to 308,
    // so an inner width of 200 and offset 0 give 108. An index past the end, as after a tab was
    // closed, only clamps the offset.
    if (activeIndex && *activeIndex < widths.size()) {
        const double start =
            std::accumulate(widths.begin(), widths.begin() + static_cast<long>(*activeIndex), 0.0) +
            spacing * static_cast<double>(*activeIndex);
        const double end = start + widths[*activeIndex];
        if (start < scrollOffset)
            scrollOffset = start;
        else if (end > innerWidth + scrollOffset)
            scrollOffset = end - innerWidth;
    }
    return std::clamp(scrollOffset, 0.0, maxScroll);
}

// Returns nothing when the offset would not change: no range, no movement, or already at that end.
// Horizontal movement wins over vertical, and a positive delta lowers the offset, so a precise 20
// takes 50 to 30.
std::optional<double> wheelScrolled(double scrollOffset, double maxScroll, double deltaX, double deltaY,
                                    bool precise) {
    if (!(maxScroll > 0))
        return std::nullopt;
    const double delta = deltaX != 0 ? deltaX : deltaY;
    if (delta == 0)
        return std::nullopt;
    const double step = precise ? delta : delta * coarseWheelStep;
    const double next = std::clamp(scrollOffset - step, 0.0, maxScroll);
    if (next == scrollOffset)
        return std::nullopt;
    return next;
}

std::vector<TabStripLayout::Slot> stripSlots(const std::vector<double>& widths,
                                             std::optional<std::size_t> skip, double scrollOffset) {
    std::vector<TabStripLayout::Slot> result;
    double x = leadingInset - scrollOffset;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // The skipped tab takes no room, so later tabs close up and their slots sit one index
        // lower than in `widths`.
        if (skip == i)
            continue;
        result.push_back({x, widths[i]});
        x += widths[i] + spacing;
    }
    return result;
}

}  // namespace TabBarLayout

namespace WorkspaceTabRules {

double preferredWidth(double textWidth, const TabBarLayout::Metrics& metrics) {
    // Icon, gaps and the close button's room around the title.
    constexpr double chrome = 61;
    // Rounded up so that a fraction does not cut the title: 80.2 becomes 81, plus 61 is 142,
    // before the limits apply.
    return std::clamp(std::ceil(textWidth) + chrome, metrics.minWidth, metrics.maxWidth);
}

bool startsDrag(double deltaX, double deltaY) {
    // The larger axis decides, and a move of exactly `dragThreshold` is not yet a drag.
    return std::max(std::abs(deltaX), std::abs(deltaY)) > dragThreshold;
}

std::string_view symbol(WorkspaceKind kind, WorkspacePhase phase) {
    // A local tab keeps its symbol whatever the phase. The names are SF Symbols and must match
    // that set exactly.
    if (kind == WorkspaceKind::local)
        return "laptopcomputer";
    switch (phase) {
        case WorkspacePhase::connecting:
            return "arrow.triangle.2.circlepath";
        case WorkspacePhase::connected:
            return "network";
        case WorkspacePhase::disconnected:
            return "network.slash";
        case WorkspacePhase::failed:
            return "exclamationmark.circle";
    }
    return "network";
}

std::string shownName(std::string_view name, const std::function<bool(std::string_view)>& fits) {
    // For an address such as user@host the end tells tabs apart, so the end is kept. A name with a
    // blank, like "me @ work", is treated as ordinary text.
    const bool isAddress = name.find('@') != std::string_view::npos &&
                           std::ranges::none_of(name, [](char c) { return c == ' ' || c == '\t'; });
    return isAddress ? TextShortening::keepingEnd(name, fits) : TextShortening::atBoundary(name, fits);
}

std::string tooltip(WorkspaceKind kind, bool closable, std::string_view name) {
    if (kind == WorkspaceKind::remote)
        return std::string(name) + " · 双击复制会话";
    if (closable)
        return std::string(name) + " · 双击新建本地终端";
    return std::string(name);
}

bool isClosable(WorkspaceKind kind, std::size_t localTabs, bool allowsClosingLastLocalTab) {
    // The count matters only for local tabs: the last one stays unless closing it is allowed.
    return kind == WorkspaceKind::remote || localTabs > 1 || allowsClosingLastLocalTab;
}

bool showsCloseButton(bool closable, bool active, bool hovering) {
    return closable && (active || hovering);
}

Colors colors(WorkspacePhase phase, bool active) {
    const Tone text = active ? Tone::primary : Tone::secondary;
    switch (phase) {
        case WorkspacePhase::connecting:
            return {text, Tone::warning};
        case WorkspacePhase::connected:
            return {text, active ? Tone::accent : Tone::secondary};
        // A disconnected tab is dimmed even when active; in the other phases the text tone follows
        // `active`.
        case WorkspacePhase::disconnected:
            return {Tone::tertiary, Tone::tertiary};
        case WorkspacePhase::failed:
            return {text, Tone::danger};
    }
    return {text, Tone::secondary};
}

}  // namespace WorkspaceTabRules

}  // namespace velmora
