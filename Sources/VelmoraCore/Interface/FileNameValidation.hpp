#pragma once

// The one rule a typed file or folder name must pass before a panel creates or renames anything.
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// The name without surrounding Unicode white space and line breaks; none when that is empty,
/// "." or "..", or holds a "/". Nothing else is refused or changed.
[[nodiscard]] std::optional<std::string> validatedFileComponent(std::string_view name);

/// True when the name, as it is, may name one entry of a folder: not empty, "." or "..", and
/// without a "/".
[[nodiscard]] bool isFileComponent(std::string_view name);

}  // namespace velmora
