#pragma once

// A file of the program's that did not read and was kept under another name before anything
// could be written over it, and the rename that keeps it: every store sets its damaged file aside
// through `setFileAside`, so that the copy and what a failed move says are the same for all. A
// plain value and free functions; any thread.

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "VelmoraCore/Support/LeftAloneFile.hpp"

namespace velmora {

struct SetAsideFile {
    /// Where the program keeps the file.
    std::filesystem::path file;
    /// The copy: the file as it was, every byte, under its new name in the same folder.
    std::filesystem::path copy;
    /// Why it did not read, in the user's words.
    std::string reason;

    bool operator==(const SetAsideFile&) const = default;
};

/// The name of the copy of `file` set aside at `at`: "<file>.<label>-YYYYMMDD-HHMMSS" in local time
/// ("sessions.json.corrupt-20261216-092802"), one naming for every file of the program, which says
/// when it was kept.
[[nodiscard]] std::string setAsideName(const std::filesystem::path& file, std::string_view label,
                                       std::chrono::system_clock::time_point at);

/// Renames `file` to `copyName`, or to `copyName-2`, `copyName-3`… when an earlier copy holds that
/// name (never replacing one), and leaves the copy 0600 whatever mode the file had. The copy's
/// path; nothing when the rename failed, with `error` saying why (`no_such_file_or_directory`:
/// the file has gone).
[[nodiscard]] std::optional<std::filesystem::path> moveFileAside(const std::filesystem::path& file,
                                                                 const std::string& copyName,
                                                                 std::error_code& error);

/// "无法移到一旁：<why>": what a store adds to its reason when its damaged file stays in place.
[[nodiscard]] std::string cannotSetAsideText(const std::string& why);

/// A damaged file that could not be moved out of the way: it stays where it is. `what()` is
/// cannotSetAsideText of the system's words, the text a store adds to its own failure.
class SetAsideFileError final : public std::exception {
public:
    explicit SetAsideFileError(std::error_code code, std::filesystem::path file = {},
                               std::string reason = {});
    [[nodiscard]] const std::error_code& code() const { return code_; }
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
    /// The file as start-up tells it: left where it is, with why it did not read and why it
    /// could not be moved ("不是完整的 JSON；无法移到一旁：权限不足").
    [[nodiscard]] LeftAloneFile leftAlone() const;

private:
    std::error_code code_;
    std::string text_;
    std::filesystem::path file_;
    std::string reason_;
};

/// Sets a store's `file` that did not read aside as `copyName` (moveFileAside's naming, so never
/// over an earlier copy), keeping every byte: the copy with `reason`, or nothing when the file has
/// gone meanwhile and there is nothing to keep. Throws SetAsideFileError, with `file` and
/// `reason`, when it stays in place.
[[nodiscard]] std::optional<SetAsideFile> setFileAside(const std::filesystem::path& file,
                                                       const std::string& copyName, std::string reason);

/// Keeps a copy of `file` as it is now beside it, 0600, named as setAsideName names it from
/// `label` and `at` (numbered as moveFileAside numbers it), while the file itself stays for the
/// caller to rewrite. One copy per original: when an earlier copy of the same label holds exactly
/// the file's bytes, that copy is the answer and nothing is written. The copy's path; nothing when
/// it could not be made whole, with `error` saying why.
[[nodiscard]] std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file,
                                                                 std::string_view label,
                                                                 std::chrono::system_clock::time_point at,
                                                                 std::error_code& error);

}  // namespace velmora
