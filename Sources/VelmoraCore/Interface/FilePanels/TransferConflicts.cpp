#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"

#include <algorithm>
#include <system_error>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::TransferConflicts {

namespace {

std::string listed(const std::vector<std::string>& conflicts, std::string text = "继续会覆盖：") {
    const std::size_t shown = std::min(conflicts.size(), listedPaths);
    for (std::size_t index = 0; index < shown; ++index)
        text += "\n" + FileNameDisplay::visible(conflicts[index]);
    return text;
}

std::string itemName(const std::filesystem::path& item) {
    // A folder chosen as "/a/b/" names itself by its last real component.
    const std::filesystem::path trimmed = item.has_filename() ? item : item.parent_path();
    return trimmed.filename().string();
}

}  // namespace

std::vector<std::optional<RemotePath>> uploadDestinations(const std::vector<std::filesystem::path>& items,
                                                          const RemotePath& folder) {
    std::vector<std::optional<RemotePath>> destinations;
    for (const std::filesystem::path& item : items) {
        try {
            destinations.emplace_back(TransferPlanner::uploadDestination(folder, {itemName(item)}));
        } catch (const RemotePathError&) {
            destinations.emplace_back(std::nullopt);
        }
    }
    return destinations;
}

std::vector<std::filesystem::path> downloadConflicts(const std::vector<RemoteEntry>& entries,
                                                     const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> conflicts;
    for (const RemoteEntry& entry : entries) {
        if (entry.isDirectory())
            continue;
        const std::filesystem::path target = TransferPlanner::downloadDestination(folder, entry.path);
        std::error_code ignored;
        // A dangling link is still a name the download would replace.
        if (std::filesystem::symlink_status(target, ignored).type() !=
                std::filesystem::file_type::not_found &&
            !ignored)
            conflicts.push_back(target);
    }
    return conflicts;
}

std::optional<Question> uploadQuestion(const std::vector<std::string>& conflicts) {
    if (conflicts.empty())
        return std::nullopt;
    return Question{"远端已存在同名文件", listed(conflicts)};
}

std::optional<Question> dropQuestion(const std::vector<std::string>& conflicts) {
    if (conflicts.empty())
        return std::nullopt;
    return Question{"远端已存在同名文件", listed(conflicts, "拖入会覆盖：")};
}

std::optional<Question> downloadQuestion(const std::vector<std::string>& conflicts) {
    if (conflicts.empty())
        return std::nullopt;
    return Question{conflicts.size() == 1 ? std::string("本地已存在同名文件")
                                          : "本地已存在 " + std::to_string(conflicts.size()) + " 个同名文件",
                    listed(conflicts)};
}

std::string uploadLogDetail(const std::vector<std::filesystem::path>& items, const RemotePath& folder) {
    std::string names;
    for (const std::filesystem::path& item : items)
        names += (names.empty() ? "" : ", ") + FileNameDisplay::visible(itemName(item));
    return std::to_string(items.size()) + " 个｜→ " + FileNameDisplay::visiblePath(folder.raw()) + "｜" +
           names;
}

std::string downloadLogDetail(const std::vector<RemoteEntry>& entries, const std::filesystem::path& folder) {
    std::string names;
    for (const RemoteEntry& entry : entries)
        names += (names.empty() ? "" : ", ") + FileNameDisplay::visible(entry.listedName());
    return std::to_string(entries.size()) + " 个｜→ " + FileNameDisplay::visiblePath(folder.string()) + "｜" +
           names;
}

std::string downloadQueued(std::size_t count) {
    if (count == 1)
        return "已加入下载队列";
    return "已加入 " + std::to_string(count) + " 项的下载队列";
}

}  // namespace velmora::TransferConflicts
