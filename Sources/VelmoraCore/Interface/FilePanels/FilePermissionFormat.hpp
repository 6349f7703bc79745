#pragma once

// How the file panels and the permission editor write and read a file's mode: three octal digits,
// the nine rwx characters, the hint that names common modes, and the editor's entry, which keeps
// the set-id and sticky bits in a fourth digit so that applying an unchanged entry never drops
// them. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::FilePermissionFormat {

/// What the editor says when the entry does not parse.
inline constexpr std::string_view invalidEntryText = "格式不对";
inline constexpr std::string_view entryRuleText = "请输入 3~4 位八进制数字，例如 644、755、600。";

/// One to four octal digits after trimming white space: 0 ... 07777; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parseOctal(std::string_view text);
/// "%03o" of mode & 0777: 0644 gives "644", 07 gives "007".
[[nodiscard]] std::string octalString(std::uint16_t mode);
/// The editor's starting entry: octalString, or four digits when a set-id or sticky bit is set
/// (04755 gives "4755").
[[nodiscard]] std::string entryString(std::uint16_t mode);
/// Owner, group and other as "rwx" with "-" for a missing bit; the special bits are not shown.
[[nodiscard]] std::string symbolicString(std::uint16_t mode);
/// The hint for mode & 0777: the common modes by name, "自定义权限" otherwise.
[[nodiscard]] std::string_view hint(std::uint16_t mode);

}  // namespace velmora::FilePermissionFormat
