/*
 * Runs one table of inputs through both Base64 decoders, the strict one that demands exact padding
 * and the loose one that forgives wrong padding and leftover bits.
 */
#include "VelmoraCore/Support/Base64.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Keeps a refused input (no value) apart from one that decodes to zero bytes (an empty string).
std::optional<std::string> text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

TEST(Base64, StrictAndLooseDecodingAcceptWhatEachPromises) {
    struct Case {
        const char* input;
        std::optional<std::string> strict;
        std::optional<std::string> loose;
    };
    // Each character carries 6 bits. "aGVsb" has 30, which is three whole bytes and 6 bits over:
    // the loose decoder drops those and gives "hel".
    const Case cases[] = {
        {"aGVsbG8=", "hello", "hello"},
        {"aGVsbA==", "hell", "hell"},
        {"aGVs", "hel", "hel"},
        {"", "", ""},
        {"aGVsbG8", std::nullopt, "hello"},        // padding missing
        {"aGVsbA", std::nullopt, "hell"},          // padding missing
        {"aGVsbG8===", std::nullopt, "hello"},     // padding too long
        {"aGVsb", std::nullopt, "hel"},            // bits past the last whole byte
        {"aGV=sbG8", std::nullopt, std::nullopt},  // data after padding
        {"aGV*bG8=", std::nullopt, std::nullopt},  // outside the alphabet
        {"aGVsbG8=\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(Base64::decode(c.input)), c.strict) << c.input;
        EXPECT_EQ(text(Base64::decodeLoosely(c.input)), c.loose) << c.input;
    }
}
