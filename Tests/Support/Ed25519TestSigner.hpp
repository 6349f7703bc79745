/*
 * Makes a fresh key pair on construction, then gives out its public half and signatures over any
 * text, both as Base64. The two methods use the same key, so a signature can be checked with the
 * public key of the same object.
 */
#pragma once

// An Ed25519 key pair made for one test; signs the way the release tooling signs the update feed
// (over the exact bytes, Base64 text).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "VelmoraCore/Support/Base64.hpp"

namespace velmora::test {

struct Ed25519TestSigner {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    Ed25519TestSigner() {
        EVP_PKEY* made = nullptr;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &made);
        // Hands the new key to the smart pointer, which frees it with `EVP_PKEY_free`.
        key.reset(made);
    }
    [[nodiscard]] std::string publicKey() const {
        std::vector<std::uint8_t> raw(32);
        // OpenSSL reads the buffer's room from `size` and writes the used length back: 32 bytes
        // for this key type.
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size);
        return Base64::encode(raw);
    }
    [[nodiscard]] std::string sign(std::string_view text) const {
        std::vector<std::uint8_t> signature(64);
        std::size_t size = signature.size();
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              &EVP_MD_CTX_free);
        // No digest is named, because Ed25519 does its own hashing and OpenSSL signs with it in
        // one call over the whole text.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size());
        return Base64::encode(signature);
    }
};

}  // namespace velmora::test
