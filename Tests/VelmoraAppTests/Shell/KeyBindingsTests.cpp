// The core's table of key bindings as Qt reads it: every chord parses as one key sequence, no two
// are equal, and the terminal view keeps exactly the chords the table says it keeps.

#include <set>

#include <QKeySequence>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Terminal/TerminalKeys.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {
namespace {

TEST(KeyBindings, QtReadsEveryChordAndTheTerminalClaimsWhatTheTableSays) {
    std::set<int> seen;
    for (const auto& binding : AppKeyBindings::all()) {
        const QString text = toQString(binding.chord.text());
        const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
        ASSERT_EQ(sequence.count(), 1) << binding.command << " " << binding.chord.text();
        const QKeyCombination combination = sequence[0];
        EXPECT_NE(combination.key(), Qt::Key_unknown) << binding.chord.text();
        EXPECT_TRUE(seen.insert(combination.toCombined()).second)
            << binding.chord.text() << " is bound twice";
        EXPECT_EQ(TerminalKeys::claimsShortcut(combination.key(), combination.keyboardModifiers()),
                  AppKeyBindings::terminalClaims(binding.chord))
            << binding.command << " " << binding.chord.text();
    }
}

}  // namespace
}  // namespace velmora
