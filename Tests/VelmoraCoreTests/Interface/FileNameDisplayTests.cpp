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
        // A no-break space showed as a blank and e with a combining acute as é: two different
        // files had the same row, question and log line.
        {"a\u00A0b.txt", "a<U+00A0>b.txt"},
        {"a\u2009b \u202Fc", "a<U+2009>b <U+202F>c"},
        {"a\u200Bb\uFEFF.txt", "a<U+200B>b<U+FEFF>.txt"},
        {"\u00E9.txt", "\u00E9.txt"},
        {"e\u0301.txt", "e<U+0301>.txt"},
        {"\u00E9\u0323", "\u00E9<U+0323>"},  // composes to U+1EB9 U+0301
        {"\u1EB9\u0301", "\u1EB9\u0301"},
        {"\u212B", "<U+212B>"},              // the angstrom sign, which composes to U+00C5
        {"\u1100\u1161", "\u1100<U+1161>"},  // Hangul jamo, which compose to U+AC00
        {"\uAC00 \u4E2D\u3000\u6587", "\uAC00 \u4E2D\u3000\u6587"},
        {"bad\xff"
         "e\u0301",
         "bad<0xFF>e<U+0301>"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(FileNameDisplay::visible(example.name), example.shown) << example.shown;
        EXPECT_EQ(FileNameDisplay::bytes(example.shown), example.name) << example.shown;
    }
}

TEST(FileNameDisplay, APathShowsEachOfItsNames) {
    EXPECT_EQ(FileNameDisplay::visiblePath("/srv/e\u0301/a\u00A0b"), "/srv/e<U+0301>/a<U+00A0>b");
    EXPECT_EQ(FileNameDisplay::visiblePath("/srv/a /b "), "/srv/a<U+0020>/b<U+0020>");
    EXPECT_EQ(FileNameDisplay::visiblePath("/srv/c<0xFF>/d\xff"), "/srv/c<U+003C>0xFF>/d<0xFF>");
    EXPECT_EQ(FileNameDisplay::visiblePath("/"), "/");
    EXPECT_EQ(FileNameDisplay::visiblePath("rel/x"), "rel/x");
}
