// Keys waiting for a remote tab's shell: their order, the cap, and how they go out again, a line at
// a time, with pastes typed as the program reading them asks.

#include "VelmoraCore/Interface/TypedInputGate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

TypedInputGate::Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string text(const TypedInputGate::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(TypedInputGate, HeldKeysComeOutInOrderOnceAndACapRefusesTheRest) {
    TypedInputGate gate;
    const auto t0 = TypedInputGate::Clock::time_point(10s);
    EXPECT_TRUE(gate.passesNow());
    gate.hold();
    EXPECT_FALSE(gate.passesNow());
    EXPECT_TRUE(gate.keep(bytes("echo "), t0));
    EXPECT_TRUE(gate.keep(bytes("early"), t0 + 1s));
    EXPECT_EQ(gate.heldSince(), t0);
    EXPECT_FALSE(gate.keep(TypedInputGate::Bytes(TypedInputGate::heldByteCap, 'x'), t0 + 2s));
    // Nothing goes while it holds.
    EXPECT_EQ(gate.nextPortion(true, false), std::nullopt);
    gate.release();
    const auto portion = gate.nextPortion(false, false);
    ASSERT_TRUE(portion);
    EXPECT_EQ(text(portion->bytes), "echo early");
    EXPECT_FALSE(portion->endsLine);
    EXPECT_EQ(gate.heldSince(), std::nullopt);
    EXPECT_TRUE(gate.passesNow());
    EXPECT_EQ(gate.nextPortion(true, false), std::nullopt);

    gate.hold();
    EXPECT_TRUE(gate.keep(bytes("lost\r"), t0));
    EXPECT_TRUE(gate.keepPaste(bytes("pasted"), t0));
    gate.discard();
    EXPECT_TRUE(gate.passesNow());
    EXPECT_EQ(gate.nextPortion(true, false), std::nullopt);
}

// Held keys went out in one burst: a command and the paste meant for the program it starts reached
// the shell's line editor together, and the paste's line ends stayed carriage returns in the file
// the program wrote. Now what waited goes out up to and including each line end, the rest only
// once the shell took that line; a paste goes whole, bracketed when the program reading then asks.
TEST(TypedInputGate, WhatWaitedGoesOutALineAtATime) {
    struct Held {
        bool paste;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Held> held;
        bool bracketed;  // what the program reading asks for pastes, as each portion goes
        std::vector<std::string> portions;
    };
    const std::string lines = "one\rtwo\r";
    for (const Case& c : {
             Case{"a command, then a paste for the program it starts, then Ctrl+D",
                  {{false, "cat > f\r"}, {true, lines}, {false, "\x04"}},
                  false,
                  {"cat > f\r", lines, "\x04"}},
             Case{"keys typed in several writes join up to the line end",
                  {{false, "ec"}, {false, "ho a\rec"}, {false, "ho b\r"}, {false, "ls"}},
                  false,
                  {"echo a\r", "echo b\r", "ls"}},
             Case{"a bracketed paste ends no line",
                  {{true, lines}, {false, "\r"}, {false, "x"}},
                  true,
                  {"\x1b[200~" + lines + "\x1b[201~\r", "x"}},
             Case{"a paste without a line end joins the keys around it",
                  {{false, "echo "}, {true, "word"}, {false, "\rnext"}},
                  false,
                  {"echo word\r", "next"}},
             Case{"keys acted on at once end a portion",
                  {{false, "sleep 9\r\x03"}, {false, "vi\x1a"}, {false, "q\x1c"}, {false, "done"}},
                  false,
                  {"sleep 9\r", "\x03", "vi\x1a", "q\x1c", "done"}},
         }) {
        SCOPED_TRACE(c.name);
        TypedInputGate gate;
        gate.hold();
        for (const Held& held : c.held) {
            ASSERT_TRUE(held.paste ? gate.keepPaste(bytes(held.text), {}) : gate.keep(bytes(held.text), {}));
        }
        gate.release();
        std::vector<std::string> portions;
        for (int i = 0; i < 16; ++i) {
            // Asked again before the shell took the line, the gate gives nothing.
            if (!portions.empty() && portions.size() < c.portions.size()) {
                EXPECT_EQ(gate.nextPortion(false, c.bracketed), std::nullopt);
                EXPECT_FALSE(gate.passesNow());
            }
            const auto portion = gate.nextPortion(true, c.bracketed);
            if (!portion)
                break;
            portions.push_back(text(portion->bytes));
        }
        EXPECT_EQ(portions, c.portions);
        EXPECT_EQ(gate.heldSince(), std::nullopt);
    }
}

TEST(TypedInputGate, KeysTypedWhileItLetsGoWaitTheirTurn) {
    TypedInputGate gate;
    const auto t0 = TypedInputGate::Clock::time_point(10s);
    gate.hold();
    ASSERT_TRUE(gate.keep(bytes("cat\r"), t0));
    gate.release();
    ASSERT_EQ(text(gate.nextPortion(false, false)->bytes), "cat\r");
    // The line is out but not taken yet: what is typed now waits behind it.
    EXPECT_FALSE(gate.passesNow());
    EXPECT_TRUE(gate.isReleasing());
    ASSERT_TRUE(gate.keepPaste(bytes("a\rb\r"), t0 + 1s));
    ASSERT_TRUE(gate.keep(bytes("\x04"), t0 + 2s));
    EXPECT_EQ(gate.heldSince(), t0 + 1s);
    EXPECT_EQ(gate.nextPortion(false, false), std::nullopt);
    // Held again meanwhile (a line of the program's own): nothing goes, whatever the shell did.
    gate.hold();
    EXPECT_EQ(gate.nextPortion(true, false), std::nullopt);
    gate.release();
    EXPECT_EQ(text(gate.nextPortion(true, false)->bytes), "a\rb\r");
    EXPECT_EQ(text(gate.nextPortion(true, false)->bytes), "\x04");
    EXPECT_TRUE(gate.isReleasing());
    EXPECT_EQ(gate.nextPortion(true, false), std::nullopt);
    EXPECT_FALSE(gate.isReleasing());
    EXPECT_TRUE(gate.passesNow());
}
