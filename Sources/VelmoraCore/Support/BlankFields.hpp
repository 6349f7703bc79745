#pragma once

// Fields of a line as OpenSSH's files are read: pieces between runs of spaces and tabs.

#include <string_view>
#include <vector>

namespace velmora::BlankFields {

[[nodiscard]] bool isBlank(char c);

/// `text` without the spaces and tabs at either end, borrowed from it.
[[nodiscard]] std::string_view trimmed(std::string_view text);

/// The non-empty pieces of `text` between runs of spaces and tabs, borrowed from it.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text);

}  // namespace velmora::BlankFields
