#include "VelmoraCore/Support/VisibleText.hpp"

#include <cstdio>
#include <optional>

#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora::VisibleText {

namespace {

// Characters that change how the text around them is ordered or broken into lines.
bool isLayoutControl(char32_t scalar) {
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
           (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069) ||
           scalar == 0x2028 || scalar == 0x2029;
}

std::string codeMark(const char* format, unsigned value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, format, value);
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::string marked(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t start = offset;
        const std::optional<char32_t> scalar = Utf8::nextScalar(text, offset);
        if (!scalar) {
            shown += codeMark("<0x%02X>", static_cast<unsigned char>(text[start]));
            offset = start + 1;
        } else if (*scalar < 0x20 || (*scalar >= 0x7F && *scalar <= 0x9F) || isLayoutControl(*scalar)) {
            // Code points rather than the control pictures (U+2400…): the fonts a desktop
            // ships (DejaVu, Noto CJK) have no glyphs for those, and every missing glyph is
            // drawn as the same empty box, so ESC and a line feed looked alike.
            shown += codeMark("<U+%04X>", static_cast<unsigned>(*scalar));
        } else {
            shown.append(text.substr(start, offset - start));
        }
    }
    return shown;
}

}  // namespace velmora::VisibleText
