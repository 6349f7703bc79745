#pragma once

// Checks the quarantine mark a preview copy carries: "0083;<8 lowercase hex>;Velmora;<36 of
// uppercase hex and dashes>". Written out because g++ 12 warns inside std::regex.

#include <string_view>

namespace velmora::test {

inline bool isQuarantineValue(std::string_view value) {
    const auto all = [](std::string_view text, auto accepts) {
        for (const char c : text)
            if (!accepts(c))
                return false;
        return true;
    };
    constexpr std::string_view head = "0083;";
    constexpr std::string_view agent = ";Velmora;";
    if (value.size() != head.size() + 8 + agent.size() + 36 || !value.starts_with(head))
        return false;
    const std::string_view stamp = value.substr(head.size(), 8);
    const std::string_view middle = value.substr(head.size() + 8, agent.size());
    const std::string_view id = value.substr(head.size() + 8 + agent.size());
    return middle == agent &&
           all(stamp, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           all(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-'; });
}

}  // namespace velmora::test
