#pragma once

// Key presses in the terminal's terms: the chords the terminal keeps from application shortcuts,
// and what a key press types into the emulator. Plain functions, called on the GUI thread with
// its events.

#include <Qt>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

class QKeyEvent;

namespace velmora::TerminalKeys {

[[nodiscard]] TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers);

/// Whether the view takes a key chord that an application shortcut may also use: those the key
/// binding table keeps for the terminal.
[[nodiscard]] bool claimsShortcut(int key, Qt::KeyboardModifiers modifiers);

/// Whether a chord may reach the shell as input (a disabled menu command's chord may not).
[[nodiscard]] bool reachesTerminal(int key, Qt::KeyboardModifiers modifiers);

/// Types the key press into `emulator`: a special key, a Ctrl chord or text. False when it types
/// nothing there.
bool type(TerminalEmulator& emulator, const QKeyEvent& event);

}  // namespace velmora::TerminalKeys
