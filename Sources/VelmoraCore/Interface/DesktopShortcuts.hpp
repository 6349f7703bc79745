#pragma once

// The desktop-wide default key bindings of the Linux desktops the program is used on: a chord
// the desktop grabs never reaches a window, so no binding of ours may be one of them. Pure;
// any thread.

#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {

enum class Desktop { gnome, plasma, xfce, cinnamon };

[[nodiscard]] std::string_view toString(Desktop desktop);

/// One default binding of a desktop: its chord and what the desktop does with it.
struct DesktopShortcut {
    Desktop desktop;
    KeyChord chord;
    std::string_view action;
};

namespace DesktopShortcuts {

/// The defaults with Ctrl, Alt or Shift (and the bare keys the desktops grab); chords with the
/// Super key are left out, as the program binds none.
[[nodiscard]] const std::vector<DesktopShortcut>& all();

/// The defaults a chord would fight with; empty when it is free on every desktop.
[[nodiscard]] std::vector<DesktopShortcut> taking(const KeyChord& chord);

}  // namespace DesktopShortcuts

}  // namespace velmora
