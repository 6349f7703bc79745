/*
 * Checks how an absolute path is cut into segments and how those segments become positioned cells
 * that can be hit, focused and activated. BreadcrumbBuilder::segments yields a list from the root
 * down, and BreadcrumbLayout::layoutCells takes it with an available width and a measuring
 * function. The measuring function here is tenPerCharacter, so expected positions can be worked
 * out by hand. Hit testing reads the cells' positions, while movedFocus and activationIndex work
 * from an index and a count alone.
 */
#include "VelmoraCore/Interface/BreadcrumbLayout.hpp"
#include "VelmoraCore/Interface/BreadcrumbSegment.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

std::vector<std::string> paths(const std::vector<BreadcrumbSegment>& segments) {
    std::vector<std::string> result;
    for (const BreadcrumbSegment& segment : segments)
        result.push_back(segment.fullPath);
    return result;
}

std::vector<std::string> titles(const std::vector<BreadcrumbCell>& cells) {
    std::vector<std::string> result;
    for (const BreadcrumbCell& cell : cells)
        result.push_back(cell.title);
    return result;
}

// Ten points per character: easy widths for the collapse arithmetic.
double tenPerCharacter(std::string_view text) {
    double width = 0;
    // UTF-8 continuation bytes (binary 10xxxxxx) add nothing, so a character counts once whatever
    // its byte length. "…" is three bytes but measures 10.
    for (const char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 10;
    return width;
}

}  // namespace

TEST(BreadcrumbBuilder, CutsAbsolutePathsOnly) {
    for (const char* relative : {"", "relative/dir", " /tmp", "~/x", "./a"})
        EXPECT_TRUE(BreadcrumbBuilder::segments(relative).empty()) << relative;

    const auto root = BreadcrumbBuilder::segments("/");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0], (BreadcrumbSegment{"/", "/", true}));
    EXPECT_EQ(root[0].description(), "/");

    // The trailing slash adds no empty segment, and the stored paths carry none either:
    // "/usr/local/" ends in "/usr/local".
    const auto local = BreadcrumbBuilder::segments("/usr/local/");
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[1], (BreadcrumbSegment{"usr", "/usr", false}));
    EXPECT_EQ(local[2], (BreadcrumbSegment{"local", "/usr/local", false}));

    EXPECT_EQ(paths(BreadcrumbBuilder::segments("//a///b")), (std::vector<std::string>{"/", "/a", "/a/b"}));
    // ".." is kept as an ordinary component. The path is cut as text and not resolved, so each
    // segment's path is a literal prefix of the input.
    EXPECT_EQ(paths(BreadcrumbBuilder::segments("/a/../b")),
              (std::vector<std::string>{"/", "/a", "/a/..", "/a/../b"}));
    const auto unusual = BreadcrumbBuilder::segments("/文件 夹/a b");
    ASSERT_EQ(unusual.size(), 3u);
    EXPECT_EQ(unusual[1].title, "文件 夹");
    EXPECT_EQ(unusual[2].fullPath, "/文件 夹/a b");
}

TEST(BreadcrumbBuilder, EqualityUsesEveryField) {
    const BreadcrumbSegment a{"x", "/a/x", false};
    const BreadcrumbSegment b{"x", "/b/x", false};
    EXPECT_NE(a, b);
    EXPECT_NE(a, (BreadcrumbSegment{"x", "/a/x", true}));
    // The repeated a must be found again, so the hash has to agree with equality. a and b share a
    // title and differ in path, which leaves two entries.
    const std::unordered_set<BreadcrumbSegment> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(BreadcrumbLayout, FullCellsAndSeparators) {
    const auto cells =
        BreadcrumbLayout::layoutCells(BreadcrumbBuilder::segments("/usr/local"), 1000, tenPerCharacter);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(titles(cells), (std::vector<std::string>{"/", "usr", "local"}));
    EXPECT_FALSE(cells[0].showsLeadingSeparator);
    EXPECT_FALSE(cells[1].showsLeadingSeparator);  // the root is the first slash
    EXPECT_TRUE(cells[2].showsLeadingSeparator);
    EXPECT_TRUE(cells[2].isCurrent);
    EXPECT_FALSE(cells[1].isCurrent);
    EXPECT_EQ(cells[0].x, 0);
    EXPECT_EQ(cells[1].x, 10);
    // "/" covers 0 to 10 and "usr" 10 to 40. "local" starts after a separator 9 wide, at 49, so x
    // is where the title begins and not where the separator does.
    EXPECT_EQ(cells[2].x, 10 + 30 + 9);
    EXPECT_EQ(cells[2].width, 50);

    // Even a width of 0 keeps the last segment, so a non-empty path gives at least one cell here.
    const auto root = BreadcrumbLayout::layoutCells(BreadcrumbBuilder::segments("/"), 0, tenPerCharacter);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_TRUE(root[0].isCurrent);
    EXPECT_TRUE(BreadcrumbLayout::layoutCells({}, 100, tenPerCharacter).empty());
}

TEST(BreadcrumbLayout, CollapsesFromTheFirstComponentUpward) {
    // "/" 10, "aa" 20, "bb" 20+9, "cc" 20+9, "dd" 20+9, "…" 10.
    const auto segments = BreadcrumbBuilder::segments("/aa/bb/cc/dd");
    const auto at = [&](double width) {
        return titles(BreadcrumbLayout::layoutCells(segments, width, tenPerCharacter));
    };
    using T = std::vector<std::string>;
    // All five titles need 10 + 20 + 29 * 3 = 117, and an exact fit counts as fitting.
    EXPECT_EQ(at(117), (T{"/", "aa", "bb", "cc", "dd"}));
    EXPECT_EQ(at(116), (T{"/", "…", "bb", "cc", "dd"}));  // 10 + 10 + 29 * 3 = 107
    EXPECT_EQ(at(107), (T{"/", "…", "bb", "cc", "dd"}));
    // Hiding "bb" as well leaves 10 + 10 + 29 * 2 = 78, which holds from 106 down to 78. One point
    // less hides "cc" too, for 10 + 10 + 29 = 49.
    EXPECT_EQ(at(106), (T{"/", "…", "cc", "dd"}));
    EXPECT_EQ(at(78), (T{"/", "…", "cc", "dd"}));
    EXPECT_EQ(at(77), (T{"/", "…", "dd"}));
    EXPECT_EQ(at(49), (T{"/", "…", "dd"}));
    // Narrower, the root and then "…" give way so the last title stays whole.
    EXPECT_EQ(at(48), (T{"…", "dd"}));
    // Without the root, "…" and "dd" need 10 + 29 = 39.
    EXPECT_EQ(at(39), (T{"…", "dd"}));
    EXPECT_EQ(at(38), (T{"dd"}));
    EXPECT_EQ(at(5), (T{"dd"}));  // narrowest case overflows

    const auto collapsed = BreadcrumbLayout::layoutCells(segments, 49, tenPerCharacter);
    EXPECT_EQ(collapsed[1].target.fullPath, "/aa");  // "…" chooses the first hidden folder
    EXPECT_FALSE(collapsed[1].showsLeadingSeparator);
    EXPECT_TRUE(collapsed[2].showsLeadingSeparator);
    EXPECT_EQ(collapsed[2].x, 10 + 10 + 9);
    const auto rootless = BreadcrumbLayout::layoutCells(segments, 39, tenPerCharacter);
    EXPECT_EQ(rootless[0].target.fullPath, "/aa");
    EXPECT_FALSE(rootless[0].showsLeadingSeparator);
    EXPECT_EQ(rootless[1].x, 10 + 9);
    const auto alone = BreadcrumbLayout::layoutCells(segments, 5, tenPerCharacter);
    EXPECT_FALSE(alone[0].showsLeadingSeparator);  // no "/" that would read as a folder of the root
    EXPECT_TRUE(alone[0].isCurrent);
    EXPECT_EQ(alone[0].x, 0);

    // "/sorttest"-like paths: the root goes before the folder's own name is shortened.
    const auto two = BreadcrumbBuilder::segments("/averylongfolder");
    // The root and the 15-character title need 10 + 150 = 160. With a single component there is
    // nothing to hide behind "…", so at 159 the root is dropped directly.
    EXPECT_EQ(titles(BreadcrumbLayout::layoutCells(two, 160, tenPerCharacter)), (T{"/", "averylongfolder"}));
    EXPECT_EQ(titles(BreadcrumbLayout::layoutCells(two, 159, tenPerCharacter)), (T{"averylongfolder"}));
    EXPECT_EQ(titles(BreadcrumbLayout::layoutCells(two, 5, tenPerCharacter)), (T{"averylongfolder"}));
}

TEST(BreadcrumbLayout, HitTestingSkipsSeparators) {
    const auto cells =
        BreadcrumbLayout::layoutCells(BreadcrumbBuilder::segments("/usr/local"), 1000, tenPerCharacter);
    EXPECT_EQ(BreadcrumbLayout::indexAt(cells, 0), 0u);
    // A cell includes its left edge and excludes its right one: "usr" spans 40 exclusive at the
    // end, and "local", from 49 to 99, no longer answers at 99.
    EXPECT_EQ(BreadcrumbLayout::indexAt(cells, 39.9), 1u);
    EXPECT_FALSE(BreadcrumbLayout::indexAt(cells, 44));  // separator gap 40..49
    EXPECT_EQ(BreadcrumbLayout::indexAt(cells, 49), 2u);
    EXPECT_FALSE(BreadcrumbLayout::indexAt(cells, 99));
    EXPECT_FALSE(BreadcrumbLayout::indexAt(cells, -1));
}

TEST(BreadcrumbLayout, KeyboardFocusMovesAndClamps) {
    // Without a focus, moving back enters at the last cell and moving forward at the first. At
    // either end the focus stays put and does not wrap.
    EXPECT_EQ(BreadcrumbLayout::movedFocus(std::nullopt, 4, -1), 3u);
    EXPECT_EQ(BreadcrumbLayout::movedFocus(std::nullopt, 4, +1), 0u);
    EXPECT_EQ(BreadcrumbLayout::movedFocus(0u, 4, -1), 0u);
    EXPECT_EQ(BreadcrumbLayout::movedFocus(3u, 4, +1), 3u);
    EXPECT_EQ(BreadcrumbLayout::movedFocus(9u, 4, -1), 3u);  // left over from a longer path
    EXPECT_FALSE(BreadcrumbLayout::movedFocus(std::nullopt, 0, +1));

    EXPECT_EQ(BreadcrumbLayout::activationIndex(std::nullopt, 4), 3u);
    EXPECT_EQ(BreadcrumbLayout::activationIndex(1u, 4), 1u);
    // A stale index activates nothing, whereas movedFocus pulls it back into range. Only a missing
    // focus falls back to the last cell.
    EXPECT_FALSE(BreadcrumbLayout::activationIndex(7u, 4));
    EXPECT_FALSE(BreadcrumbLayout::activationIndex(std::nullopt, 0));
}
