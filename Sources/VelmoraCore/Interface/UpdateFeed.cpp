/*
 * Checks the signature of an update announcement and turns its JSON into an item. The two steps
 * are independent: parse looks at no signature, so a caller has to run verify on the same bytes
 * before relying on the item. Malformed JSON ends in an empty result, not in an exception.
 */
#include "VelmoraCore/Interface/UpdateFeed.hpp"

#include <memory>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "VelmoraCore/Support/Base64.hpp"

namespace velmora::UpdateFeed {

namespace {

// Key and signature texts may come with a line end or spaces around them; inner characters stay as
// they are.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

}  // namespace

bool verify(std::string_view feed, std::string_view signatureBase64, std::string_view publicKeyBase64) {
    const auto signature = Base64::decode(trimmed(signatureBase64));
    const auto key = Base64::decode(trimmed(publicKeyBase64));
    // An Ed25519 signature is 64 bytes and its raw public key 32, so another decoded length is
    // refused before OpenSSL is asked.
    if (!signature || !key || signature->size() != 64 || key->size() != 32)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!publicKey)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself: the digest argument must stay null, or the setup fails.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // Only 1 means a match. Errors may be negative, so a test for non-zero would accept them.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(feed.data()), feed.size()) == 1;
}

bool isPublicKey(std::string_view publicKeyBase64) {
    const auto key = Base64::decode(trimmed(publicKeyBase64));
    if (!key || key->size() != 32)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    return publicKey != nullptr;
}

std::optional<Item> parse(std::string_view feed) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // fails the next test.
    const nlohmann::json document = nlohmann::json::parse(feed, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    const auto build = document.find("build");
    const auto display = document.find("displayVersion");
    const auto url = document.find("url");
    // Types are checked before get, which throws on a mismatch. A build of 140 passes; -1, 1.5 and
    // "140" do not.
    if (build == document.end() || !build->is_number_unsigned() || display == document.end() ||
        !display->is_string() || url == document.end() || !url->is_string())
        return std::nullopt;
    Item item{build->get<std::uint64_t>(), display->get<std::string>(), url->get<std::string>()};
    if (!item.url.starts_with("https://"))
        return std::nullopt;
    return item;
}

}  // namespace velmora::UpdateFeed
