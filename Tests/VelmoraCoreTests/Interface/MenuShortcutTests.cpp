/*
 * Pins the menu shortcut table, its translation into Linux key chords and the bindings that
 * result. The tests follow a shortcut outwards: first the table and its conflict check, then
 * linuxChord(), then the chord lists per command that menus and hints read. Order within a
 * command's list matters, since menus show the first chord while later ones are extras, such as
 * Ctrl+C for copying in text fields. The last two tests tie that order to the chords a focused
 * terminal keeps for itself.
 */
#include "VelmoraCore/Interface/MenuShortcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

using enum MenuShortcut::Modifier;

TEST(AppMenuShortcuts, TableInOrderWithoutConflicts) {
    // Position counts as well as content, so an entry added or moved in the table has to be added
    // or moved here too. Keys keep their case: "n" with command and "N" with command and shift are
    // separate entries.
    const std::vector<std::pair<std::string, std::set<MenuShortcut::Modifier>>> expected{
        {"P", {command, shift}}, {"D", {command, shift}},  {"M", {command, shift}},  {"N", {command, shift}},
        {"n", {command}},        {"G", {command, option}}, {"R", {command, shift}},  {"f", {command, shift}},
        {"G", {command, shift}}, {"W", {command}},         {"W", {command, shift}},  {"1", {command, option}},
        {"b", {command}},        {"t", {command, option}}, {"l", {command, option}},
    };
    const auto& all = AppMenuShortcuts::all();
    // This has to be fatal: the loop below indexes expected by the table's positions, and a table
    // longer than these 15 rows would read past its end.
    ASSERT_EQ(all.size(), 15u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].key(), expected[i].first) << i;
        EXPECT_EQ(all[i].modifiers(), expected[i].second) << i;
    }
    // Ties two named constants to the ends of the table, so the "P" row and the "l" row above are
    // also checked as portForwarding and newLocalTerminal.
    EXPECT_EQ(all[0], AppMenuShortcuts::portForwarding);
    EXPECT_EQ(all[14], AppMenuShortcuts::newLocalTerminal);
    EXPECT_FALSE(AppMenuShortcuts::hasConflicts());
}

TEST(AppMenuShortcuts, ConflictsCompareKeysExactlyAndModifiersAsSets) {
    // A copy, so the entries pushed below stay local to this test.
    std::vector<MenuShortcut> table = AppMenuShortcuts::all();
    table.push_back({"w", {command, shift}});  // lower-case w differs from "W"
    EXPECT_FALSE(AppMenuShortcuts::hasConflicts(table));
    table.push_back({"P", {shift, command, shift}});  // listing order and repeats do not matter
    EXPECT_TRUE(AppMenuShortcuts::hasConflicts(table));

    EXPECT_EQ(MenuShortcut("x", {option, option}), MenuShortcut("x", {option}));
    // Shortcuts that compare equal must hash alike, or an unordered container would store both and
    // miss lookups.
    EXPECT_EQ(MenuShortcutHash{}(MenuShortcut("x", {shift, command})),
              MenuShortcutHash{}(MenuShortcut("x", {command, shift})));
    EXPECT_NE(MenuShortcut("x", {option}), MenuShortcut("X", {option}));
}

TEST(KeyChord, LinuxTranslationOfTheTable) {
    namespace S = AppMenuShortcuts;
    // Command becomes Ctrl and option becomes Alt. An upper-case key brings Shift even where the
    // shortcut does not list it: "G" with command and option reads Ctrl+Alt+Shift+G, while "l"
    // with the same modifiers reads Ctrl+Alt+L. For the same reason both close-tab shortcuts end
    // up as Ctrl+Shift+W, so shortcuts that are distinct in the table can still meet after
    // translation.
    const std::vector<std::pair<MenuShortcut, std::string>> cases{
        {S::portForwarding, "Ctrl+Shift+P"},
        {S::newRemoteTab, "Ctrl+N"},
        {S::goToFolder, "Ctrl+Alt+Shift+G"},
        {S::filePanel, "Ctrl+Shift+F"},
        {S::closeTab, "Ctrl+Shift+W"},
        {S::closeTabLegacy, "Ctrl+Shift+W"},
        {S::localPanel, "Ctrl+Alt+1"},
        {S::directoryPanels, "Ctrl+B"},
        {S::terminalPanel, "Ctrl+Alt+T"},
        {S::newLocalTerminal, "Ctrl+Alt+L"},
        {MenuShortcut("\b", {command}), "Ctrl+Backspace"},
        {MenuShortcut("]", {command}), "Ctrl+]"},
    };
    for (const auto& [shortcut, text] : cases)
        EXPECT_EQ(linuxChord(shortcut).text(), text) << shortcut.key();
}

TEST(AppKeyBindings, NoTwoEffectiveBindingsAreEqual) {
    const auto& bindings = AppKeyBindings::all();
    // With no conflicts the loop body never runs and the check passes. Otherwise each clashing
    // pair is reported with both command names and the shared chord.
    for (const auto& [a, b] : AppKeyBindings::conflicts(bindings))
        ADD_FAILURE() << a.command << " and " << b.command << " share " << a.chord.text();

    // A table with a Linux extra that collides is caught.
    std::vector<AppKeyBindings::Binding> withClash(bindings);
    // Ctrl+Shift+T is already the first chord of showConnectionForm, so this one entry must yield
    // exactly one pair.
    withClash.push_back({"newLocalTerminalExtra", {.control = true, .shift = true, .key = "T"}});
    EXPECT_EQ(AppKeyBindings::conflicts(withClash).size(), 1u);
}

TEST(AppKeyBindings, LinuxTerminalHabitsAndChordsAwayFromTheDesktop) {
    // What menus show: the first chord of each command.
    const std::vector<std::pair<std::string_view, std::string>> shown{
        {"showFind", "Ctrl+Shift+F"},
        {"selectNextTab", "Ctrl+PgDown"},
        {"selectPreviousTab", "Ctrl+PgUp"},
        {"showConnectionForm", "Ctrl+Shift+T"},
        {"closeActiveTab", "Ctrl+Shift+W"},
        // The table's Ctrl+Alt+L, Ctrl+Alt+T and Ctrl+Shift+F are the desktop's or Find's.
        {"newLocalTerminal", "Ctrl+Alt+N"},
        {"toggleLocalPanel", "Ctrl+Alt+1"},
        {"toggleFilePanel", "Ctrl+Alt+2"},
        {"toggleTerminal", "Ctrl+Alt+3"},
        // The terminal's own copy and paste, and select all as Linux terminals have it: Ctrl+C,
        // Ctrl+V and Ctrl+A there are the program's.
        {"copy", "Ctrl+Shift+C"},
        {"paste", "Ctrl+Shift+V"},
        {"selectAll", "Ctrl+Shift+A"},
    };
    for (const auto& [command, text] : shown)
        EXPECT_EQ(AppKeyBindings::chords(command).front().text(), text) << command;
    EXPECT_EQ(AppKeyBindings::chords("copy").back().text(), "Ctrl+C");  // for text fields
    EXPECT_EQ(AppKeyBindings::chords("showFind").size(), 2u);           // Ctrl+F stays for text fields
}

TEST(AppKeyBindings, TerminalKeepsControlChordsAndHintsNameOnesThatWorkThere) {
    struct Case {
        KeyChord chord;
        bool claimed;
    };
    // Ctrl with a letter or a bracket belongs to the terminal, where it types a control character;
    // Ctrl with a digit, comma, PgUp or Backspace does not. Adding Shift frees the letter, as with
    // T, except for C and V, which are the terminal's copy and paste. Adding Alt frees it too.
    const Case cases[] = {
        {{.control = true, .key = "N"}, true},
        {{.control = true, .key = "["}, true},
        {{.control = true, .key = "]"}, true},
        {{.control = true, .key = "1"}, false},
        {{.control = true, .key = ","}, false},
        {{.control = true, .shift = true, .key = "C"}, true},
        {{.control = true, .shift = true, .key = "V"}, true},
        {{.control = true, .shift = true, .key = "T"}, false},
        {{.control = true, .alt = true, .key = "T"}, false},
        {{.control = true, .key = "PgUp"}, false},
        {{.control = true, .key = "Backspace"}, false},
        {{.alt = true, .key = "B"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppKeyBindings::terminalClaims(c.chord), c.claimed) << c.chord.text();

    EXPECT_EQ(AppKeyBindings::hint(AppKeyBindings::newTabCommand), "Ctrl+Shift+T");
    EXPECT_EQ(AppKeyBindings::hint(AppKeyBindings::closeTabCommand), "Ctrl+Shift+W");
    EXPECT_EQ(AppKeyBindings::hint("selectNextTab"), "Ctrl+PgDown");
    // An unknown command gives an empty hint instead of an error.
    EXPECT_EQ(AppKeyBindings::hint("noSuchCommand"), "");
}

TEST(AppKeyBindings, EveryCommandWorksWhileTheTerminalHasTheFocus) {
    // Undo, redo and cut act on text fields only.
    const std::set<std::string_view> textFieldOnly{"undo", "redo", "cut"};
    // This walks bindings, not commands, so a command with two chords is checked twice with the
    // same result. A new command whose first chord the terminal claims fails here until another
    // chord is put in front or it joins the set above.
    for (const auto& binding : AppKeyBindings::all()) {
        if (textFieldOnly.contains(binding.command))
            continue;
        // Menus show the first chord: the one that works everywhere.
        EXPECT_EQ(AppKeyBindings::chordWithTerminalFocus(binding.command),
                  AppKeyBindings::chords(binding.command).front())
            << binding.command;
    }
    const std::vector<std::pair<std::string_view, std::string>> hints{
        {"quit", "Ctrl+Shift+Q"},
        {"reconnect", "Ctrl+Alt+C"},
        {"showLocalTerminal", "Ctrl+0"},
        {"showSessionList", "Ctrl+Shift+L"},
    };
    for (const auto& [command, text] : hints)
        EXPECT_EQ(AppKeyBindings::hint(command), text) << command;
    // Ctrl+Q stays bound for the windows without a terminal.
    const auto quit = AppKeyBindings::chords("quit");
    // Order is the point: Ctrl+Shift+Q comes first and is the hint, and Ctrl+Q has to stay last.
    EXPECT_EQ(quit.size(), 2u);
    EXPECT_EQ(quit.back().text(), "Ctrl+Q");
}

}  // namespace
}  // namespace velmora
