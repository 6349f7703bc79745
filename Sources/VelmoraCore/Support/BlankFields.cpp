/*
 * Cuts text at spaces and tabs without copying; trimmed and split return views, so the caller's
 * text must outlive them.
 */
#include "VelmoraCore/Support/BlankFields.hpp"

namespace velmora::BlankFields {

// Line ends are not blank, so they stay part of a piece.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isBlank(text[at]))
            ++at;
        // Trailing blanks leave start at the end, so no empty piece is added.
        if (at > start)
            pieces.push_back(text.substr(start, at - start));
    }
    return pieces;
}

}  // namespace velmora::BlankFields
