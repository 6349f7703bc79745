// The local panel's places, typed paths and history.

#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"

#include <filesystem>

#include <gtest/gtest.h>

using namespace velmora;
namespace fs = std::filesystem;

TEST(LocalPlaces, FollowTheUserFoldersAndFallBackToTheHomeFolder) {
    // The documents folder is the one left unset, so it becomes "Documents" under the home folder.
    const std::vector<LocalPlace> places =
        LocalPlaces::build({"/home/u", fs::path("/home/u/桌面"), std::nullopt, fs::path("/data/dl/")});
    ASSERT_EQ(places.size(), 4u);
    EXPECT_EQ(places[0], (LocalPlace{"主目录", "house.fill", "/home/u"}));
    EXPECT_EQ(places[1], (LocalPlace{"桌面", "rectangle.on.rectangle", "/home/u/桌面"}));
    EXPECT_EQ(places[2], (LocalPlace{"文稿", "doc.fill", "/home/u/Documents"}));
    // A configured folder is kept as given, trailing slash included; fs::path would not call it
    // equal to "/data/dl".
    EXPECT_EQ(places[3], (LocalPlace{"下载", "arrow.down.circle.fill", "/data/dl/"}));
}

TEST(LocalPlaces, ExpandsTypedPaths) {
    // Blanks are trimmed before "~" is looked at, otherwise the leading spaces would hide it.
    EXPECT_EQ(LocalPlaces::expandedPath("  ~/Downloads  ", "/home/u"), fs::path("/home/u/Downloads"));
    EXPECT_EQ(LocalPlaces::expandedPath("~", "/home/u"), fs::path("/home/u"));
    EXPECT_EQ(LocalPlaces::expandedPath("/etc\n", "/home/u"), fs::path("/etc"));
    // "~user" is not ours to expand.
    EXPECT_EQ(LocalPlaces::expandedPath("~other", "/home/u"), fs::path("~other"));
    // Input that is empty after trimming yields no path at all, not the home folder.
    EXPECT_FALSE(LocalPlaces::expandedPath(" \t", "/home/u"));
}

TEST(LocalHistory, BackAndForwardMoveAndANewVisitCutsOffWhatFollowed) {
    LocalHistory history;
    // With nothing visited, back() returns no folder.
    EXPECT_FALSE(history.back());
    history.visit("/home");
    history.visit("/home/A");
    history.visit("/home/A/B");
    EXPECT_EQ(history.back(), fs::path("/home/A"));
    EXPECT_EQ(history.back(), fs::path("/home"));
    EXPECT_FALSE(history.canGoBack());
    EXPECT_TRUE(history.canGoForward());
    EXPECT_EQ(history.forward(), fs::path("/home/A"));
    // After two steps back and one forward the position is index 1, /home/A. The visit drops
    // /home/A/B behind it and appends /home/A/C, giving three folders and index 2.
    history.visit("/home/A/C");
    EXPECT_FALSE(history.canGoForward());
    EXPECT_EQ(history.folders(), (std::vector<fs::path>{"/home", "/home/A", "/home/A/C"}));
    EXPECT_EQ(history.index(), 2u);
}
