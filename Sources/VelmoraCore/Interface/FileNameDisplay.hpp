#pragma once

// File names as they may be shown: a name is the user's or a server's bytes and can hold line
// breaks, other control characters, bidirectional controls (that make "txt.exe" read as "exe.txt")
// or bytes that are not UTF-8. Shown names carry a visible mark for each of them, so a name cannot
// pose as another or spill over two lines; operations keep using the real name. Pure; any thread.

#include <string>
#include <string_view>

namespace velmora::FileNameDisplay {

/// The name with each such character replaced by its mark (those of VisibleText, which the
/// operation log uses too): control characters, bidirectional controls and the line and
/// paragraph separators by their code point (a line feed is "<U+000A>", ESC "<U+001B>"), and a
/// byte that is not UTF-8 by "<0xXX>". Other text is unchanged.
[[nodiscard]] std::string visible(std::string_view name);

}  // namespace velmora::FileNameDisplay
