/*
 * Pins down where the workspace's divider lands for a given split width, using tables of exact
 * expected positions, and checks which widths are remembered or laid out at all.
 */
#include "VelmoraCore/Interface/WorkspaceLayout.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(WorkspaceLayout, WidthRules) {
    struct Divider {
        double split;
        double remembered;
        double expected;
    };
    // The remembered value is the remote card's width, held between 280 and 420 and then taken
    // from the split: 1000 with 500 gives 1000 - 420 = 580.
    for (const Divider& c : {Divider{1000, 500, 580}, Divider{1000, 200, 720}, Divider{1000, 340, 660},
                             Divider{1000, 280, 720}, Divider{1000, 420, 580},
                             // A narrow split: the remote card gives way to a terminal of 200,
                             // down to 160; then the terminal narrows too.
                             Divider{560, 340, 220}, Divider{540, 340, 200}, Divider{420, 420, 200},
                             Divider{360, 340, 200}, Divider{300, 340, 140}, Divider{100, 340, 0}})
        EXPECT_EQ(WorkspaceLayout::remoteShownDivider(c.split, c.remembered), c.expected)
            << c.split << " " << c.remembered;
    // Here the remembered value is the divider's own position, held between 200 and split - 280.
    // When those bounds cross, 200 wins: a split of 300 would leave only 20.
    for (const Divider& c : {Divider{500, 400, 220}, Divider{300, 400, 200}, Divider{1000, 400, 400},
                             Divider{1000, 150, 200}, Divider{1000, 900, 720}})
        EXPECT_EQ(WorkspaceLayout::terminalShownDivider(c.split, c.remembered), c.expected)
            << c.split << " " << c.remembered;

    EXPECT_FALSE(WorkspaceLayout::isWorthRemembering(100));
    EXPECT_FALSE(WorkspaceLayout::isWorthRemembering(120));
    EXPECT_TRUE(WorkspaceLayout::isWorthRemembering(300));
    EXPECT_FALSE(WorkspaceLayout::canLayOut(0));
    EXPECT_FALSE(WorkspaceLayout::canLayOut(1));
    EXPECT_TRUE(WorkspaceLayout::canLayOut(2));
}

}  // namespace
}  // namespace velmora
