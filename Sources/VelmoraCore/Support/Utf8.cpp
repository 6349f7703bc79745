/*
 * Decodes, checks, encodes and repairs UTF-8 around one strict decoder. Validation runs it to the
 * end of the text and repair copies what it accepts, so both agree on what is well-formed. The
 * decoder moves the offset only on success, so a caller that goes on after a failure must step
 * forward itself.
 */
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora::Utf8 {

std::optional<char32_t> nextScalar(std::string_view text, std::size_t& offset) {
    if (offset >= text.size())
        return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(offset);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++offset;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot lead a sequence.
        return std::nullopt;
    }
    if (offset + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(offset + k) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60.
        value = (value << 6) | (byte(offset + k) & 0x3F);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, so it is refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    offset += length;
    return value;
}

bool isValid(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (!nextScalar(text, offset))
            return false;
    }
    return true;
}

// Expects a Unicode scalar value; surrogates and values past 0x10FFFF are not checked for here.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string repairing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t start = offset;
        if (nextScalar(bytes, offset)) {
            out.append(bytes.substr(start, offset - start));
            continue;
        }
        // One replacement per maximal ill-formed prefix: skip the lead byte and any continuation
        // bytes that cannot start a sequence.
        ++offset;
        // The cap of four bytes counts the first one: E4 BD 41 gives one U+FFFD and then "A",
        // while five stray 0x80 bytes give two.
        while (offset < bytes.size() && (static_cast<unsigned char>(bytes[offset]) & 0xC0) == 0x80 &&
               offset - start < 4)
            ++offset;
        append(out, 0xFFFD);
    }
    return out;
}

}  // namespace velmora::Utf8
