/*
 * Converts between bytes and Base64 text, four characters for three bytes. The encoder reads the
 * alphabet table and both decoders go through valueOf, so the two must change together. decode
 * works in groups of four with the padding counted beforehand, while decodeLoosely collects bits
 * one character at a time and so accepts any length.
 */
#include "VelmoraCore/Support/Base64.hpp"

#include <array>

namespace velmora::Base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet table. '=' gives -1 too, which is how decode refuses padding in the
// wrong place.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // Eight bits fill one character and two bits of the next; the shift leaves the remaining
        // four zero. The byte 0x4D becomes "TQ==".
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        const bool last = i + 4 == text.size();
        for (std::size_t k = 0; k < 4; ++k) {
            // Padded places count as zero bits, and only in the last group. In "TQ==" the padding
            // is 2, so places 2 and 3 are skipped and one byte comes out.
            const bool padded = last && k >= 4 - padding;
            v[k] = padded ? 0 : valueOf(text[i + k]);
            if (v[k] < 0)
                return std::nullopt;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (!(last && padding == 2))
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (!(last && padding >= 1))
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeLoosely(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t index = 0;
    for (; index < text.size() && text[index] != '='; ++index) {
        const int v = valueOf(text[index]);
        if (v < 0)
            return std::nullopt;
        // At most 12 bits are pending here, so older bits shifted off the top of the 32-bit buffer
        // were already written out.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    // Without any '=' the index equals the length, and the search finds nothing to refuse.
    if (text.find_first_not_of('=', index) != std::string_view::npos)
        return std::nullopt;
    return out;
}

}  // namespace velmora::Base64
