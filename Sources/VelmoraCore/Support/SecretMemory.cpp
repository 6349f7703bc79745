/*
 * Zeroes secret bytes through OPENSSL_cleanse; empty input is left alone.
 */
#include "VelmoraCore/Support/SecretMemory.hpp"

#include <openssl/crypto.h>

namespace velmora::SecretMemory {

void wipe(char* bytes, std::size_t size) {
    if (bytes != nullptr && size > 0)
        OPENSSL_cleanse(bytes, size);
}

void wipe(std::string& text) {
    // Must precede clear, which sets the size to 0.
    wipe(text.data(), text.size());
    text.clear();
}

}  // namespace velmora::SecretMemory
