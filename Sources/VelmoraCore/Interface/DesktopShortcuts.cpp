/*
 * Turns tables of string literals into one flat list of default bindings, then answers which
 * desktops hold a given chord. The first call to the list's accessor parses every table row into a
 * KeyChord, tags it with its desktop and stores it; later calls return the same list, and a lookup
 * scans it from front to back. The console table names no desktop, so its rows are entered once
 * for each one. The finished list is const and is the only state here, so lookups on several
 * threads need no lock of their own.
 */
#include "VelmoraCore/Interface/DesktopShortcuts.hpp"

#include <cassert>
#include <string>

namespace velmora {

// The returned view points at a string literal, so a caller may keep it for the life of the
// process.
std::string_view toString(Desktop desktop) {
    // There is no default label, so a compiler that checks switches over enums can point here when
    // a Desktop enumerator is added without a name.
    switch (desktop) {
        case Desktop::gnome:
            return "GNOME";
        case Desktop::plasma:
            return "KDE Plasma";
        case Desktop::xfce:
            return "Xfce";
        case Desktop::cinnamon:
            return "Cinnamon";
    }
    // Reached only when the value is none of the enumerators, for example an integer cast to
    // Desktop; the caller then gets an empty name.
    return "";
}

namespace DesktopShortcuts {

namespace {

// One row of a table before parsing. Both members are views of literals, which lets the tables be
// constexpr, and the desktop is left out because add supplies it for a whole table at once.
struct Entry {
    std::string_view chord;
    std::string_view action;
};

// The switch to a text console, grabbed below every desktop.
constexpr Entry consoles[] = {
    {"Ctrl+Alt+F1", "console 1"},   {"Ctrl+Alt+F2", "console 2"},   {"Ctrl+Alt+F3", "console 3"},
    {"Ctrl+Alt+F4", "console 4"},   {"Ctrl+Alt+F5", "console 5"},   {"Ctrl+Alt+F6", "console 6"},
    {"Ctrl+Alt+F7", "console 7"},   {"Ctrl+Alt+F8", "console 8"},   {"Ctrl+Alt+F9", "console 9"},
    {"Ctrl+Alt+F10", "console 10"}, {"Ctrl+Alt+F11", "console 11"}, {"Ctrl+Alt+F12", "console 12"},
};

// GNOME 43 (shell, window manager and settings daemon), with the bindings Ubuntu adds.
constexpr Entry gnome[] = {
    {"Ctrl+Alt+Del", "log out"},
    {"Ctrl+Alt+L", "lock the screen"},
    {"Ctrl+Alt+T", "open a terminal"},
    {"Ctrl+Alt+D", "show the desktop"},
    {"Ctrl+Alt+Tab", "switch system controls"},
    {"Ctrl+Alt+Shift+Tab", "switch system controls backwards"},
    {"Ctrl+Alt+Esc", "switch system controls directly"},
    {"Ctrl+Alt+Shift+R", "record the screen"},
    {"Ctrl+Alt+Left", "workspace left"},
    {"Ctrl+Alt+Right", "workspace right"},
    {"Ctrl+Alt+Up", "workspace up"},
    {"Ctrl+Alt+Down", "workspace down"},
    {"Ctrl+Alt+Shift+Left", "move window to the workspace left"},
    {"Ctrl+Alt+Shift+Right", "move window to the workspace right"},
    {"Ctrl+Alt+Shift+Up", "move window to the workspace up"},
    {"Ctrl+Alt+Shift+Down", "move window to the workspace down"},
    {"Alt+Tab", "switch applications"},
    {"Alt+Shift+Tab", "switch applications backwards"},
    {"Alt+`", "switch windows of an application"},
    {"Alt+Esc", "switch windows directly"},
    {"Alt+Space", "window menu"},
    {"Alt+F1", "activities overview"},
    {"Alt+F2", "run a command"},
    {"Alt+F4", "close window"},
    {"Alt+F5", "restore window"},
    {"Alt+F6", "switch windows of an application directly"},
    {"Alt+F7", "move window"},
    {"Alt+F8", "resize window"},
    {"Alt+F10", "maximise window"},
    {"Print", "screenshot"},
    {"Alt+Print", "screenshot of a window"},
    {"Shift+Print", "screenshot of an area"},
};

// KDE Plasma 5.27: the window manager, the session, the launcher, the clipboard and the keyboard
// layout switcher.
constexpr Entry plasma[] = {
    {"Ctrl+Alt+Del", "log out"},
    {"Ctrl+Alt+Shift+Del", "log out without asking"},
    {"Ctrl+Alt+Shift+PgDown", "shut down without asking"},
    {"Ctrl+Alt+Shift+PgUp", "restart without asking"},
    {"Ctrl+Alt+L", "lock the session"},
    {"Ctrl+Alt+T", "open a terminal"},
    {"Ctrl+Alt+Esc", "kill a window"},
    {"Ctrl+Alt+A", "activate the window demanding attention"},
    {"Ctrl+Alt+K", "next keyboard layout"},
    {"Ctrl+Alt+R", "run clipboard actions"},
    {"Ctrl+Alt+V", "clipboard history at the mouse"},
    {"Ctrl+Alt+X", "enable or disable clipboard actions"},
    {"Ctrl+Esc", "system activity"},
    {"Ctrl+F1", "desktop 1"},
    {"Ctrl+F2", "desktop 2"},
    {"Ctrl+F3", "desktop 3"},
    {"Ctrl+F4", "desktop 4"},
    {"Ctrl+F7", "present the application's windows"},
    {"Ctrl+F8", "desktop grid"},
    {"Ctrl+F9", "present the desktop's windows"},
    {"Ctrl+F10", "present all windows"},
    {"Ctrl+F12", "peek at the desktop"},
    {"Alt+Tab", "walk through windows"},
    {"Alt+Shift+Tab", "walk through windows backwards"},
    {"Alt+`", "walk through the application's windows"},
    {"Alt+Shift+`", "walk through the application's windows backwards"},
    {"Alt+Space", "search and run"},
    {"Alt+F1", "application launcher"},
    {"Alt+F2", "search and run"},
    {"Alt+F3", "window menu"},
    {"Alt+F4", "close window"},
    {"Print", "screenshot"},
    {"Shift+Print", "screenshot of the screen"},
};

// Xfce 4.18: the keyboard settings' commands and the window manager.
constexpr Entry xfce[] = {
    {"Ctrl+Alt+Del", "log out"},
    {"Ctrl+Alt+L", "lock the screen"},
    {"Ctrl+Alt+T", "open a terminal"},
    {"Ctrl+Alt+F", "open the file manager"},
    {"Ctrl+Alt+Esc", "kill a window"},
    {"Ctrl+Alt+D", "show the desktop"},
    {"Ctrl+Alt+Home", "move window to the previous workspace"},
    {"Ctrl+Alt+End", "move window to the next workspace"},
    {"Ctrl+Alt+Left", "workspace left"},
    {"Ctrl+Alt+Right", "workspace right"},
    {"Ctrl+Alt+Up", "workspace up"},
    {"Ctrl+Alt+Down", "workspace down"},
    {"Ctrl+Alt+Shift+Left", "move window left"},
    {"Ctrl+Alt+Shift+Right", "move window right"},
    {"Ctrl+Alt+Shift+Up", "move window up"},
    {"Ctrl+Esc", "desktop menu"},
    {"Ctrl+Shift+Esc", "task manager"},
    {"Ctrl+F1", "workspace 1"},
    {"Ctrl+F2", "workspace 2"},
    {"Ctrl+F3", "workspace 3"},
    {"Ctrl+F4", "workspace 4"},
    {"Ctrl+F5", "workspace 5"},
    {"Ctrl+F6", "workspace 6"},
    {"Ctrl+F7", "workspace 7"},
    {"Ctrl+F8", "workspace 8"},
    {"Ctrl+F9", "workspace 9"},
    {"Ctrl+F10", "workspace 10"},
    {"Ctrl+F11", "workspace 11"},
    {"Ctrl+F12", "workspace 12"},
    {"Alt+Tab", "cycle windows"},
    {"Alt+Shift+Tab", "cycle windows backwards"},
    {"Alt+Space", "window menu"},
    {"Alt+Ins", "add a workspace"},
    {"Alt+Del", "remove a workspace"},
    {"Alt+Shift+PgUp", "raise window"},
    {"Alt+Shift+PgDown", "lower window"},
    {"Alt+F1", "applications menu"},
    {"Alt+F2", "run a program"},
    {"Alt+F3", "application finder"},
    {"Alt+F4", "close window"},
    {"Alt+F6", "stick window"},
    {"Alt+F7", "move window"},
    {"Alt+F8", "resize window"},
    {"Alt+F9", "hide window"},
    {"Alt+F10", "maximise window"},
    {"Alt+F11", "full screen"},
    {"Alt+F12", "keep window above"},
    {"Print", "screenshot"},
    {"Alt+Print", "screenshot of a window"},
    {"Shift+Print", "screenshot of an area"},
};

// Cinnamon 5.6.
constexpr Entry cinnamon[] = {
    {"Ctrl+Alt+Del", "log out"},
    {"Ctrl+Alt+End", "shut down"},
    {"Ctrl+Alt+Esc", "restart the desktop"},
    {"Ctrl+Alt+L", "lock the screen"},
    {"Ctrl+Alt+T", "open a terminal"},
    {"Ctrl+Alt+Shift+R", "record the screen"},
    {"Ctrl+Alt+Tab", "switch panels"},
    {"Ctrl+Alt+Shift+Tab", "switch panels backwards"},
    {"Ctrl+Alt+Left", "workspace left"},
    {"Ctrl+Alt+Right", "workspace right"},
    {"Ctrl+Alt+Up", "all workspaces"},
    {"Ctrl+Alt+Down", "all windows"},
    {"Ctrl+Alt+Shift+Left", "move window to the workspace left"},
    {"Ctrl+Alt+Shift+Right", "move window to the workspace right"},
    {"Ctrl+Alt+Shift+Up", "move window to the workspace up"},
    {"Ctrl+Alt+Shift+Down", "move window to the workspace down"},
    {"Alt+Tab", "switch windows"},
    {"Alt+Shift+Tab", "switch windows backwards"},
    {"Alt+`", "switch windows of an application"},
    {"Alt+Shift+`", "switch windows of an application backwards"},
    {"Alt+Space", "window menu"},
    {"Alt+F1", "workspace up"},
    {"Alt+F2", "run a command"},
    {"Alt+F4", "close window"},
    {"Alt+F5", "restore window"},
    {"Alt+F7", "move window"},
    {"Alt+F8", "resize window"},
    {"Alt+F10", "maximise window"},
    {"Print", "screenshot"},
    {"Alt+Print", "screenshot of a window"},
    {"Shift+Print", "screenshot of an area"},
    {"Ctrl+Print", "screenshot to the clipboard"},
    {"Ctrl+Alt+Print", "screenshot of a window to the clipboard"},
    {"Ctrl+Shift+Print", "screenshot of an area to the clipboard"},
};

// Appends one table to the list in row order, giving each row the same desktop. It neither sorts
// nor removes duplicates, so the order of the calls and of the rows is the order a lookup reports.
void add(std::vector<DesktopShortcut>& shortcuts, Desktop desktop, std::span<const Entry> entries) {
    for (const Entry& entry : entries) {
        const auto chord = KeyChord::fromText(entry.chord);
        // A row that does not parse stops a build with asserts here, which is how a typing mistake
        // in a table shows up. With NDEBUG defined the check is gone, and value_or below stores a
        // default KeyChord for such a row instead of reading an empty result.
        assert(chord && "the table holds only well-formed chords");
        // The action is handed over as a view of the table's literal, so the stored entry stays
        // valid without owning any text.
        shortcuts.push_back({desktop, chord.value_or(KeyChord{}), entry.action});
    }
}

// Builds the whole list, the desktops' own tables first and the consoles after them. A new desktop
// needs its table added here and its enumerator in the loop below; without the second, its console
// chords would count as free.
std::vector<DesktopShortcut> makeShortcuts() {
    std::vector<DesktopShortcut> shortcuts;
    add(shortcuts, Desktop::gnome, gnome);
    add(shortcuts, Desktop::plasma, plasma);
    add(shortcuts, Desktop::xfce, xfce);
    add(shortcuts, Desktop::cinnamon, cinnamon);
    // The twelve console rows become 48 entries, so looking up Ctrl+Alt+F1 yields four results,
    // one for each desktop, all with the action "console 1".
    for (const Desktop desktop : {Desktop::gnome, Desktop::plasma, Desktop::xfce, Desktop::cinnamon})
        add(shortcuts, desktop, consoles);
    return shortcuts;
}

}  // namespace

// Returns a reference to a list that is built once, on the first call.
const std::vector<DesktopShortcut>& all() {
    // Initialising a local static is thread-safe: threads arriving together wait for one build.
    // Should makeShortcuts throw, for instance when memory runs out, the static stays
    // uninitialised and the next call builds again.
    static const std::vector<DesktopShortcut> shortcuts = makeShortcuts();
    return shortcuts;
}

// Compares the chord with every entry and does not stop at the first match, since several desktops
// may use one chord for different things. Alt+F3 gives two results, Plasma's "window menu" and
// then Xfce's "application finder"; GNOME and Cinnamon have no row for it. The results are copies
// that the caller owns.
std::vector<DesktopShortcut> taking(const KeyChord& chord) {
    std::vector<DesktopShortcut> found;
    for (const DesktopShortcut& shortcut : all()) {
        // The match is on parsed chords, not on the spelling in the tables, and it is exact: a
        // binding for Ctrl+Alt+Tab does not count against Alt+Tab.
        if (shortcut.chord == chord)
            found.push_back(shortcut);
    }
    return found;
}

}  // namespace DesktopShortcuts

}  // namespace velmora
