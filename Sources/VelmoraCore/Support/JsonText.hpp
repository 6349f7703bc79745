#pragma once

// Touches to JSON text that the program's files share with the earlier program's.

#include <string>
#include <string_view>

namespace velmora::JsonText {

/// `json` with every "/" written as "\/", as the earlier program's files have it. A "/" can only
/// stand inside a string in JSON text, so the result stays valid and reads back the same.
[[nodiscard]] std::string escapingSolidus(std::string_view json);

}  // namespace velmora::JsonText
