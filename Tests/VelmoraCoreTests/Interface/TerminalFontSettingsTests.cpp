/*
 * Checks how terminal font choices are listed, cleaned up, read from typed text and reported when
 * saving fails. The functions are tested separately: normalized limits stored values, while
 * sizeFromText only decides whether the text is a number.
 */
#include "VelmoraCore/Interface/TerminalFontSettings.hpp"

#include <limits>

#include <gtest/gtest.h>

using namespace velmora;

TEST(TerminalFontSettings, FamiliesInNameOrderOnceEach) {
    // The order ignores case and compares digits as numbers, so "Mono 9" precedes "mono 10". Empty
    // names and exact repeats disappear, but names differing only in case both stay.
    EXPECT_EQ(TerminalFontSettings::sortedFamilies(
                  {"mono 10", "Fira Code", "Mono 9", "", "fira code", "DejaVu Sans Mono", "Fira Code"}),
              (std::vector<std::string>{"DejaVu Sans Mono", "Fira Code", "fira code", "Mono 9", "mono 10"}));
}

TEST(TerminalFontSettings, NormalisesSizeAndDropsFamiliesNotOffered) {
    const std::vector<std::string> installed{"DejaVu Sans Mono", "Fira Code"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<std::string> family;
        double size;
        TerminalAppearancePreferences expected;
    };
    // Sizes are rounded to whole numbers and kept within 9 to 28: 12.5 gives 13, 12.4 gives 12, 30
    // gives 28. NaN cannot be clamped and becomes 13. A family that is not installed is cleared
    // without affecting the size.
    const std::vector<Case> cases{
        {"Fira Code", 12.5, {"Fira Code", 13}},  {"Fira Code", -12.5, {"Fira Code", 9}},
        {"fira code", 12.4, {std::nullopt, 12}},  // exact names only
        {"Menlo", 30, {std::nullopt, 28}},       {std::string(), 5, {std::nullopt, 9}},
        {std::nullopt, nan, {std::nullopt, 13}}, {"DejaVu Sans Mono", 100, {"DejaVu Sans Mono", 28}},
    };
    for (const auto& [family, size, expected] : cases) {
        TerminalAppearancePreferences raw;
        raw.fontFamily = family;
        raw.fontSize = size;
        EXPECT_EQ(TerminalFontSettings::normalized(raw, installed), expected)
            << family.value_or("-") << " " << size;
    }
}

TEST(TerminalFontSettings, TypedSizeFallsBackToTheCurrentOne) {
    // The current size is 11, so an expected 11 means the text was refused. Spaces and tabs around
    // a number are accepted, line breaks are not, and 15.5 comes back unrounded.
    const std::vector<std::pair<std::string, double>> cases{
        {"16", 16},   {" \t15.5 ", 15.5}, {"+14", 14}, {"1e1", 10}, {"", 11},     {"abc", 11},
        {"12pt", 11}, {"12,5", 11},       {"nan", 11}, {"inf", 11}, {"1\n2", 11}, {"\n12", 11},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TerminalFontSettings::sizeFromText(text, 11), expected) << text;
    EXPECT_EQ(TerminalFontSettings::sizeText(13), "13");
}

TEST(TerminalFontSettings, StatusNamesTheSaveFailure) {
    const TerminalPreferenceStoreError error("/x/preferences.json", "磁盘已满");
    const std::string text = TerminalFontSettings::saveFailureText(error);
    EXPECT_EQ(text, "保存失败，重启后会丢失：无法写入偏好设置（/x/preferences.json）：磁盘已满");
    // isFailureStatus gets only the text, so it has to recognise whatever saveFailureText
    // produces; change the two together.
    EXPECT_TRUE(TerminalFontSettings::isFailureStatus(text));
    EXPECT_FALSE(TerminalFontSettings::isFailureStatus(""));
}
