/*
 * Checks by table how text crosses into the file panels. A typed name is trimmed and then either
 * returned or refused as nullopt, and action names must convert to text and back without loss. The
 * tests share no state.
 */
#include "VelmoraCore/Interface/FileNameValidation.hpp"
#include "VelmoraCore/Interface/FilePanelAction.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(FileNameValidation, TrimsAndRefusesOnlyWhatCannotBeAName) {
    struct Case {
        const char* typed;
        std::optional<std::string> expected;
    };
    // Refusal is judged after trimming, so "  ..  " becomes ".." and is refused, while "..." is an
    // ordinary name. Of the characters tried inside a name only the slash is refused; the colon,
    // backslash and leading dash pass unchanged.
    const Case cases[] = {
        {"  报告.txt \n", "报告.txt"},
        {"\u3000全角空格\u3000", "全角空格"},  // ideographic space is Unicode white space
        {"\t a b \r\n", "a b"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"  ..  ", std::nullopt},
        {"a/b", std::nullopt},
        {"/", std::nullopt},
        {"name/", std::nullopt},
        {"...", "..."},
        {".bashrc", ".bashrc"},
        {"a:b\\c", "a:b\\c"},
        {"-rf", "-rf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validatedFileComponent(c.typed), c.expected) << c.typed;
}

TEST(FilePanelAction, RawValuesAreTheCaseNames) {
    const std::pair<FilePanelAction, const char*> names[] = {{FilePanelAction::newFolder, "newFolder"},
                                                             {FilePanelAction::rename, "rename"},
                                                             {FilePanelAction::delete_, "delete"},
                                                             {FilePanelAction::permissions, "permissions"},
                                                             {FilePanelAction::goToPath, "goToPath"}};
    for (const auto& [action, name] : names) {
        EXPECT_EQ(toString(action), name);
        EXPECT_EQ(filePanelActionFromString(name), action);
    }
    // Matching is exact, including case. The trailing underscore in delete_ exists only because
    // delete is a C++ keyword, so it must not appear in the text form.
    for (const char* other : {"GoToPath", "goto", "", "delete_"})
        EXPECT_FALSE(filePanelActionFromString(other)) << other;
}
