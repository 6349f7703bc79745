#pragma once

// UTF-8 checks and repair for text that comes from files and servers.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::Utf8 {

/// Decodes the scalar at `offset` and advances past it; nullopt (offset unchanged) when the bytes
/// there are not well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
[[nodiscard]] std::optional<char32_t> nextScalar(std::string_view text, std::size_t& offset);

[[nodiscard]] bool isValid(std::string_view text);

/// The text with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string repairing(std::string_view bytes);

void append(std::string& out, char32_t scalar);

}  // namespace velmora::Utf8
