#include "VelmoraCore/Interface/TabDragRules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using TabDragRules::Point;
using TabDragRules::Rect;

TEST(TabDragRules, InsertionIndexCountsAmongTheOtherTabs) {
    // Dragging the first of three: the others sit at (5, 120) and (129, 130), midpoints 65 and 194.
    const std::vector<double> widths{150, 120, 130};
    struct Case {
        double centre;
        double scrollOffset;
        int expected;
    };
    const Case cases[] = {{60, 0, 0},
                          {190, 0, 1},
                          {200, 0, 2},
                          {1e6, 0, 2},
                          {-50, 0, 0},
                          // Scrolled 100 px: the midpoints move to -35 and 94.
                          {60, 100, 1},
                          {90, 100, 1},
                          {100, 100, 2}};
    for (const Case& c : cases) {
        // The centre is the tab's left edge plus half its width: grab at 20, left = pointer − 20.
        const double pointerX = c.centre - 75 + 20;
        EXPECT_EQ(TabDragRules::insertionIndex(pointerX, 20, widths, 0, c.scrollOffset), c.expected)
            << "centre " << c.centre << " scroll " << c.scrollOffset;
    }
    // A dragged tab without a width is judged by a centre 58 px right of its left edge.
    EXPECT_EQ(TabDragRules::insertionIndex(10, 0, {120, 120}, std::nullopt, 0), 1);
    EXPECT_EQ(TabDragRules::insertionIndex(0, 0, {120, 120}, std::nullopt, 0), 0);
}

TEST(TabDragRules, DraggingOpensTheGapAndKeepsTheDraggedTabInsideTheStrip) {
    const std::vector<double> widths{150, 120, 130};
    struct Case {
        std::size_t dragged;
        int target;
        double scroll;
        double pointerX;
        std::vector<double> expected;
    };
    const Case cases[] = {
        // The first tab dragged to the middle: the gap of 154 opens before the third tab.
        {0, 1, 0, 200, {180, 5, 283}},
        // Gap at the front and at the end.
        {0, 0, 0, 40, {20, 159, 283}},
        {0, 2, 0, 300, {280, 5, 129}},
        // The others scroll with the strip; the dragged one does not.
        {2, 0, 30, 100, {109, 263, 80}},
        // Far left: 5 px from the left end; far right: 5 px from the right end (500 − 5 − 130).
        {2, 1, 0, -400, {5, 293, 5}},
        {2, 1, 0, 4000, {5, 293, 365}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabDragRules::draggingOrigins(widths, c.dragged, c.target, c.scroll, c.pointerX, 20, 500),
                  c.expected)
            << "dragged " << c.dragged << " to " << c.target << " at " << c.pointerX;
    // A strip narrower than the tab still keeps it at the left inset.
    EXPECT_EQ(TabDragRules::draggingOrigins({150}, 0, 0, 0, 90, 20, 100), (std::vector<double>{5}));
    // The dragged tab gone: no gap, the tabs sit as usual.
    EXPECT_EQ(TabDragRules::draggingOrigins({150, 120}, std::nullopt, 0, 0, 90, 20, 500),
              (std::vector<double>{5, 159}));
}

TEST(TabDragRules, ReleaseReordersOnlyInsideTheWindowAndNearTheBar) {
    using TabDragRules::Drop;
    struct Case {
        bool insideWindow;
        double releaseY;
        Drop expected;
    };
    const Case cases[] = {
        {true, 38 + 4, Drop::reorder}, {true, 38 + 5, Drop::dragOut}, {true, -30, Drop::reorder},
        {true, 10, Drop::reorder},     {false, 10, Drop::dragOut},    {true, 400, Drop::dragOut},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabDragRules::drop(c.insideWindow, c.releaseY, 38), c.expected)
            << "inside " << c.insideWindow << " y " << c.releaseY;
}

TEST(TabDragRules, GhostSettlesByOutcome) {
    using TabDragRules::GhostOutcome;
    EXPECT_DOUBLE_EQ(TabDragRules::ghostSettleSeconds(GhostOutcome::reordered), 0.24);
    EXPECT_DOUBLE_EQ(TabDragRules::ghostSettleSeconds(GhostOutcome::returned), 0.22);
    EXPECT_DOUBLE_EQ(TabDragRules::ghostSettleSeconds(GhostOutcome::detached), 0.2);
    EXPECT_EQ(TabDragRules::ghostDetachedTarget({400, 300}, 150, 28), (Rect{325, 286, 150, 28}));
}

TEST(TabDragRules, DetachedFrameFitsInsideTheScreen) {
    const Rect screen{0, 0, 1280, 800};
    struct Case {
        const char* what;
        Point point;
        double width;
        double height;
        std::optional<Rect> visible;
        Rect expected;
    };
    const Case cases[] = {
        {"small pane grows to the minimum", {500, 200}, 300, 200, screen, {340, 170, 760, 460}},
        {"a larger pane keeps its size", {500, 200}, 900, 500, screen, {340, 170, 900, 500}},
        {"no screen: unfitted", {10, 10}, 300, 200, std::nullopt, {-150, -20, 760, 460}},
        {"left and top margins", {10, 10}, 300, 200, screen, {20, 20, 760, 460}},
        {"right and bottom margins", {1270, 790}, 300, 200, screen, {500, 320, 760, 460}},
        {"a pane taller than the screen", {500, 200}, 800, 900, Rect{0, 0, 1280, 700}, {340, 20, 800, 660}},
        {"a screen smaller than the minimum", {100, 100}, 300, 200, Rect{0, 0, 700, 400}, {20, 20, 660, 360}},
        {"an offset screen", {1500, 100}, 300, 200, Rect{1280, 24, 1280, 776}, {1340, 70, 760, 460}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabDragRules::detachedFrame(c.point, c.width, c.height, c.visible), c.expected) << c.what;

    EXPECT_EQ(TabDragRules::detachedShowStart({500, 200}, {340, 170, 1000, 500}), (Rect{380, 176, 720, 360}));
}

TEST(TabDragRules, DetachedCloseQuestionNamesWhatStillRuns) {
    EXPECT_EQ(TabDragRules::detachedCloseQuestion(0, 0), std::nullopt);
    const auto both = TabDragRules::detachedCloseQuestion(2, 1);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->message, "关闭这个终端窗口？");
    EXPECT_EQ(both->informativeText, "2 个远程会话、1 个本地终端仍在运行，关闭会中断其中正在执行的命令。");
    EXPECT_EQ(TabDragRules::detachedCloseQuestion(0, 3)->informativeText,
              "3 个本地终端仍在运行，关闭会中断其中正在执行的命令。");
    EXPECT_EQ(TabDragRules::detachedCloseQuestion(1, 0)->informativeText,
              "1 个远程会话仍在运行，关闭会中断其中正在执行的命令。");
}

}  // namespace
}  // namespace velmora
