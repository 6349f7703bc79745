#pragma once

// The application's configurable menu key equivalents as data (MenuShortcut, AppMenuShortcuts),
// and what they become on Linux: KeyChord, the table of every effective key binding of the
// program (AppKeyBindings) with the Linux habits added, and which chords the terminal keeps for
// the shell while it has the keyboard focus. Pure; any thread.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

/// A menu key equivalent as a menu item receives it: one key, case significant ("n" and "N"
/// differ), and a set of modifiers.
class MenuShortcut final {
public:
    enum class Modifier { command, shift, option };

    /// Repeated modifiers collapse; their order does not matter.
    MenuShortcut(std::string key, std::initializer_list<Modifier> modifiers)
        : key_(std::move(key)), modifiers_(modifiers) {}

    [[nodiscard]] const std::string& key() const { return key_; }
    [[nodiscard]] const std::set<Modifier>& modifiers() const { return modifiers_; }

    bool operator==(const MenuShortcut&) const = default;

private:
    std::string key_;
    std::set<Modifier> modifiers_;
};

struct MenuShortcutHash {
    [[nodiscard]] std::size_t operator()(const MenuShortcut& shortcut) const;
};

namespace AppMenuShortcuts {

using enum MenuShortcut::Modifier;

inline const MenuShortcut portForwarding{"P", {command, shift}};
inline const MenuShortcut disconnect{"D", {command, shift}};
inline const MenuShortcut changePermissions{"M", {command, shift}};
inline const MenuShortcut newFolder{"N", {command, shift}};
inline const MenuShortcut newRemoteTab{"n", {command}};
inline const MenuShortcut goToFolder{"G", {command, option}};
inline const MenuShortcut rename{"R", {command, shift}};
inline const MenuShortcut filePanel{"f", {command, shift}};
inline const MenuShortcut findPrevious{"G", {command, shift}};
inline const MenuShortcut closeTab{"W", {command}};
inline const MenuShortcut closeTabLegacy{"W", {command, shift}};
inline const MenuShortcut localPanel{"1", {command, option}};
inline const MenuShortcut directoryPanels{"b", {command}};
inline const MenuShortcut terminalPanel{"t", {command, option}};
inline const MenuShortcut newLocalTerminal{"l", {command, option}};

/// The fifteen above, in this order.
[[nodiscard]] const std::vector<MenuShortcut>& all();

/// Whether two entries are equal (same key string, same modifier set); an upper-case key is not
/// read as shift here.
[[nodiscard]] bool hasConflicts(std::span<const MenuShortcut> shortcuts);
[[nodiscard]] bool hasConflicts();

}  // namespace AppMenuShortcuts

/// A key binding as Linux users press it, in Qt's portable key-sequence names.
struct KeyChord {
    bool control = false;
    bool alt = false;
    bool shift = false;
    /// A key name: "P", "1", ",", "]", "Backspace", "PgUp", "PgDown"; letters in upper case.
    std::string key;

    /// "Ctrl+Alt+Shift+G": what QKeySequence reads and what hints show.
    [[nodiscard]] std::string text() const;

    /// Reads a chord written as text() writes it, modifiers in any order; empty for text with an
    /// unknown or repeated modifier or without a key.
    [[nodiscard]] static std::optional<KeyChord> fromText(std::string_view text);

    bool operator==(const KeyChord&) const = default;
};

/// Command becomes Ctrl, Option becomes Alt, and an upper-case letter adds Shift (as a menu of
/// the platform the table was written for matches it); U+0008 is Backspace.
[[nodiscard]] KeyChord linuxChord(const MenuShortcut& shortcut);

namespace AppKeyBindings {

/// One effective binding: the menu action (or view command) it triggers and its chord.
struct Binding {
    std::string_view command;
    KeyChord chord;
};

/// Every key binding of the program: the table's entries (the legacy close-tab entry is the very
/// chord of closeTab here, so it needs no binding of its own), the menus' literal keys, and the
/// Linux habits: Ctrl+Shift+T for a new tab, Ctrl+PgUp and Ctrl+PgDown between tabs, Ctrl+Shift+F
/// to find, the terminal's Ctrl+Shift+C and Ctrl+Shift+V, Ctrl+Shift+A to select all, and for every other
/// command whose chord the terminal keeps a second one with Shift (with Alt where Shift is taken) that works
/// there too. No chord is one a desktop grabs (DesktopShortcuts), so table entries that would be (new local
/// terminal, the terminal pane) or that Find takes (the remote panel) get other chords.
[[nodiscard]] const std::vector<Binding>& all();

/// Pairs of bindings with equal chords.
[[nodiscard]] std::vector<std::pair<Binding, Binding>> conflicts(std::span<const Binding> bindings);

/// Whether the terminal keeps the chord while it has the focus: plain Ctrl chords that encode
/// terminal input, and its own copy and paste.
[[nodiscard]] bool terminalClaims(const KeyChord& chord);

/// Whether a key press reaches the terminal as input: a chord a command owns never does (even while
/// the command is disabled and its menu lets the press through), unless the terminal claims it.
[[nodiscard]] bool reachesTerminal(const KeyChord& chord);

/// The first binding of a command that also works while the terminal has the focus: one the
/// terminal leaves to the command, or keeps to do the same itself (its copy and paste).
[[nodiscard]] std::optional<KeyChord> chordWithTerminalFocus(std::string_view command);

/// Every chord of a command, those that work while the terminal has the focus first (a menu shows
/// the first).
[[nodiscard]] std::vector<KeyChord> chords(std::string_view command);

/// The key a hint names for a command ("Ctrl+Shift+T"); empty for a command without one.
[[nodiscard]] std::string hint(std::string_view command);

// Commands that hints name.
inline constexpr std::string_view newTabCommand = "showConnectionForm";
inline constexpr std::string_view closeTabCommand = "closeActiveTab";

}  // namespace AppKeyBindings

}  // namespace velmora
