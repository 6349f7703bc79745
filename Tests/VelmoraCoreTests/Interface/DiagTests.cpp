#include "VelmoraCore/Interface/Diag.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Support/Subprocess.hpp"

namespace velmora {
namespace {

TEST(Diag, SwitchIsExactlyOneOrTheMarker) {
    test::TemporaryDirectory folder;
    const auto marker = folder.path() / "velmora-diag";
    struct Case {
        const char* value;
        bool on;
    };
    // Without the marker only "1" switches the log on.
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"true", false}, Case{" 1", false},
                          Case{"1 ", false}, Case{"", false}, Case{nullptr, false}})
        EXPECT_EQ(Diag::switchIsOn(c.value, marker), c.on) << (c.value ? c.value : "(unset)");
    // With it, any value that is not "1" falls back to the marker; any kind of item counts.
    std::filesystem::create_directory(marker);
    EXPECT_TRUE(Diag::switchIsOn("0", marker));
    EXPECT_TRUE(Diag::switchIsOn(nullptr, marker));
    std::filesystem::remove(marker);
    std::filesystem::create_symlink(folder.path() / "nowhere", marker);
    EXPECT_TRUE(Diag::switchIsOn("true", marker));
}

TEST(Diag, MessageIsNeverBuiltWhileOff) {
    std::vector<std::string> lines;
    const DiagLog off(false, [&](std::string_view line) { lines.emplace_back(line); });
    int built = 0;
    off.log([&] {
        ++built;
        return std::string("expensive");
    });
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(lines.empty());

    const DiagLog on(true, [&](std::string_view line) { lines.emplace_back(line); });
    on.log([&] {
        ++built;
        return std::string("setPhase connecting → connected [本地终端]");
    });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"[diag] setPhase connecting → connected [本地终端]"});
}

TEST(Diag, ControlCharactersCannotForgeLines) {
    std::vector<std::string> lines;
    const DiagLog log(true, [&](std::string_view line) { lines.emplace_back(line); });
    // A directory report from a server with a line break, an escape sequence and a C1 CSI.
    log.write(
        "终端目录上报被丢弃：/tmp\n[diag] forged\x1b[2J\r\t\x7f \xc2\x9b"
        "31m \xc2\xa0ok");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        "[diag] 终端目录上报被丢弃：/tmp\\x0A[diag] forged\\x1B[2J\\x0D\\x09\\x7F \\xC2\\x9B31m \xc2\xa0ok");
    EXPECT_EQ(Diag::escapeControlCharacters("中文 plain"), "中文 plain");
}

}  // namespace
}  // namespace velmora
