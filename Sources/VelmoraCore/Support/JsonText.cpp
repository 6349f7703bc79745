/*
 * Puts a backslash before each slash in one pass, reserving room for the additions beforehand: a/b
 * becomes a\/b.
 */
#include "VelmoraCore/Support/JsonText.hpp"

#include <algorithm>

namespace velmora::JsonText {

std::string escapingSolidus(std::string_view json) {
    std::string escaped;
    escaped.reserve(json.size() + static_cast<std::size_t>(std::count(json.begin(), json.end(), '/')) + 1);
    for (const char c : json) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace velmora::JsonText
