/*
 * Turns text into integers and doubles and checks which texts are taken and which give an empty
 * optional. A number has to fill the whole text, and blanks around it are accepted unless the
 * caller refuses them. The double cases run under a changed process locale and restore the old one
 * at the end.
 */
#include "VelmoraCore/Support/NumberParsing.hpp"

#include <clocale>

#include <gtest/gtest.h>

namespace np = velmora::NumberParsing;

TEST(NumberParsing, IntegersFillTheWholeText) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {{"8", 8},
                          {" 12 ", 12},
                          {"+3", 3},
                          {"-4", -4},
                          {"", std::nullopt},
                          {"4x", std::nullopt},
                          {"1.5", std::nullopt},
                          {"0x10", std::nullopt},
                          {"99999999999", std::nullopt},
                          {"  ", std::nullopt},
                          {"+", std::nullopt},
                          {"+-4", std::nullopt},
                          {"++4", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(np::parseInteger<int>(c.text), c.expected) << c.text;
    EXPECT_EQ(np::parseInteger<unsigned short>("65535"), 65535);
    // One more than the largest 16-bit value must be refused, not wrapped round to 0.
    EXPECT_FALSE(np::parseInteger<unsigned short>("65536"));
    EXPECT_FALSE(np::parseInteger<unsigned>("-1"));
    // Environment values take no white space at all.
    EXPECT_EQ(np::parseInteger<int>("-7", np::Spacing::refused), -7);
    for (const char* spaced : {" 7", "7 ", "+ 7", "\t7"})
        EXPECT_FALSE(np::parseInteger<int>(spaced, np::Spacing::refused)) << spaced;
}

TEST(NumberParsing, DoublesIgnoreTheProcessLocale) {
    // A locale with a decimal comma must not change how settings read.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the text it returned before, so the name is copied
    // first.
    const std::string saved = previous ? previous : "C";
    // Where this locale is not installed the call returns null and leaves the locale as it was.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(np::parseDouble("1.5"), 1.5);
    EXPECT_FALSE(np::parseDouble("1,5"));
    EXPECT_FALSE(np::parseDouble("inf"));
    EXPECT_FALSE(np::parseDouble("nan"));
    EXPECT_EQ(np::parseDouble(" 30 "), 30.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
