/*
 * Recognises a password prompt by its hidden echo and its wording.
 */
#include "VelmoraCore/KeyboardInteractive.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

bool KeyboardInteractivePrompt::asksForPassword() const {
    if (echo)
        return false;
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        // Changes ASCII capitals only, whatever the locale: 'P' (80) becomes 'p' (112), and UTF-8
        // bytes pass untouched.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return lowered.find("password") != std::string::npos;
}

}  // namespace velmora
