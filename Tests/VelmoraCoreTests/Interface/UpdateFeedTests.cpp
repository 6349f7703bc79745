/*
 * Checks the two steps of reading an update feed: verify tests a signature over the raw text, and
 * parse turns the text into an item. parse receives neither signature nor key, so it says nothing
 * about where the text came from.
 */
#include "VelmoraCore/Interface/UpdateFeed.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Support/Ed25519TestSigner.hpp"
#include "VelmoraCore/Support/Base64.hpp"

namespace velmora {
namespace {

using TestSigner = test::Ed25519TestSigner;

TEST(UpdateFeed, SignatureCoversTheExactBytesUnderTheBuiltInKey) {
    const TestSigner signer;
    const TestSigner stranger;
    const std::string feed =
        R"({"build": 140, "displayVersion": "1.4", "url": "https://example.com/velmora"})";
    const std::string signature = signer.sign(feed);
    // A line end after the signature is tolerated, but one extra space in the feed breaks the
    // match, since the signature covers its exact bytes.
    EXPECT_TRUE(UpdateFeed::verify(feed, signature + "\n", signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed + " ", signature, signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, stranger.sign(feed), signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, "", signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, signature, ""));
    EXPECT_FALSE(UpdateFeed::verify(feed, "not base64!", signer.publicKey()));
    EXPECT_TRUE(UpdateFeed::isPublicKey(signer.publicKey()));
    // Valid Base64 is not enough: an Ed25519 public key has 32 bytes, while a signature decodes to
    // 64 and the last value to 31.
    for (const std::string& bad : {std::string(), std::string("not base64!"), signature,
                                   Base64::encode(std::vector<std::uint8_t>(31, 7))})
        EXPECT_FALSE(UpdateFeed::isPublicKey(bad)) << bad;
}

TEST(UpdateFeed, ParsesOnlyACompleteItemWithAnHttpsPage) {
    const auto item =
        UpdateFeed::parse(R"({"build": 140, "displayVersion": "1.4", "url": "https://example.com/v"})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->build, 140u);
    EXPECT_EQ(item->displayVersion, "1.4");
    EXPECT_EQ(item->url, "https://example.com/v");
    // Nearly every entry breaks one rule: the scheme must be https, and build must be present, a
    // number and not negative. An array, empty text and cut-off JSON also give no item.
    for (const char* bad : {
             R"({"build": 140, "displayVersion": "1.4", "url": "http://example.com/v"})",
             R"({"build": 140, "displayVersion": "1.4", "url": "file:///bin/sh"})",
             R"({"build": -1, "displayVersion": "1.4", "url": "https://example.com/v"})",
             R"({"build": "140", "displayVersion": "1.4", "url": "https://example.com/v"})",
             R"({"displayVersion": "1.4", "url": "https://example.com/v"})",
             R"([1, 2])",
             "",
             "{",
         })
        EXPECT_FALSE(UpdateFeed::parse(bad)) << bad;
}

}  // namespace
}  // namespace velmora
