/*
 * Works out the divider's position when one of a tab's two cards comes back, from the split's
 * width and the width that card had before.
 */
#include "VelmoraCore/Interface/WorkspaceLayout.hpp"

#include <algorithm>

namespace velmora::WorkspaceLayout {

double remoteShownDivider(double splitWidth, double lastRemoteWidth) {
    // std::clamp would pass a NaN through; a remembered width is never one, but stay defined.
    const double remote = lastRemoteWidth > remoteWidthMinimum ? std::min(lastRemoteWidth, remoteWidthMaximum)
                                                               : remoteWidthMinimum;
    // A split of 400 with 340 remembered leaves the terminal 200, not 60; a split of 300 leaves it
    // 140 and the remote card 160.
    const double terminalRoom = std::min(terminalWidthMinimum, splitWidth - remoteWidthNarrowest);
    return std::max({splitWidth - remote, terminalRoom, 0.0});
}

double terminalShownDivider(double splitWidth, double lastTerminalWidth) {
    // A split of 500 has room for 220, so a remembered 400 becomes 220; at 900 the 400 fits.
    const double room = std::max(splitWidth - remoteRoomOnTerminalShow, terminalWidthMinimum);
    const double remembered =
        lastTerminalWidth > terminalWidthMinimum ? lastTerminalWidth : terminalWidthMinimum;
    return std::min(room, remembered);
}

}  // namespace velmora::WorkspaceLayout
