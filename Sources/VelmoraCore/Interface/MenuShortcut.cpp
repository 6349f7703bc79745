/*
 * Translates menu shortcuts into Linux key chords, holds the table that binds chords to commands,
 * and settles which chords the terminal keeps for itself. linuxChord feeds the table, which is
 * built once and then only read. The lookups by command walk that table and ask terminalClaims
 * whether a chord would reach the command while the terminal has the focus. A command may have
 * several chords, and their order in the table is their order of preference. Chord keys are stored
 * with upper-case letters, and the comparisons here rely on that.
 */
#include "VelmoraCore/Interface/MenuShortcut.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace velmora {

std::size_t MenuShortcutHash::operator()(const MenuShortcut& shortcut) const {
    // Collects the modifiers as bits, so the sum does not depend on the order they are visited in
    // and equal shortcuts hash alike, as the unordered_set below requires.
    std::size_t mask = 0;
    for (const auto modifier : shortcut.modifiers())
        mask |= std::size_t{1} << static_cast<int>(modifier);
    return std::hash<std::string>{}(shortcut.key()) * 31 + mask;
}

namespace AppMenuShortcuts {

const std::vector<MenuShortcut>& all() {
    static const std::vector<MenuShortcut> shortcuts{
        portForwarding, disconnect, changePermissions, newFolder,     newRemoteTab,
        goToFolder,     rename,     filePanel,         findPrevious,  closeTab,
        closeTabLegacy, localPanel, directoryPanels,   terminalPanel, newLocalTerminal,
    };
    return shortcuts;
}

bool hasConflicts(std::span<const MenuShortcut> shortcuts) {
    // The set keeps one of each equal shortcut, so three shortcuts of which two are equal leave a
    // set of 2, and 2 < 3 reports the conflict.
    const std::unordered_set<MenuShortcut, MenuShortcutHash> distinct(shortcuts.begin(), shortcuts.end());
    return distinct.size() < shortcuts.size();
}

bool hasConflicts() {
    return hasConflicts(all());
}

}  // namespace AppMenuShortcuts

// Writes the modifiers in a fixed order, whereas fromText takes them in any order: "Shift+Ctrl+A"
// is read and comes back as "Ctrl+Shift+A".
std::string KeyChord::text() const {
    std::string text;
    if (control)
        text += "Ctrl+";
    if (alt)
        text += "Alt+";
    if (shift)
        text += "Shift+";
    return text + key;
}

// Strips one "Name+" prefix per round until only the key is left. Names match exactly, so "ctrl+A"
// gives nothing, and the key is kept as typed: "Ctrl+a" does not equal the chord "Ctrl+A" used in
// the bindings.
std::optional<KeyChord> KeyChord::fromText(std::string_view text) {
    KeyChord chord;
    for (;;) {
        // For "Ctrl++" the first round finds the plus at 4 of 6 characters and strips "Ctrl+"; the
        // second finds it at the very end and stops, leaving "+" as the key.
        const auto plus = text.find('+');
        // A trailing "+" is the key itself ("Ctrl++").
        if (plus == std::string_view::npos || plus + 1 == text.size())
            break;
        const std::string_view modifier = text.substr(0, plus);
        bool* flag = modifier == "Ctrl"    ? &chord.control
                     : modifier == "Alt"   ? &chord.alt
                     : modifier == "Shift" ? &chord.shift
                                           : nullptr;
        // An unknown name has no flag, and a flag that is already set means a repeated modifier,
        // as in "Ctrl+Ctrl+A"; both make the text invalid.
        if (!flag || *flag)
            return std::nullopt;
        *flag = true;
        text.remove_prefix(plus + 1);
    }
    // Catches a missing key: "Ctrl+" leaves the loop whole because its plus is the last character,
    // and it is neither "+" nor free of a plus.
    if (text.empty() || (text != "+" && text.find('+') != std::string_view::npos))
        return std::nullopt;
    chord.key = std::string(text);
    return chord;
}

// Command becomes Ctrl, option becomes Alt and shift stays Shift. The letter's case carries
// meaning: "z" with command becomes Ctrl+Z, while "Z" becomes Ctrl+Shift+Z even without a shift
// modifier.
KeyChord linuxChord(const MenuShortcut& shortcut) {
    using Modifier = MenuShortcut::Modifier;
    KeyChord chord{.control = shortcut.modifiers().contains(Modifier::command),
                   .alt = shortcut.modifiers().contains(Modifier::option),
                   .shift = shortcut.modifiers().contains(Modifier::shift),
                   .key = shortcut.key()};
    // Only one-character keys are rewritten; digits and punctuation pass through unchanged, as do
    // longer key names.
    if (chord.key.size() == 1) {
        const char key = chord.key.front();
        if (key >= 'A' && key <= 'Z')
            chord.shift = true;
        else if (key >= 'a' && key <= 'z')
            chord.key = std::string(1, static_cast<char>(key - 'a' + 'A'));
        else if (key == '\b')
            chord.key = "Backspace";
    }
    return chord;
}

namespace AppKeyBindings {

namespace {

using enum MenuShortcut::Modifier;

KeyChord ctrl(std::string key, bool shift = false) {
    return {.control = true, .shift = shift, .key = std::move(key)};
}

KeyChord ctrlAlt(std::string key) {
    return {.control = true, .alt = true, .key = std::move(key)};
}

// Builds the table that the lookups below search in order. Where a command has several entries,
// the first that works in the terminal is the one shown in hints, so moving entries of one command
// can change what the user is told. A new chord must differ from the existing ones, or conflicts
// will report the pair.
std::vector<Binding> makeBindings() {
    namespace S = AppMenuShortcuts;
    std::vector<Binding> bindings{
        // Application menu. Hiding applications has no Linux meaning and keeps no binding.
        {"showPreferences", linuxChord({",", {command}})},
        {"quit", linuxChord({"q", {command}})},
        // The terminal keeps Ctrl+Q (XON); with Shift it quits from anywhere.
        {"quit", ctrl("Q", true)},
        // Session menu.
        {"showConnectionForm", linuxChord(S::newRemoteTab)},
        {"showConnectionForm", ctrl("T", true)},
        // Ctrl+Alt+L locks the screen on most desktops.
        {"newLocalTerminal", ctrlAlt("N")},
        {"closeActiveTab", linuxChord(S::closeTab)},
        {"selectNextTab", linuxChord({"]", {command}})},
        {"selectNextTab", ctrl("PgDown")},
        {"selectPreviousTab", linuxChord({"[", {command}})},
        {"selectPreviousTab", ctrl("PgUp")},
    };
    static constexpr std::string_view tabNumbers[] = {
        "selectTab1", "selectTab2", "selectTab3", "selectTab4", "selectTab5",
        "selectTab6", "selectTab7", "selectTab8", "selectTab9",
    };
    for (int i = 0; i < 9; ++i)
        bindings.push_back({tabNumbers[i], ctrl(std::string(1, static_cast<char>('1' + i)))});
    bindings.insert(bindings.end(), {
                                        {"showLocalTerminal", ctrl("0")},
                                        {"showSessionList", linuxChord({"l", {command}})},
                                        {"showSessionList", ctrl("L", true)},
                                        {"reconnect", linuxChord({"r", {command}})},
                                        // Ctrl+Shift+R renames a file; Ctrl+Alt+R is a clipboard
                                        // action on Plasma.
                                        {"reconnect", ctrlAlt("C")},
                                        {"disconnectSession", linuxChord(S::disconnect)},
                                        {"showPortForwarding", linuxChord(S::portForwarding)},
                                        // File menu.
                                        {"goToPath", linuxChord(S::goToFolder)},
                                        {"newFolder", linuxChord(S::newFolder)},
                                        {"rename", linuxChord(S::rename)},
                                        {"permissions", linuxChord(S::changePermissions)},
                                        {"delete", linuxChord({"\b", {command}})},
                                        // View menu: the panes by their place, left to right and
                                        // down; Ctrl+Shift+F finds and Ctrl+Alt+T opens the
                                        // desktop's terminal.
                                        {"toggleLocalPanel", linuxChord(S::localPanel)},
                                        {"toggleFilePanel", ctrlAlt("2")},
                                        {"toggleDirectoryPanels", linuxChord(S::directoryPanels)},
                                        {"toggleDirectoryPanels", ctrl("B", true)},
                                        {"toggleTerminal", ctrlAlt("3")},
                                        // Edit menu; the terminal's own copy and paste.
                                        {"undo", linuxChord({"z", {command}})},
                                        {"redo", linuxChord({"Z", {command}})},
                                        {"cut", linuxChord({"x", {command}})},
                                        {"copy", linuxChord({"c", {command}})},
                                        {"copy", ctrl("C", true)},
                                        {"paste", linuxChord({"v", {command}})},
                                        {"paste", ctrl("V", true)},
                                        {"selectAll", linuxChord({"a", {command}})},
                                        // Select all in Linux terminals, where Ctrl+A is the
                                        // shell's.
                                        {"selectAll", ctrl("A", true)},
                                        {"showFind", linuxChord({"f", {command}})},
                                        // Find in Linux terminals.
                                        {"showFind", ctrl("F", true)},
                                        {"findNextMatch", linuxChord({"g", {command}})},
                                        {"findNextMatch", ctrlAlt("G")},
                                        {"findPreviousMatch", linuxChord(S::findPrevious)},
                                        // Window menu.
                                        {"performMiniaturize", linuxChord({"m", {command}})},
                                        // Ctrl+Shift+M changes permissions.
                                        {"performMiniaturize", ctrlAlt("M")},
                                    });
    return bindings;
}

// What the terminal does itself with a chord it keeps: its own copy and paste.
std::string_view terminalCommand(const KeyChord& chord) {
    // Only Ctrl+Shift without Alt qualifies; an empty result means the terminal has no command of
    // its own for the chord.
    if (!chord.control || chord.alt || !chord.shift)
        return {};
    return chord.key == "C" ? "copy" : chord.key == "V" ? "paste" : std::string_view{};
}

// Whether the binding's command happens when its chord is pressed in the terminal.
bool actsInTerminal(const Binding& binding) {
    // Ctrl+Shift+C is claimed, but the terminal copies just as the binding would, so it counts.
    // Ctrl+C is claimed with no matching command, so the "copy" bound to it does not happen there.
    return !terminalClaims(binding.chord) || terminalCommand(binding.chord) == binding.command;
}

// Keys that a terminal turns into control characters together with Ctrl. Letters are tested in
// upper case because that is how linuxChord and the table store them.
bool isTerminalControlKey(const std::string& key) {
    if (key.size() == 1 && key.front() >= 'A' && key.front() <= 'Z')
        return true;
    static const std::set<std::string, std::less<>> controls{"@", "Space", "[", "\\", "]",
                                                             "^", "_",     "/", "?"};
    return controls.contains(key);
}

}  // namespace

const std::vector<Binding>& all() {
    // Initialised on the first call and kept for the life of the program, so references to the
    // table stay valid.
    static const std::vector<Binding> bindings = makeBindings();
    return bindings;
}

// Compares each pair of bindings once, by chord alone: two entries of the same command with the
// same chord are reported too, and three equal chords give three pairs.
std::vector<std::pair<Binding, Binding>> conflicts(std::span<const Binding> bindings) {
    std::vector<std::pair<Binding, Binding>> found;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        for (std::size_t j = i + 1; j < bindings.size(); ++j) {
            if (bindings[i].chord == bindings[j].chord)
                found.emplace_back(bindings[i], bindings[j]);
        }
    }
    return found;
}

bool terminalClaims(const KeyChord& chord) {
    if (!chord.control || chord.alt)
        return false;
    // With Shift only copy and paste stay with the terminal, which leaves chords such as
    // Ctrl+Shift+F to the bindings.
    if (chord.shift)
        return chord.key == "C" || chord.key == "V";
    return isTerminalControlKey(chord.key);
}

bool reachesTerminal(const KeyChord& chord) {
    // A claimed chord goes to the terminal even when the table binds it, as with Ctrl+C; any other
    // chord gets there only when no binding uses it.
    return terminalClaims(chord) ||
           std::ranges::none_of(all(), [&chord](const Binding& binding) { return binding.chord == chord; });
}

// Takes the first binding in table order that works there. For "quit", Ctrl+Q is claimed by the
// terminal and skipped, so the result is Ctrl+Shift+Q. A command whose chords are all claimed
// gives none.
std::optional<KeyChord> chordWithTerminalFocus(std::string_view command) {
    for (const Binding& binding : all()) {
        if (binding.command == command && actsInTerminal(binding))
            return binding.chord;
    }
    return std::nullopt;
}

std::vector<KeyChord> chords(std::string_view command) {
    std::vector<Binding> found;
    for (const Binding& binding : all()) {
        if (binding.command == command)
            found.push_back(binding);
    }
    // Moves chords that work in the terminal to the front and keeps the table's order within both
    // groups: "copy" yields Ctrl+Shift+C and then Ctrl+C. Unlike chordWithTerminalFocus, nothing
    // is dropped.
    std::ranges::stable_partition(found, actsInTerminal);
    std::vector<KeyChord> result;
    result.reserve(found.size());
    for (const Binding& binding : found)
        result.push_back(binding.chord);
    return result;
}

// Empty for an unknown command, and also for one like "undo", whose only chord, Ctrl+Z, is kept by
// the terminal; texts that embed the hint must allow for that.
std::string hint(std::string_view command) {
    const auto chord = chordWithTerminalFocus(command);
    return chord ? chord->text() : std::string();
}

}  // namespace AppKeyBindings

}  // namespace velmora
