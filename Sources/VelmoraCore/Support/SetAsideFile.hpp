#pragma once

// A file of the program's that did not read and was kept under another name before anything
// could be written over it, and the rename that keeps it. A plain value and a free function; any
// thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

/// Writes `bytes` (the file as it was read) to `copyName`, or `copyName-2`… as moveFileAside names
/// it, 0600, while the file itself stays for the caller to rewrite. The copy's path; nothing when
/// it could not be written whole, with `error` saying why.
[[nodiscard]] std::optional<std::filesystem::path> keepCopyAside(std::string_view bytes,
                                                                 const std::string& copyName,
                                                                 std::error_code& error);

}  // namespace velmora
