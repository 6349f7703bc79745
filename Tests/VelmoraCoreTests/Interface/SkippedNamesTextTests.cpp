// What the window says of entries a listing left out for their names.

#include "VelmoraCore/Interface/SkippedNamesText.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

using Reason = SkippedRemoteEntries::Reason;

SkippedRemoteEntries skipping(const std::vector<std::pair<Reason, std::string>>& names) {
    SkippedRemoteEntries skipped;
    for (const auto& [reason, name] : names)
        skipped.add(reason, name);
    return skipped;
}

}  // namespace

TEST(SkippedNamesText, SaysHowManyWhyAndWhichWithMarksAndCuts) {
    const std::string chinese40 = [] {
        std::string text;
        for (int index = 0; index < 40; ++index)
            text += "名";  // three bytes each: a cut falls inside one
        return text;
    }();
    const struct {
        std::string name;
        SkippedRemoteEntries skipped;
        std::vector<std::string> notes;
    } cases[] = {
        {"none", {}, {}},
        {"one climbing name",
         skipping({{Reason::invalidName, "../evil"}}),
         {"跳过 1 个名称非法的条目：../evil"}},
        {"an empty name, a NUL and a line break",
         skipping({{Reason::invalidName, ""},
                   {Reason::invalidName, std::string("a\0b", 3)},
                   {Reason::invalidName, "x\n/y"}}),
         {"跳过 3 个名称非法的条目：（空名称）、a<U+0000>b、x<U+000A>/y"}},
        {"more than are named",
         skipping({{Reason::invalidName, "a/b"},
                   {Reason::invalidName, "/etc"},
                   {Reason::invalidName, ".."},
                   {Reason::invalidName, "c/d"}}),
         {"跳过 4 个名称非法的条目：a/b、/etc、.. 等"}},
        {"too long, cut at a character's edge",
         skipping({{Reason::nameTooLong, std::string(5000, 'n')}, {Reason::nameTooLong, chinese40}}),
         {"跳过 2 个名称过长的条目：" + std::string(32, 'n') + "…（5000 字节）、" + chinese40.substr(0, 30) +
          "…（120 字节）"}},
        {"both reasons",
         skipping({{Reason::nameTooLong, std::string(1024, 'l')}, {Reason::invalidName, "../x"}}),
         {"跳过 1 个名称非法的条目：../x",
          "跳过 1 个名称过长的条目：" + std::string(32, 'l') + "…（1024 字节）"}},
    };
    for (const auto& example : cases)
        EXPECT_EQ(SkippedNamesText::notes(example.skipped), example.notes) << example.name;
}

TEST(SkippedNamesText, MergedFolderCountsAddUpAndKeepTheFirstNames) {
    SkippedRemoteEntries all;
    for (int folder = 0; folder < 1000; ++folder)
        all.add(skipping({{Reason::invalidName, "f" + std::to_string(folder) + "/x"}}));
    EXPECT_EQ(all.invalidName.count, 1000);
    EXPECT_EQ(all.invalidName.names.size(), SkippedRemoteEntries::keptNames);
    EXPECT_EQ(SkippedNamesText::notes(all),
              std::vector<std::string>{"跳过 1000 个名称非法的条目：f0/x、f1/x、f2/x 等"});
}
