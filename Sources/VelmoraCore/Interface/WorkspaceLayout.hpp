#pragma once

// The width rules of a tab's split between its terminal card and its remote card, in pixels.
// Divider 0 lies between the two cards, so its position is the terminal card's width. Pure; any
// thread.

namespace velmora::WorkspaceLayout {

inline constexpr double initialRemoteWidth = 340;
inline constexpr double initialTerminalWidth = 400;
/// A card this narrow or narrower is collapsed, not a width the user chose.
inline constexpr double smallestRememberedWidth = 120;
inline constexpr double remoteWidthMinimum = 280;
inline constexpr double remoteWidthMaximum = 420;
inline constexpr double terminalWidthMinimum = 200;
/// How far a remote card narrows below its usual 280 so that the terminal card keeps its minimum.
inline constexpr double remoteWidthNarrowest = 160;
/// Room the remote card keeps when the terminal card comes back.
inline constexpr double remoteRoomOnTerminalShow = 280;

/// Whether a card's width is worth remembering.
[[nodiscard]] constexpr bool isWorthRemembering(double width) {
    return width > smallestRememberedWidth;
}

/// Whether a split is wide enough to lay out.
[[nodiscard]] constexpr bool canLayOut(double splitWidth) {
    return splitWidth > 1;
}

/// Divider 0 when the remote card is shown: the split's width minus the remembered remote width
/// clamped to 280…420. A split too narrow for that and a terminal of 200 narrows the remote card
/// first, down to 160; only then the terminal card.
[[nodiscard]] double remoteShownDivider(double splitWidth, double lastRemoteWidth);

/// Divider 0 when the terminal card is shown again: the smaller of (split width − 280, at least
/// 200) and (the remembered terminal width, at least 200).
[[nodiscard]] double terminalShownDivider(double splitWidth, double lastTerminalWidth);

}  // namespace velmora::WorkspaceLayout
