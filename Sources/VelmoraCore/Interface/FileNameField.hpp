#pragma once

// The text of a field that holds a file name, and the name a confirmed field gives back. A name is
// bytes and a field holds text: a byte that is not UTF-8 would become U+FFFD on its way into the
// field and be written back as that, changing bytes the user never touched. So the field shows
// the marks of FileNameDisplay ("<0xFF>", "<U+000A>") and each mark in the answer becomes its byte
// or character again; what the user typed stays as typed. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::FileNameField {

/// The hint under a name field: what a name may not be, and what the marks in it stand for.
inline constexpr std::string_view hint =
    "名称不能为空，也不能包含「/」。「<0x..>」形式的标记代表一个字节（如 <0xFF>），「<U+....>」形式的"
    "代表一个字符（如 <U+000A> 是换行）；名称里要有这样的文字本身时，把其中的「<」写作 <U+003C>。";

/// What the field starts with for an existing name: the name as FileNameDisplay shows it
/// everywhere, white space at either end marked (the answer is trimmed) and a "<" that would read
/// as a mark written as "<U+003C>". Valid UTF-8; `answer(text(name))` gives `name` back, byte for byte.
[[nodiscard]] std::string text(std::string_view name);

/// The bytes a field's text stands for: "<0xXX>" is that byte and "<U+XXXX>" (four to six
/// capital hex digits, a Unicode scalar) that character; everything else is kept as it is.
[[nodiscard]] std::string bytes(std::string_view text);

struct Answer {
    /// The accepted name; none when refused.
    std::optional<std::string> name;
    /// Why the name was refused, in the user's words; empty when accepted.
    std::string refusal;
};

/// The name a confirmed field gives: the text without surrounding white space, its marks turned
/// into bytes; refused when that is empty, "." or "..", or holds a "/" or a NUL.
[[nodiscard]] Answer answer(std::string_view text);

/// True when a rename from `existing` to `typed` changes nothing: the same bytes, or two valid
/// UTF-8 texts that are canonically equivalent (the same name typed two ways). Bytes that are not
/// UTF-8 are compared as bytes, never as the U+FFFD they would show as.
[[nodiscard]] bool isSameName(std::string_view typed, std::string_view existing);

}  // namespace velmora::FileNameField
