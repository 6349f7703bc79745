// Reading a local folder for the local panel, and its rows in the panels' shared order.

#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Six items are created and four are listed: names that start with a dot are left out, files and
// folders alike.
TEST(LocalDirectoryListing, ListsVisibleEntriesWithTheirAttributes) {
    TemporaryDirectory root;
    fs::create_directories(root.path() / "folder");
    writeFile(root.path() / "file.txt", "12345");
    writeFile(root.path() / ".hidden", "x");
    fs::create_directories(root.path() / ".hidden-folder");
    // Links are followed to decide the folder flag, so folder-link counts as a folder. The target
    // of dangling is never created, yet the link is still listed, as a non-folder.
    fs::create_directory_symlink(root.path() / "folder", root.path() / "folder-link");
    fs::create_symlink(root.path() / "gone", root.path() / "dangling");

    std::vector<LocalEntry> entries = LocalDirectoryListing::list(root.path()).entries;
    // A directory is read in no fixed order, so sort by name before checking by index.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name() < b.name(); });
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name(), "dangling");
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].name(), "file.txt");
    EXPECT_FALSE(entries[1].isDirectory);
    EXPECT_EQ(entries[1].size, 5u);
    EXPECT_TRUE(entries[1].modified);
    EXPECT_EQ(entries[2].name(), "folder");
    EXPECT_TRUE(entries[2].isDirectory);
    // A folder reports no size, which is why folders tie with each other when sorting by size.
    EXPECT_FALSE(entries[2].size);
    EXPECT_EQ(entries[3].name(), "folder-link");
    EXPECT_TRUE(entries[3].isDirectory);

    EXPECT_FALSE(LocalDirectoryListing::list(root.path()).problem);
    std::stop_source stopped;
    stopped.request_stop();
    // A stop requested before the call gives no entries and no problem, so an empty result alone
    // does not prove that the folder is empty.
    const LocalListing stoppedListing = LocalDirectoryListing::list(root.path(), stopped.get_token());
    EXPECT_TRUE(stoppedListing.entries.empty());
    EXPECT_FALSE(stoppedListing.problem);
}

// A missing Desktop folder opened as an empty "0 项" without a word.
TEST(LocalDirectoryListing, AFolderThatCannotBeReadSaysWhy) {
    TemporaryDirectory root;
    writeFile(root.path() / "file.txt", "x");
    const struct {
        fs::path folder;
        std::string problem;
    } cases[] = {
        {root.path() / "Desktop", "文件夹不存在"},
        {root.path() / "file.txt", "无法读取文件夹：路径中有一项不是文件夹"},
        {root.path() / "gone" / "deeper", "文件夹不存在"},
    };
    for (const auto& example : cases) {
        const LocalListing listing = LocalDirectoryListing::list(example.folder);
        EXPECT_TRUE(listing.entries.empty()) << example.folder;
        EXPECT_EQ(listing.problem, example.problem) << example.folder;
    }
}

TEST(LocalDirectoryListing, RowsSortInThePanelsSharedOrder) {
    using Clock = std::chrono::system_clock;
    // Fixed times one hour apart keep the expected order independent of the clock and the disk.
    const Clock::time_point t1 = Clock::time_point{} + 1000h;
    const Clock::time_point t2 = t1 + 1h;
    const Clock::time_point t3 = t2 + 1h;
    const auto row = [](const char* name, bool folder, std::optional<std::uint64_t> size,
                        std::optional<Clock::time_point> modified) {
        // Builds the entry directly, so nothing needs to exist under /home/u.
        return LocalEntry{fs::path("/home/u") / name, folder, size, modified};
    };
    // The remote panel's table of cases, on local rows.
    const std::vector<LocalEntry> listing = {
        row("file10", false, 5, t3),         row("src", true, std::nullopt, t1),
        row("a.txt", false, 1ULL << 63, t3), row("B.txt", false, std::nullopt, t1),
        row("Docs", true, std::nullopt, t2), row("file2", false, 5, std::nullopt),
    };
    struct Case {
        FileSortKey key;
        bool ascending;
        std::vector<std::string> expected;
    };
    // Folders lead in both directions. By size, Docs and src have none and tie, so they stay in
    // ascending name order either way. Among the files B.txt counts as 0, file2 and file10 tie at
    // 5 and keep file2 first, and a.txt with 1ULL << 63 is the largest. By time, file2 has none
    // and counts as the oldest, so it comes first among the files going up and last going down.
    const Case cases[] = {
        {FileSortKey::name, true, {"Docs", "src", "a.txt", "B.txt", "file2", "file10"}},
        {FileSortKey::name, false, {"src", "Docs", "file10", "file2", "B.txt", "a.txt"}},
        {FileSortKey::size, true, {"Docs", "src", "B.txt", "file2", "file10", "a.txt"}},
        {FileSortKey::size, false, {"Docs", "src", "a.txt", "file2", "file10", "B.txt"}},
        {FileSortKey::modified, true, {"src", "Docs", "file2", "B.txt", "a.txt", "file10"}},
        {FileSortKey::modified, false, {"Docs", "src", "a.txt", "file10", "B.txt", "file2"}},
    };
    for (const Case& test : cases) {
        // Each case sorts a fresh copy. Reusing the rows would start a case from the previous
        // order and could hide a wrong tie-break.
        std::vector<LocalEntry> rows = listing;
        FileSortOrder{test.key, test.ascending}.sort(
            rows, [](const LocalEntry& entry) { return fileSortFields(entry); });
        std::vector<std::string> names;
        for (const LocalEntry& entry : rows)
            names.push_back(entry.name());
        EXPECT_EQ(names, test.expected) << toString(test.key) << (test.ascending ? " up" : " down");
    }
}
