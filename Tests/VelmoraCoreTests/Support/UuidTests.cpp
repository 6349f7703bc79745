/*
 * Generates identifiers, writes them as text and reads them back. Output is upper case, input may
 * be in either case, and text of the wrong shape gives an empty optional.
 */
#include "VelmoraCore/Support/Uuid.hpp"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

using velmora::Uuid;

TEST(Uuid, RandomIsVersion4InUpperCase) {
    const Uuid id = Uuid::random();
    const std::string text = id.toString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // Position 19 starts the fourth group, whose top two bits are fixed to 10, which leaves 8, 9,
    // A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    for (const char c : text)
        EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(Uuid::random().toString());
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParsesEitherCaseAndRoundTrips) {
    const auto parsed = Uuid::fromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(Uuid::fromString(parsed->toString()), parsed);
    // These are an empty text, one digit too few, a wrong separator, a letter that is not hex, and
    // 36 characters without hyphens.
    for (const char* bad : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                            "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "6ba7b8109dad11d180b400c04fd430c8XXXX"}) {
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
    EXPECT_TRUE(Uuid().isNil());
}
