#pragma once

// Which links found in terminal output may be handed to the desktop's URL opener: web and mail
// links only. Pure; any thread may call it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::LinkPolicy {

/// "http", "https", "mailto".
[[nodiscard]] const std::set<std::string, std::less<>>& allowedSchemes();

/// The scheme of a text that reads as a URL, lower-cased; none when the text is no URL or has
/// no scheme.
[[nodiscard]] std::optional<std::string> scheme(std::string_view text);

/// True when the text is a URL whose scheme, ignoring case, is an allowed one.
[[nodiscard]] bool isAllowed(std::string_view text);

}  // namespace velmora::LinkPolicy
