#pragma once

// Text from users, files and servers as it may be shown or written where a reader trusts it: a
// line break, another control character (an escape sequence a terminal would run), a
// bidirectional control (that makes "txt.exe" read as "exe.txt") or a byte that is not UTF-8 is
// replaced by a visible mark, so that the text cannot pose as other text or spill over two lines.
// Pure; any thread.

#include <string>
#include <string_view>

namespace velmora::VisibleText {

/// Control characters (C0, DEL, C1), bidirectional controls and the line and paragraph
/// separators become their code point, "<U+XXXX>" (a line feed is "<U+000A>", ESC "<U+001B>"),
/// and a byte that is not UTF-8 "<0xXX>". Other text is unchanged.
[[nodiscard]] std::string marked(std::string_view text);

}  // namespace velmora::VisibleText
