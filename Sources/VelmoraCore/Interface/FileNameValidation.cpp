#include "VelmoraCore/Interface/FileNameValidation.hpp"

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

std::optional<std::string> validatedFileComponent(std::string_view name) {
    std::string trimmed = UnicodeText::trimmed(name);
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find('/') != std::string::npos)
        return std::nullopt;
    return trimmed;
}

}  // namespace velmora
