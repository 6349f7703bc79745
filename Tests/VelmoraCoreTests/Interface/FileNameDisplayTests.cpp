// Names that could pose as other names, or break a line, show visible marks.

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace velmora;

TEST(FileNameDisplay, MarksWhatWouldHideOrReorderTheName) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"报告 2024.pdf", "报告 2024.pdf"},
        {"rtl\u202Etxt.exe", "rtl<U+202E>txt.exe"},
        {"a\u2066b\u2069\u200F", "a<U+2066>b<U+2069><U+200F>"},
        {"two\nlines", "two<U+000A>lines"},
        {"tab\tcr\r", "tab<U+0009>cr<U+000D>"},
        {std::string("nul\0x", 5), "nul<U+0000>x"},
        {"del\x7f", "del<U+007F>"},
        {"c1\u0085", "c1<U+0085>"},
        {"line\u2028sep", "line<U+2028>sep"},
        {"bad\xff\xc3", "bad<0xFF><0xC3>"},
        // Joiners shape emoji and scripts: they stay.
        {"👩\u200D💻", "👩\u200D💻"},
        // Text that reads as a mark is a literal "<", marked itself; other "<" stay.
        {"c<0xFF>.txt", "c<U+003C>0xFF>.txt"},
        {"c\xff.txt", "c<0xFF>.txt"},
        {"<U+000A>", "<U+003C>U+000A>"},
        {"a<b <0xff> <U+41>", "a<b <0xff> <U+41>"},
        // Blanks at the ends show; those inside are plain blanks.
        {"trail ", "trail<U+0020>"},
        {" lead", "<U+0020>lead"},
        {"mid dle", "mid dle"},
        {"\u3000", "<U+3000>"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(FileNameDisplay::visible(example.name), example.shown) << example.shown;
        EXPECT_EQ(FileNameDisplay::bytes(example.shown), example.name) << example.shown;
    }
}

TEST(FileNameDisplay, APathShowsEachOfItsNames) {
    EXPECT_EQ(FileNameDisplay::visiblePath("/srv/a /b "), "/srv/a<U+0020>/b<U+0020>");
    EXPECT_EQ(FileNameDisplay::visiblePath("/srv/c<0xFF>/d\xff"), "/srv/c<U+003C>0xFF>/d<0xFF>");
    EXPECT_EQ(FileNameDisplay::visiblePath("/"), "/");
    EXPECT_EQ(FileNameDisplay::visiblePath("rel/x"), "rel/x");
}
