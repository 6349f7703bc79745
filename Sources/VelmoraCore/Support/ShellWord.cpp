/*
 * Leaves a word bare only when every byte is on a short ASCII list, so other bytes, UTF-8
 * included, bring quotes.
 */
#include "VelmoraCore/Support/ShellWord.hpp"

#include <algorithm>

namespace velmora {

std::string shellWord(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_' || c == ':' || c == '/';
    });
    if (plain)
        return std::string(text);
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each quote closes them, adds \' and reopens
    // them.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace velmora
