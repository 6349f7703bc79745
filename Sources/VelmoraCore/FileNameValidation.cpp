/*
 * Trims a name and accepts it only as a single path component, so " .. " is refused just like
 * "..".
 */
#include "VelmoraCore/FileNameValidation.hpp"

#include "VelmoraCore/UnicodeText.hpp"

namespace velmora {

std::optional<std::string> validatedFileComponent(std::string_view name) {
    std::string trimmed = UnicodeText::trimmed(name);
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find('/') != std::string::npos)
        return std::nullopt;
    return trimmed;
}

}  // namespace velmora
