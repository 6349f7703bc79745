#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding), as known_hosts lines and fingerprints use it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::Base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

/// The decoded bytes, or nullopt unless `text` is whole padded Base64: a length that is a multiple
/// of four, only alphabet characters, and "=" only as one or two final characters.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

/// The decoded bytes as terminals take them (OSC 52): padding may be short, missing or longer,
/// and bits past the last whole byte are dropped. Nullopt for a character outside the alphabet,
/// or for anything but "=" after the first "=".
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decodeLoosely(std::string_view text);

}  // namespace velmora::Base64
