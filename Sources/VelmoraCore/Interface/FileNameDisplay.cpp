#include "VelmoraCore/Interface/FileNameDisplay.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/Utf8.hpp"
#include "VelmoraCore/Support/VisibleText.hpp"

namespace velmora::FileNameDisplay {

namespace {

struct Mark {
    std::string bytes;
    std::size_t length = 0;
};

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The value of the capital hex digits from `at` up to the closing ">", with the mark's end.
std::optional<std::pair<char32_t, std::size_t>> hexUntilClose(std::string_view text, std::size_t at,
                                                              std::size_t minimum, std::size_t maximum) {
    char32_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && digits <= maximum; ++at, ++digits) {
        if (text[at] == '>')
            break;
        const auto digit = hexDigit(text[at]);
        if (!digit)
            return std::nullopt;
        value = value * 16 + *digit;
    }
    if (at >= text.size() || text[at] != '>' || digits < minimum || digits > maximum)
        return std::nullopt;
    return std::pair{value, at + 1};
}

// The mark that starts at `at`, in the forms VisibleText writes; the one grammar that both the
// shown name and the bytes it stands for follow, so that a literal "<" is marked exactly when needed.
std::optional<Mark> markAt(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<0x")) {
        const auto found = hexUntilClose(text, at + 3, 2, 2);
        if (!found)
            return std::nullopt;
        return Mark{std::string(1, static_cast<char>(found->first)), found->second - at};
    }
    if (rest.starts_with("<U+")) {
        const auto found = hexUntilClose(text, at + 3, 4, 6);
        if (!found || found->first > 0x10FFFF || (found->first >= 0xD800 && found->first <= 0xDFFF))
            return std::nullopt;
        Mark mark{{}, found->second - at};
        Utf8::append(mark.bytes, found->first);
        return mark;
    }
    return std::nullopt;
}

std::string codeMark(char32_t scalar) {
    char mark[16];
    const int length = std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(scalar));
    return std::string(mark, static_cast<std::size_t>(length));
}

// A blank that looks like the plain one (U+00A0 beside U+0020), or a character that shows nothing
// at all: a name holding one would look like another name. The ideographic space is left alone, as
// wide as two blanks and common in Chinese text.
bool isLookAlikeBlank(char32_t scalar) {
    if (scalar == U' ' || scalar == U'\u3000')
        return false;
    return UnicodeText::isWhiteSpace(scalar) || scalar == 0x00AD || scalar == 0x034F || scalar == 0x115F ||
           scalar == 0x1160 || scalar == 0x180E || scalar == 0x200B ||
           (scalar >= 0x2060 && scalar <= 0x2064) || scalar == 0x3164 || scalar == 0xFEFF || scalar == 0xFFA0;
}

// Where the white space at the start ends and where that at the end begins.
std::pair<std::size_t, std::size_t> innerBounds(std::string_view name) {
    std::size_t begin = name.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const auto scalar = Utf8::nextScalar(name, at);
        if (!scalar)
            at = start + 1;
        if (!scalar || !UnicodeText::isWhiteSpace(*scalar)) {
            begin = std::min(begin, start);
            end = at;
        }
    }
    return {begin, end};
}

}  // namespace

std::string visible(std::string_view name) {
    const auto [begin, end] = innerBounds(name);
    const std::vector<std::size_t> uncomposed = UnicodeText::uncomposedOffsets(name);
    auto nextUncomposed = uncomposed.begin();
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const auto scalar = Utf8::nextScalar(name, at);
        if (!scalar)
            at = start + 1;
        const std::string_view character = name.substr(start, at - start);
        // A mark written apart from its letter ("e<U+0301>"), so that the name never looks like
        // the same name in composed form.
        while (nextUncomposed != uncomposed.end() && *nextUncomposed < start)
            ++nextUncomposed;
        const bool isUncomposed = nextUncomposed != uncomposed.end() && *nextUncomposed == start;
        if (scalar && (start < begin || start >= end || isUncomposed || isLookAlikeBlank(*scalar)))
            shown += codeMark(*scalar);
        else if (character == "<" && markAt(name, start))
            shown += codeMark(U'<');
        else
            shown += VisibleText::marked(character);
    }
    return shown;
}

std::string visiblePath(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        shown += visible(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return shown;
        shown += '/';
        start = slash + 1;
    }
}

std::string bytes(std::string_view shown) {
    std::string result;
    result.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size();) {
        if (const auto mark = shown[at] == '<' ? markAt(shown, at) : std::nullopt) {
            result += mark->bytes;
            at += mark->length;
        } else {
            result += shown[at++];
        }
    }
    return result;
}

}  // namespace velmora::FileNameDisplay
