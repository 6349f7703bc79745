#include "VelmoraCore/Interface/DesktopShortcuts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {
namespace {

constexpr Desktop everyDesktop[] = {Desktop::gnome, Desktop::plasma, Desktop::xfce, Desktop::cinnamon};

TEST(DesktopShortcuts, NoBindingOfTheProgramIsGrabbedByADesktop) {
    for (const auto& binding : AppKeyBindings::all()) {
        for (const DesktopShortcut& taken : DesktopShortcuts::taking(binding.chord))
            ADD_FAILURE() << binding.command << " " << binding.chord.text() << " is \"" << taken.action
                          << "\" on " << toString(taken.desktop);
    }
}

TEST(DesktopShortcuts, TableHoldsTheChordsEveryDesktopGrabs) {
    // Locking the screen and opening the desktop's terminal are where clashes hurt most; every
    // desktop of the list must be in the table with them (GNOME's lock chord is Ubuntu's).
    for (const char* text : {"Ctrl+Alt+T", "Ctrl+Alt+L", "Ctrl+Alt+Del", "Alt+F4", "Ctrl+Alt+F2"}) {
        std::set<Desktop> desktops;
        for (const DesktopShortcut& taken : DesktopShortcuts::taking(KeyChord::fromText(text).value()))
            desktops.insert(taken.desktop);
        EXPECT_EQ(desktops.size(), std::size(everyDesktop)) << text;
    }
    EXPECT_EQ(DesktopShortcuts::taking(KeyChord::fromText("Ctrl+Alt+F").value()).size(),
              1u);  // Xfce's file manager
    EXPECT_TRUE(DesktopShortcuts::taking(KeyChord::fromText("Ctrl+Shift+F").value()).empty());
    // Every entry reads back as the text it was written from, so none is silently unmatched.
    for (const DesktopShortcut& shortcut : DesktopShortcuts::all()) {
        EXPECT_FALSE(shortcut.chord.key.empty()) << shortcut.action;
        EXPECT_EQ(KeyChord::fromText(shortcut.chord.text()), shortcut.chord) << shortcut.action;
    }
}

TEST(KeyChord, ReadsTextWithModifiersInAnyOrder) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Ctrl+Alt+Shift+G", "Ctrl+Alt+Shift+G"},
        {"Shift+Alt+Ctrl+G", "Ctrl+Alt+Shift+G"},
        {"Alt+`", "Alt+`"},
        {"Ctrl++", "Ctrl++"},
        {"PgDown", "PgDown"},
        {"Ctrl+Ctrl+G", std::nullopt},
        {"Meta+G", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto chord = KeyChord::fromText(text);
        ASSERT_EQ(chord.has_value(), expected.has_value()) << text;
        if (chord) {
            EXPECT_EQ(chord->text(), *expected) << text;
        }
    }
}

}  // namespace
}  // namespace velmora
