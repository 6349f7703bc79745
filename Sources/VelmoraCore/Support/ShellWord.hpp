#pragma once

// A word as a user types it into a shell, for a command the program suggests: as it is when it
// is plain, else in single quotes. Pure; any thread.

#include <string>
#include <string_view>

namespace velmora {

/// "db01", "'[db01]:2222'", "'it'\''s'".
[[nodiscard]] std::string shellWord(std::string_view text);

}  // namespace velmora
