// A name field shows a name's bytes as text and gives back the same bytes for what the user left.

#include "VelmoraCore/Interface/FileNameField.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(FileNameField, ShowsEveryNameAsTextThatGivesItsBytesBack) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"报告 2024.pdf", "报告 2024.pdf"},
        {"name\xff\xfe.txt", "name<0xFF><0xFE>.txt"},
        {"\xc3", "<0xC3>"},
        {"two\nlines\x1b[1m", "two<U+000A>lines<U+001B>[1m"},
        {"rtl\u202Etxt.exe", "rtl<U+202E>txt.exe"},
        // Text that reads as a mark is a literal "<" and stays one.
        {"<0xFF>.txt", "<U+003C>0xFF>.txt"},
        {"a<U+000A>\xff", "a<U+003C>U+000A><0xFF>"},
        {"<<0x41>", "<<U+003C>0x41>"},
        // Not a mark: lower-case digits, too few or too many, no closing ">".
        {"<0xff> <0xF> <U+41> <U+1234567> <0xFF", "<0xff> <0xF> <U+41> <U+1234567> <0xFF"},
        // Blanks at the ends would be trimmed from the answer: they show as marks.
        {" lead", "<U+0020>lead"},
        {"trail \u3000", "trail<U+0020><U+3000>"},
        {"  ", "<U+0020><U+0020>"},
        {"mid dle", "mid dle"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(FileNameField::text(example.name), example.shown) << example.shown;
        const FileNameField::Answer back = FileNameField::answer(example.shown);
        EXPECT_EQ(back.name, example.name) << example.shown;
    }
}

TEST(FileNameField, AnEditChangesOnlyWhatTheUserTyped) {
    const struct {
        std::string name;
        std::string from;
        std::string to;
        std::string renamed;
    } cases[] = {
        {"name\xff\xfe.txt", ".txt", ".md", "name\xff\xfe.md"},
        {"name\xff\xfe.txt", "name", "x", "x\xff\xfe.txt"},
        // A deleted mark drops its byte; a mark typed by the user becomes one.
        {"a\xff\xfe", "<0xFE>", "", "a\xff"},
        {"a.txt", ".txt", "<0xE9>", "a\xe9"},
        {"a.txt", ".txt", "<U+00E9>", "a\xc3\xa9"},
        // A literal mark in a real name stays text when something else is edited.
        {"<0xFF>.txt", ".txt", ".md", "<0xFF>.md"},
        {"x\ty", "x", "z", "z\ty"},
        // Blanks the user adds at the ends are trimmed; those of the name are kept.
        {" a ", "a", "b", " b "},
        {"a", "a", "  b\t", "b"},
        // Half a mark is text as typed.
        {"a\xff", "F>", "", "a<0xF"},
    };
    for (const auto& example : cases) {
        const std::string edited = replaced(FileNameField::text(example.name), example.from, example.to);
        EXPECT_EQ(FileNameField::answer(edited).name, example.renamed) << edited;
    }
}

TEST(FileNameField, RefusesWhatCannotNameAnEntry) {
    for (const char* typed :
         {"", "  ", ".", "..", " .. ", "a/b", "a<0x2F>b", "<U+002E><U+002E>", "a<0x00>", "<U+0000>"}) {
        const FileNameField::Answer answer = FileNameField::answer(typed);
        EXPECT_FALSE(answer.name) << typed;
        EXPECT_FALSE(answer.refusal.empty()) << typed;
    }
    EXPECT_EQ(FileNameField::answer("a<0x00>").refusal, "名称不能包含 NUL 字符（<U+0000>）。");
    EXPECT_EQ(FileNameField::answer("a/b").refusal, "名称不能为空、不能包含「/」，也不能是 . 或 ..");
    EXPECT_EQ(FileNameField::answer("...").name, "...");
    EXPECT_EQ(FileNameField::answer("<U+0020>").name, " ");
}

// Every name made of up to five pieces that form marks, half marks, blanks and stray bytes comes
// back byte for byte.
TEST(FileNameField, RoundTripsAllShortNames) {
    const std::string alphabet[] = {"",     "<",  "<0x", "<U+", "FF",   "0041", ">",
                                    "\xff", "\n", " ",   "a",   "\xc3", "\xa9"};
    constexpr std::size_t letters = std::size(alphabet);
    constexpr std::size_t length = 5;
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i)
        total *= letters;
    std::size_t failures = 0;
    for (std::size_t number = 0; number < total && failures < 5; ++number) {
        std::string name;
        for (std::size_t rest = number, i = 0; i < length; ++i, rest /= letters)
            name += alphabet[rest % letters];
        if (name.empty())
            continue;
        const std::string shown = FileNameField::text(name);
        const auto back = FileNameField::answer(shown).name;
        if (back != name) {
            ++failures;
            ADD_FAILURE() << shown;
        }
    }
}

TEST(FileNameField, SameNameComparesBytesUnlessBothAreText) {
    EXPECT_TRUE(FileNameField::isSameName("a\xff", "a\xff"));
    EXPECT_FALSE(FileNameField::isSameName("a\xff", "a\xfe"));  // both would show as "a\uFFFD"
    EXPECT_FALSE(FileNameField::isSameName("a\xef\xbf\xbd", "a\xff"));
    EXPECT_TRUE(FileNameField::isSameName("caf\u00e9", "cafe\u0301"));
    EXPECT_FALSE(FileNameField::isSameName("a.txt", "a.md"));
}
