#pragma once

// File names as they may be shown: a name is the user's or a server's bytes and can hold line
// breaks, other control characters, bidirectional controls (that make "txt.exe" read as "exe.txt"),
// bytes that are not UTF-8, blanks at its ends that nothing shows, or text that reads as one of the
// marks below. Shown names carry a visible mark for each of them, so that two different names never
// look the same and none spills over two lines; operations keep using the real name. The lists, the
// questions, the status texts, the log and the name fields all show names this one way.
// Pure; any thread.

#include <string>
#include <string_view>

namespace velmora::FileNameDisplay {

/// The name with marks: control characters, bidirectional controls and the line and paragraph
/// separators by their code point (a line feed is "<U+000A>", ESC "<U+001B>"), a byte that is not
/// UTF-8 by "<0xXX>" (those of VisibleText), white space at either end by its code point too, and
/// a "<" that would read as a mark by "<U+003C>". So are blanks other than U+0020 and U+3000
/// (a no-break space), characters that show nothing (U+200B), and what keeps a name from its
/// composed form ("e<U+0301>" for e and a combining acute): every two different names look
/// different. Valid UTF-8; `bytes(visible(name)) == name`.
[[nodiscard]] std::string visible(std::string_view name);

/// A path ("/srv/a /b") shown as its names, each by `visible`, between its slashes.
[[nodiscard]] std::string visiblePath(std::string_view path);

/// The bytes a shown name stands for: "<0xXX>" is that byte and "<U+XXXX>" (four to six capital
/// hex digits, a Unicode scalar) that character; everything else is kept as it is.
[[nodiscard]] std::string bytes(std::string_view shown);

}  // namespace velmora::FileNameDisplay
