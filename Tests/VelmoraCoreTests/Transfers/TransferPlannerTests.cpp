/*
 * Pins down the path and size-text rules of TransferPlanner as input and expected-output pairs.
 * Names are cleaned one component at a time, and the destination tests show that same cleaning
 * applied while a path is joined.
 */
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

TEST(TransferPlanner, ComponentRuleMakesOneSafeName) {
    // Trimming has to precede the dot check, or " .. " would not end up as "_". The explicit
    // length 3 keeps the embedded NUL, where a plain literal would stop at "a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"   ", "_"},
        {"/", "_"},
        {" / ", "_"},
        {"a/b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"\tname\n", "name"},
        {"...", "..."},
        {" report.txt ", "report.txt"},
        {" .. ", "_"},
        {"a:b\\c", "a:b\\c"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(TransferPlanner::sanitizeRemoteComponent(name), expected) << name;
        EXPECT_EQ(TransferPlanner::sanitizeLocalComponent(name), expected) << name;
    }
}

TEST(TransferPlanner, RelativeComponentsNeedAWholeFolderPrefix) {
    using Components = std::optional<std::vector<std::string>>;
    // Components{} is an empty optional, not an empty list, so the folder itself has no relative
    // path.
    EXPECT_EQ(TransferPlanner::relativeComponents("/a/b", "/a/b"), Components{});
    EXPECT_EQ(TransferPlanner::relativeComponents("/a/bc", "/a/b"), Components{});
    EXPECT_EQ(TransferPlanner::relativeComponents("/a/b/c/d", "/a/b"), (Components{{"c", "d"}}));
    EXPECT_EQ(TransferPlanner::relativeComponents("/a/b/./c", "/a/b"), (Components{{"c"}}));
    EXPECT_EQ(TransferPlanner::relativeComponents("/a/b/x/../c", "/a/b/"), (Components{{"c"}}));
    EXPECT_EQ(TransferPlanner::relativeComponents("/Library/x/y", "/"), (Components{{"Library", "x", "y"}}));
}

TEST(TransferPlanner, DestinationsSanitizeEachComponent) {
    EXPECT_EQ(TransferPlanner::uploadDestination(RemotePath("/srv"), {"site ", "a/b"}).raw(),
              "/srv/site/a_b");
    // Because ".." turns into "_", the result stays below the base folder.
    EXPECT_EQ(TransferPlanner::localDestination("/home/u", {"..", "x"}),
              std::filesystem::path("/home/u/_/x"));
}

TEST(TransferPlanner, FormattedBytes) {
    // The unit is picked before rounding: 1048575 / 1024 is 1023.999, printed as 1024.0 KB. TB is
    // the last unit, so 2^50 bytes gives 1024.0 TB.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776ULL, "1.0 TB"},
        {1125899906842624ULL, "1024.0 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(TransferPlanner::formattedBytes(bytes), text) << bytes;
}
