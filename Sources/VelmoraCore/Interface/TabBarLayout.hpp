#pragma once

// The arithmetic of a window's tab bar and the rules of one tab in it: widths that fit, the room
// the buttons take, scrolling, keeping the active tab in view, the slots a dropped tab is placed
// among; and what a tab shows (symbol, tooltip, close button, colours) and when a press becomes
// a drag. Pure; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/TabStripLayout.hpp"
#include "VelmoraCore/Interface/WorkspaceState.hpp"

namespace velmora {

namespace TabBarLayout {

struct Metrics {
    double height = 38;
    double minWidth = 116;
    double maxWidth = 200;
};

inline constexpr double spacing = 4;
inline constexpr double leadingInset = 5;
inline constexpr double tabHeight = 28;
inline constexpr double buttonSize = 24;
/// A wheel without precise deltas scrolls about a tab per notch: tabs that overflow the bar are
/// squeezed to the minimum width.
inline constexpr double coarseWheelStep = Metrics{}.minWidth + spacing;

/// The preferred widths, scaled down to fit when their sum with spacing is wider than
/// `available`, but never below the minimum (many tabs still overflow and scroll).
[[nodiscard]] std::vector<double> computedWidths(const std::vector<double>& preferred, double available,
                                                 double minWidth = Metrics{}.minWidth);

/// The width the buttons at the right end take, margins included.
[[nodiscard]] double reservedWidth(bool showsPanelButtons, bool showsNewButton);

/// How far the tabs may scroll: their extent beyond the inner width.
[[nodiscard]] double maxScrollOffset(const std::vector<double>& widths, double innerWidth);

/// The scroll offset that shows the active tab, clamped into 0 … maxScroll.
[[nodiscard]] double revealActive(double scrollOffset, const std::vector<double>& widths,
                                  std::optional<std::size_t> activeIndex, double innerWidth,
                                  double maxScroll);

/// The offset after a wheel step (the horizontal delta, else the vertical one); none when the
/// bar does not scroll or the offset stays.
[[nodiscard]] std::optional<double> wheelScrolled(double scrollOffset, double maxScroll, double deltaX,
                                                  double deltaY, bool precise);

/// The tabs that stay in place as slots, skipping the index `skip` (none skips nothing).
[[nodiscard]] std::vector<TabStripLayout::Slot> stripSlots(const std::vector<double>& widths,
                                                           std::optional<std::size_t> skip,
                                                           double scrollOffset);

}  // namespace TabBarLayout

namespace WorkspaceTabRules {

/// A press that moves further than this (in either direction) becomes a drag.
inline constexpr double dragThreshold = 4;

/// A tab's face in pixels, which the tab in the bar and the ghost that follows a drag share: the
/// corners, the icon from the left edge, and the label after it, both centred vertically.
namespace Face {
inline constexpr double cornerRadius = 6;
inline constexpr int iconSize = 13;
inline constexpr int iconX = 11;
inline constexpr int labelGap = 7;
inline constexpr int labelHeight = 16;
}  // namespace Face

[[nodiscard]] double preferredWidth(double textWidth, const TabBarLayout::Metrics& metrics = {});
[[nodiscard]] bool startsDrag(double deltaX, double deltaY);
[[nodiscard]] std::string_view symbol(WorkspaceKind kind, WorkspacePhase phase);
[[nodiscard]] std::string tooltip(WorkspaceKind kind, bool closable, std::string_view name);
/// What the tab shows of its name in the room `fits` allows. A name the program made from the
/// address ("user@host", no blank) keeps the host's end ("…@127.0.0.1", "…0.0.1"); a name the
/// user gave is cut where a phrase or word ends, as the terminal pane's header cuts its line.
[[nodiscard]] std::string shownName(std::string_view name, const std::function<bool(std::string_view)>& fits);
/// Remote tabs always; local ones while another local tab is in the bar or the bar allows it.
[[nodiscard]] bool isClosable(WorkspaceKind kind, std::size_t localTabs, bool allowsClosingLastLocalTab);
[[nodiscard]] bool showsCloseButton(bool closable, bool active, bool hovering);

enum class Tone { primary, secondary, tertiary, accent, warning, danger };
struct Colors {
    Tone label;
    Tone icon;
    bool operator==(const Colors&) const = default;
};
[[nodiscard]] Colors colors(WorkspacePhase phase, bool active);

}  // namespace WorkspaceTabRules

}  // namespace velmora
