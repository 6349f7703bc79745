/*
 * Checks how a search summary and a found flag become the find bar's counter text and tone.
 */
#include "VelmoraCore/Interface/FindBarCounter.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using FindBarCounter::Display;
using FindBarCounter::Tone;

TEST(FindBarCounter, TextAndTone) {
    struct Case {
        TerminalSearchSummary summary;
        // Matters only when there are matches: false turns "3/12" to danger, while a count of 0 is
        // danger either way.
        bool found;
        Display expected;
    };
    const Case cases[] = {
        {{3, 12}, true, {"3/12", Tone::secondary}},
        {{3, 12}, false, {"3/12", Tone::danger}},
        // The current match lies beyond those counted: position 1.
        {{0, 2000}, true, {"1/2000", Tone::secondary}},
        {{0, 0}, false, {"无结果", Tone::danger}},
        {{0, 0}, true, {"无结果", Tone::danger}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindBarCounter::display(c.summary, c.found), c.expected) << c.expected.text;
}

}  // namespace
}  // namespace velmora
