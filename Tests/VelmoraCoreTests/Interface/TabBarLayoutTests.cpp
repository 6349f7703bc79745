#include "VelmoraCore/Interface/TabBarLayout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using namespace TabBarLayout;

TEST(TabBarLayout, WidthsScaleToFitButNotBelowTheMinimum) {
    EXPECT_EQ(computedWidths({200, 200, 200}, 400), (std::vector<double>{131, 131, 131}));
    EXPECT_EQ(computedWidths(std::vector<double>(10, 200), 400), std::vector<double>(10, 116));
    EXPECT_EQ(computedWidths({150, 120}, 1000), (std::vector<double>{150, 120}));
    EXPECT_EQ(computedWidths({150, 120}, 0), (std::vector<double>{116, 116}));
    EXPECT_TRUE(computedWidths({}, 100).empty());
}

TEST(TabBarLayout, ButtonsScrollingAndReveal) {
    EXPECT_EQ(reservedWidth(true, true), 97);   // a main-window bar of 800 leaves a 703 strip
    EXPECT_EQ(reservedWidth(false, false), 9);  // a detached window's bar
    EXPECT_EQ(reservedWidth(false, true), 33);

    const std::vector<double> widths(10, 116);  // 1196 wide with spacing
    const double maxScroll = maxScrollOffset(widths, 693);
    EXPECT_EQ(maxScroll, 1196 - 693);
    EXPECT_EQ(maxScrollOffset({116, 116}, 693), 0);
    // The active tab is brought into view from either side, within the limits.
    EXPECT_EQ(revealActive(0, widths, 9, 693, maxScroll), maxScroll);
    EXPECT_EQ(revealActive(400, widths, 1, 693, maxScroll), 120);
    EXPECT_EQ(revealActive(900, widths, std::nullopt, 693, maxScroll), maxScroll);
    EXPECT_EQ(revealActive(50, widths, 42, 693, maxScroll), 50);

    // Wheel: a notch moves by one squeezed tab and its gap (it was 10 px, a twelfth of a tab),
    // precise deltas as they are, clamped, nothing when stuck.
    EXPECT_EQ(wheelScrolled(300, maxScroll, 0, 1, false), 180);
    EXPECT_EQ(wheelScrolled(300, maxScroll, 0, -1, false), 420);
    EXPECT_EQ(wheelScrolled(300, maxScroll, 0, -2, false), maxScroll);
    EXPECT_EQ(wheelScrolled(100, maxScroll, -3, 8, true), 103);
    EXPECT_EQ(wheelScrolled(5, maxScroll, 0, 1, false), 0);
    EXPECT_FALSE(wheelScrolled(0, maxScroll, 0, 1, false));
    EXPECT_FALSE(wheelScrolled(10, maxScroll, 0, 0, false));
    EXPECT_FALSE(wheelScrolled(0, 0, 0, -1, false));

    const auto placed = stripSlots({100, 120, 140}, 1, 10);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], (TabStripLayout::Slot{-5, 100}));
    EXPECT_EQ(placed[1], (TabStripLayout::Slot{99, 140}));
}

TEST(WorkspaceTabRules, WidthDragSymbolTooltipAndColours) {
    using namespace WorkspaceTabRules;
    EXPECT_EQ(preferredWidth(40), 116);
    EXPECT_EQ(preferredWidth(100), 161);
    EXPECT_EQ(preferredWidth(99.2), 161);
    EXPECT_EQ(preferredWidth(200), 200);
    EXPECT_FALSE(startsDrag(4, -4));
    EXPECT_TRUE(startsDrag(4.1, 0));
    EXPECT_TRUE(startsDrag(0, -4.1));

    EXPECT_EQ(symbol(WorkspaceKind::local, WorkspacePhase::disconnected), "laptopcomputer");
    EXPECT_EQ(symbol(WorkspaceKind::remote, WorkspacePhase::connecting), "arrow.triangle.2.circlepath");
    EXPECT_EQ(symbol(WorkspaceKind::remote, WorkspacePhase::connected), "network");
    EXPECT_EQ(symbol(WorkspaceKind::remote, WorkspacePhase::disconnected), "network.slash");
    EXPECT_EQ(symbol(WorkspaceKind::remote, WorkspacePhase::failed), "exclamationmark.circle");
    EXPECT_EQ(tooltip(WorkspaceKind::remote, true, "web"), "web · 双击复制会话");
    EXPECT_EQ(tooltip(WorkspaceKind::local, true, "本地终端"), "本地终端 · 双击新建本地终端");
    EXPECT_EQ(tooltip(WorkspaceKind::local, false, "本地终端"), "本地终端");

    EXPECT_FALSE(isClosable(WorkspaceKind::local, 1, false));
    EXPECT_TRUE(isClosable(WorkspaceKind::local, 2, false));
    EXPECT_TRUE(isClosable(WorkspaceKind::local, 1, true));
    EXPECT_TRUE(isClosable(WorkspaceKind::remote, 1, false));
    EXPECT_FALSE(showsCloseButton(false, true, true));
    EXPECT_FALSE(showsCloseButton(true, false, false));
    EXPECT_TRUE(showsCloseButton(true, false, true));
    EXPECT_TRUE(showsCloseButton(true, true, false));

    EXPECT_EQ(colors(WorkspacePhase::disconnected, true), (Colors{Tone::tertiary, Tone::tertiary}));
    EXPECT_EQ(colors(WorkspacePhase::connected, true), (Colors{Tone::primary, Tone::accent}));
    EXPECT_EQ(colors(WorkspacePhase::connected, false), (Colors{Tone::secondary, Tone::secondary}));
    EXPECT_EQ(colors(WorkspacePhase::connecting, false), (Colors{Tone::secondary, Tone::warning}));
    EXPECT_EQ(colors(WorkspacePhase::failed, true), (Colors{Tone::primary, Tone::danger}));
}

// Tabs were cut in the middle ("生产环境数…点备用线路", "h5c@….0.1"): a given name is cut where a
// phrase or word ends, an address keeps its host's end.
TEST(WorkspaceTabRules, ShownNameCutsAtAPhraseAndKeepsTheHostsEnd) {
    const auto atMost = [](std::size_t characters) {
        return [characters](std::string_view text) {
            std::size_t count = 0;
            for (const char c : text)
                count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
            return count <= characters;
        };
    };
    const struct {
        std::string name;
        std::size_t width;
        std::string shown;
    } cases[] = {
        {"h5c@127.0.0.1", 13, "h5c@127.0.0.1"},
        {"h5c@127.0.0.1", 12, "…@127.0.0.1"},
        {"h5c@127.0.0.1", 10, "…127.0.0.1"},
        {"h5c@127.0.0.1", 9, "…0.0.1"},
        {"h5c@127.0.0.1", 5, "…0.1"},
        {"deploy@db-primary.internal:2222", 16, "…internal:2222"},
        {"deploy@db-primary.internal:2222", 4, "…222"},
        {"h5c@1", 1, "…1"},
        {"生产环境数据库（主节点）备用线路", 13, "生产环境数据库（主节点）…"},
        {"生产环境数据库（主节点）备用线路", 10, "生产环境数据库…"},
        {"生产环境 · 备用线路", 8, "生产环境…"},
        // An "@" in a name with blanks is a sentence, not an address.
        {"ops@db 主节点 备用", 11, "ops@db 主节点…"},
        {"本地终端", 10, "本地终端"},
    };
    for (const auto& example : cases)
        EXPECT_EQ(WorkspaceTabRules::shownName(example.name, atMost(example.width)), example.shown)
            << example.name << " in " << example.width;
}

}  // namespace
}  // namespace velmora
