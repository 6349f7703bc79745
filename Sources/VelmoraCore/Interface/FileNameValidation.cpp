/*
 * Trims a typed name and tests the result as one path component; the test alone changes nothing,
 * so it also suits exact bytes.
 */
#include "VelmoraCore/Interface/FileNameValidation.hpp"

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

std::optional<std::string> validatedFileComponent(std::string_view name) {
    std::string trimmed = UnicodeText::trimmed(name);
    if (!isFileComponent(trimmed))
        return std::nullopt;
    return trimmed;
}

bool isFileComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace velmora
