#pragma once

// Shortening a line of text to a width at its end, where a reader expects a sentence to go on:
// never inside a word, a number or an address ("127.0.0.1:22", "user@host"). Pure; any thread.

#include <functional>
#include <string>
#include <string_view>

namespace velmora::TextShortening {

inline constexpr std::string_view ellipsis = "…";

/// The text when `fits` accepts it whole; else the longest start of it that ends at a word or
/// address boundary and fits with "…" after it; at worst the first character and "…".
[[nodiscard]] std::string atBoundary(std::string_view text,
                                     const std::function<bool(std::string_view)>& fits);

/// As `atBoundary`, but a run of ideographs may also be cut where a word ends by the dictionary of
/// ICU's word rules ("无法打开远端目录" → "无法打开…", never "无法打开远…"). For a line whose whole
/// text is at hand elsewhere (a tooltip).
[[nodiscard]] std::string atWordEnd(std::string_view text, const std::function<bool(std::string_view)>& fits);

/// For an address ("user@host:port"), whose end tells one host from another: the text when
/// `fits` accepts it whole; else "…" and the longest end of it that fits and starts at or after
/// an "@" or after a "." or ":"; else "…" and the longest end that fits; at worst "…" and the last character.
[[nodiscard]] std::string keepingEnd(std::string_view text,
                                     const std::function<bool(std::string_view)>& fits);

}  // namespace velmora::TextShortening
