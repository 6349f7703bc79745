#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::system_clock;
const Clock::time_point t1 = Clock::time_point{} + 1000h;
const Clock::time_point t2 = t1 + 1h;
const Clock::time_point t3 = t2 + 1h;

RemoteEntry entry(std::string name, bool folder, std::optional<std::uint64_t> size,
                  std::optional<Clock::time_point> modified) {
    RemoteEntry made;
    made.path = RemotePath("/srv").child(name);
    made.name = std::move(name);
    made.attributes.isDirectory = folder;
    made.attributes.size = size;
    made.attributes.modifiedAt = modified;
    return made;
}

// Two folders and files whose sizes and times tie, go missing, or need all 64 bits.
std::vector<RemoteEntry> listing() {
    return {
        entry("file10", false, 5, t3),
        entry("src", true, std::nullopt, t1),
        entry("a.txt", false, 0x8000000000000000ULL, t3),
        entry("B.txt", false, std::nullopt, t1),
        entry("Docs", true, 4096, t2),
        entry("file2", false, 5, std::nullopt),
    };
}

std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const RemoteEntry& e : entries)
        out.push_back(e.name);
    return out;
}

}  // namespace

TEST(FileSortOrder, FoldersFirstThenTheColumnInEitherDirection) {
    struct Case {
        FileSortKey key;
        bool ascending;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Letter case is ignored and digit runs compare by value.
        {FileSortKey::name, true, {"Docs", "src", "a.txt", "B.txt", "file2", "file10"}},
        {FileSortKey::name, false, {"src", "Docs", "file10", "file2", "B.txt", "a.txt"}},
        // A missing size is 0; equal sizes go by name ascending in both directions; the top bit
        // counts as a large size, not a negative one.
        {FileSortKey::size, true, {"src", "Docs", "B.txt", "file2", "file10", "a.txt"}},
        {FileSortKey::size, false, {"Docs", "src", "a.txt", "file2", "file10", "B.txt"}},
        // A missing time is the distant past; equal times go by name ascending in both directions.
        {FileSortKey::modified, true, {"src", "Docs", "file2", "B.txt", "a.txt", "file10"}},
        {FileSortKey::modified, false, {"Docs", "src", "a.txt", "file10", "B.txt", "file2"}},
    };
    for (const Case& c : cases) {
        std::vector<RemoteEntry> rows = listing();
        FileSortOrder{c.key, c.ascending}.sort(rows);
        EXPECT_EQ(names(rows), c.expected) << toString(c.key) << (c.ascending ? " up" : " down");
    }
}

TEST(FileSortOrder, ASingleFolderLeadsUnderEveryOrder) {
    for (const FileSortKey key : {FileSortKey::name, FileSortKey::size, FileSortKey::modified}) {
        for (const bool ascending : {true, false}) {
            std::vector<RemoteEntry> rows = {entry("a", false, 1, t1), entry("zz", true, 0, t3),
                                             entry("z", false, 900, t2)};
            FileSortOrder{key, ascending}.sort(rows);
            EXPECT_EQ(rows.front().name, "zz") << toString(key) << ascending;
            EXPECT_FALSE(rows[1].isDirectory());
        }
    }
}

TEST(FileSortOrder, NamesThatCompareEqualKeepTheirOrder) {
    // Letter case alone does not order two names, so the listing's order stands in both directions.
    for (const bool ascending : {true, false}) {
        std::vector<RemoteEntry> rows = {entry("Readme", false, 1, t1), entry("README", false, 1, t1),
                                         entry("readme", false, 1, t1)};
        FileSortOrder{FileSortKey::name, ascending}.sort(rows);
        EXPECT_EQ(names(rows), (std::vector<std::string>{"Readme", "README", "readme"}));
    }
}

TEST(FileSortOrder, ASelectionFollowsItsEntriesAcrossAResort) {
    std::vector<RemoteEntry> rows = listing();
    FileSortOrder{}.sort(rows);
    const std::unordered_set<RemotePath> selected = {rows[1].path, rows[5].path};  // src, file10
    FileSortOrder{FileSortKey::size, false}.sort(rows);
    const auto kept = rowsWithIds(rows, selected, [](const RemoteEntry& e) { return e.path; });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(rows[kept[0]].name, "src");
    EXPECT_EQ(rows[kept[1]].name, "file10");
}

TEST(FileSortOrder, KeysReadAndWriteTheirColumnIdentifiers) {
    for (const FileSortKey key : {FileSortKey::name, FileSortKey::size, FileSortKey::modified})
        EXPECT_EQ(fileSortKeyFromString(toString(key)), key);
    EXPECT_EQ(toString(FileSortKey::modified), "modified");
    for (const char* other : {"Name", "", "date", "kind", "size "})
        EXPECT_FALSE(fileSortKeyFromString(other)) << other;
}

TEST(FileSortOrder, RowsOfAnyTypeSortThroughTheirFields) {
    // The local panel sorts its own rows; only the projection differs.
    struct LocalRow {
        std::string fileName;
        bool folder;
    };
    std::vector<LocalRow> rows = {{"x10", false}, {"x9", false}, {"lib", true}};
    FileSortOrder{}.sort(rows, [](const LocalRow& r) {
        return FileSortFields{r.fileName, r.folder, {}, {}};
    });
    EXPECT_EQ(rows[0].fileName, "lib");
    EXPECT_EQ(rows[1].fileName, "x9");
    EXPECT_EQ(rows[2].fileName, "x10");
}
