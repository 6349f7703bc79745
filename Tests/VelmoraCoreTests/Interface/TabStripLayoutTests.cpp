#include "VelmoraCore/Interface/TabStripLayout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora {
namespace {

using TabStripLayout::Slot;

TEST(TabStripLayout, InsertionIndexByMidpoints) {
    const std::vector<Slot> pair{{0, 100}, {104, 100}};
    const std::vector<Slot> unsorted{{300, 100}, {0, 100}, {150, 100}};
    struct Case {
        std::vector<Slot> slots;
        double centerX;
        int expected;
    };
    const Case cases[] = {
        {{}, 10, 0},
        {pair, -50, 0},
        {pair, 49.9, 0},
        {pair, 50, 1},  // exactly on a midpoint: not before that slot
        {pair, 153.9, 1},
        {pair, 154, 2},
        {pair, 1e9, 2},
        // Not sorted: the first slot in list order whose midpoint lies right of the centre wins.
        {unsorted, 60, 0},
        {unsorted, 360, 3},
        {unsorted, 200, 0},
        {pair, std::numeric_limits<double>::quiet_NaN(), 2},
        {pair, std::numeric_limits<double>::infinity(), 2},
        {pair, -std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabStripLayout::insertionIndex(c.centerX, c.slots), c.expected)
            << "centre " << c.centerX << " over " << c.slots.size() << " slots";
}

}  // namespace
}  // namespace velmora
