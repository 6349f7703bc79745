#pragma once

// Whether the program can make its files in a folder, found without creating or changing
// anything: a file may stand where the folder or one above it should be, a link there may lead
// nowhere (a drive that is not mounted), or the user may not write in the nearest folder that
// exists. Pure apart from reading the file system; any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::WritableFolder {

struct Problem {
    /// Why, in the user's words: "这里是一个文件，不是文件夹", "链接指向的位置不存在：<target>",
    /// "无法在文件夹里写入：权限不足".
    std::string reason;
    /// Where: the folder, or the one above it that stands in the way.
    std::filesystem::path at;

    /// "<reason>：<at>".
    [[nodiscard]] std::string text() const { return reason + "：" + at.string(); }
};

/// Why files cannot be made in `folder` once it and its missing parents are created; nothing when
/// they can.
[[nodiscard]] std::optional<Problem> problem(const std::filesystem::path& folder);

}  // namespace velmora::WritableFolder
