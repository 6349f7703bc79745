// Keys waiting for a remote tab's shell: their order, the cap, and when the user's line is empty.

#include "VelmoraCore/Interface/TypedInputGate.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

TypedInputGate::Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TEST(TypedInputGate, HeldKeysComeOutInOrderOnceAndACapRefusesTheRest) {
    TypedInputGate gate;
    const auto t0 = TypedInputGate::Clock::time_point(10s);
    EXPECT_FALSE(gate.isHolding());
    gate.hold();
    EXPECT_TRUE(gate.keep(bytes("echo "), t0));
    EXPECT_TRUE(gate.keep(bytes("early\r"), t0 + 1s));
    EXPECT_EQ(gate.heldSince(), t0);
    EXPECT_FALSE(gate.keep(TypedInputGate::Bytes(TypedInputGate::heldByteCap, 'x'), t0 + 2s));
    EXPECT_EQ(gate.release(), bytes("echo early\r"));
    EXPECT_FALSE(gate.isHolding());
    EXPECT_EQ(gate.heldSince(), std::nullopt);
    EXPECT_TRUE(gate.release().empty());

    gate.hold();
    EXPECT_TRUE(gate.keep(bytes("lost"), t0));
    gate.discard();
    EXPECT_FALSE(gate.isHolding());
    EXPECT_TRUE(gate.release().empty());
}

TEST(TypedInputGate, TheLineIsEmptyOnlyAfterItWasEnded) {
    struct Case {
        const char* keys;
        bool empty;
    };
    for (const Case& c : {Case{"ls", false}, Case{"ls\r", true}, Case{"ls\rpw", false}, Case{"abc\x03", true},
                          Case{"\x1b[A", false}, Case{"\x1b[200~ls\r\x1b[201~", false}, Case{"", true}}) {
        SCOPED_TRACE(c.keys);
        TypedInputGate gate;
        gate.pass(bytes(c.keys));
        EXPECT_EQ(gate.lineIsEmpty(), c.empty);
    }
    TypedInputGate gate;
    gate.pass(bytes("half"));
    gate.startLine();
    EXPECT_TRUE(gate.lineIsEmpty());
}
