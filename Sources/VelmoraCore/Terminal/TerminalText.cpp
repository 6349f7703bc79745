/*
 * Converts terminal cells to UTF-8 and classifies characters through ICU's Unicode properties. The
 * functions keep no state: utf8() walks a range of cells and passes each character to
 * appendUtf8(), while the two predicates stand alone.
 */
#include "VelmoraCore/Terminal/TerminalText.hpp"

#include <algorithm>
#include <string_view>

#include <unicode/uchar.h>

namespace velmora::TerminalText {

void appendUtf8(std::string& out, char32_t character) {
    // Surrogates and values past U+10FFFF have no valid UTF-8 form, so U+FFFD takes their place
    // and the output stays well formed.
    if (character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff))
        character = 0xfffd;
    if (character < 0x80) {
        out.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (character >> 6)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    } else if (character < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes e2 82 ac.
        out.push_back(static_cast<char>(0xe0 | (character >> 12)));
        out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (character >> 18)));
        out.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    }
}

std::string utf8(const TerminalLine& line, int startColumn, int endColumn) {
    std::string text;
    // Both ends are clamped to the row, so callers may pass columns outside it; an empty or
    // reversed range gives an empty string.
    const int end = std::min(endColumn, static_cast<int>(line.size()));
    for (int column = std::max(startColumn, 0); column < end; ++column) {
        const TerminalCell& cell = line[static_cast<std::size_t>(column)];
        if (cell.width == 0)
            continue;
        if (cell.character == 0) {
            text.push_back(' ');
            continue;
        }
        appendUtf8(text, cell.character);
        if (cell.combining != 0)
            appendUtf8(text, cell.combining);
    }
    return text;
}

bool isWordCharacter(char32_t character) {
    static constexpr std::u32string_view extra = U"_-./~:@%+#?&=";
    if (character == 0)
        return false;
    if (extra.find(character) != std::u32string_view::npos)
        return true;
    // The ideographic property adds characters that are not letters to ICU, such as U+3007, the
    // ideographic zero.
    return u_isalnum(static_cast<UChar32>(character)) ||
           u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_IDEOGRAPHIC);
}

bool isDefaultIgnorable(char32_t character) {
    return u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

}  // namespace velmora::TerminalText
