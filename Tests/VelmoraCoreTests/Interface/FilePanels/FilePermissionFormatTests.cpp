/*
 * Pins the text forms of a file mode. The display forms cover only the nine permission bits, while
 * the text placed in the editor also keeps setuid, setgid and sticky. That editor text must parse
 * back to the same twelve bits, so confirming it unedited changes nothing.
 */
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(FilePermissionFormat, OctalSymbolicAndEntryFormsOfModes) {
    struct Case {
        std::uint16_t mode;
        const char* octal;
        const char* symbolic;
        const char* entry;
    };
    const Case cases[] = {
        {0644, "644", "rw-r--r--", "644"},
        {0755, "755", "rwxr-xr-x", "755"},
        {0640, "640", "rw-r-----", "640"},
        {07, "007", "------rwx", "007"},
        {0, "000", "---------", "000"},
        // The special bits stay out of the display but in the editor's entry, so an unchanged entry
        // keeps them.
        {04755, "755", "rwxr-xr-x", "4755"},
        {01777, "777", "rwxrwxrwx", "1777"},
        {02750, "750", "rwxr-x---", "2750"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilePermissionFormat::octalString(c.mode), c.octal) << c.mode;
        EXPECT_EQ(FilePermissionFormat::symbolicString(c.mode), c.symbolic) << c.mode;
        EXPECT_EQ(FilePermissionFormat::entryString(c.mode), c.entry) << c.mode;
        // For 04755 the entry is "4755", which parses back to 04755, although the display shows
        // only 755.
        EXPECT_EQ(FilePermissionFormat::parseOctal(FilePermissionFormat::entryString(c.mode)),
                  c.mode & 07777);
    }
}

TEST(FilePermissionFormat, ParsingAcceptsOneToFourOctalDigits) {
    // White space is trimmed at the ends but refused between digits. Signs, a 0o prefix and
    // non-ASCII digits are refused too, and the four-digit limit makes 07777 the largest possible
    // result.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"644", 0644},
        {" 644 \n", 0644},
        {"7", 07},
        {"0", 0},
        {"0644", 0644},
        {"4755", 04755},
        {"7777", 07777},
        {"64 4", std::nullopt},
        {"+644", std::nullopt},
        {"0o644", std::nullopt},
        {"888", std::nullopt},
        {"12345", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-1", std::nullopt},
        {"６４４", std::nullopt},  // full-width digits
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FilePermissionFormat::parseOctal(text), expected) << text;
}

TEST(FilePermissionFormat, HintsNameTheCommonModesWhateverTheSpecialBits) {
    EXPECT_EQ(FilePermissionFormat::hint(0600), "私有文件：仅所有者可读写（密钥、配置）");
    EXPECT_EQ(FilePermissionFormat::hint(0644), "文件默认：所有者可读写，其他人只读");
    EXPECT_EQ(FilePermissionFormat::hint(0666), "全员可写，慎用");
    EXPECT_EQ(FilePermissionFormat::hint(0700), "私有目录：仅所有者可进入");
    // The setuid bit is ignored here, so this is the text for 0755. A mode without a text of its
    // own, such as 07 below, gets the general one.
    EXPECT_EQ(FilePermissionFormat::hint(04755), "可执行/目录：所有者可写，其他人可读可进入");
    EXPECT_EQ(FilePermissionFormat::hint(0777), "全员可读写执行，极不安全");
    EXPECT_EQ(FilePermissionFormat::hint(07), "自定义权限");
}
