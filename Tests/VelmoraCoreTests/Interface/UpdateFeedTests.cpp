#include "VelmoraCore/Interface/UpdateFeed.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "VelmoraCore/Support/Base64.hpp"

namespace velmora {
namespace {

// A key pair made for the test; signs like the release tooling does.
struct TestSigner {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    TestSigner() {
        EVP_PKEY* made = nullptr;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &made);
        key.reset(made);
    }
    std::string publicKey() const {
        std::vector<std::uint8_t> raw(32);
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size);
        return Base64::encode(raw);
    }
    std::string sign(std::string_view text) const {
        std::vector<std::uint8_t> signature(64);
        std::size_t size = signature.size();
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size());
        return Base64::encode(signature);
    }
};

TEST(UpdateFeed, SignatureCoversTheExactBytesUnderTheBuiltInKey) {
    const TestSigner signer;
    const TestSigner stranger;
    const std::string feed =
        R"({"build": 140, "displayVersion": "1.4", "url": "https://example.com/velmora"})";
    const std::string signature = signer.sign(feed);
    EXPECT_TRUE(UpdateFeed::verify(feed, signature + "\n", signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed + " ", signature, signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, stranger.sign(feed), signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, "", signer.publicKey()));
    EXPECT_FALSE(UpdateFeed::verify(feed, signature, ""));
    EXPECT_FALSE(UpdateFeed::verify(feed, "not base64!", signer.publicKey()));
}

TEST(UpdateFeed, ParsesOnlyACompleteItemWithAnHttpsPage) {
    const auto item =
        UpdateFeed::parse(R"({"build": 140, "displayVersion": "1.4", "url": "https://example.com/v"})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->build, 140u);
    EXPECT_EQ(item->displayVersion, "1.4");
    EXPECT_EQ(item->url, "https://example.com/v");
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
