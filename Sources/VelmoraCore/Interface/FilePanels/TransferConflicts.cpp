/*
 * Works out which names a transfer would overwrite and words the confirmation for them. For
 * downloads, each entry is mapped to its local target, the disk is probed there, existing folders
 * are measured by a bounded walk, and the resulting conflicts are turned into one question. For
 * uploads, the code only forms the remote destinations; the conflicting names are passed back in
 * as strings. An empty conflict list yields no question, so the caller can go ahead without
 * asking.
 */
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"

#include <algorithm>
#include <system_error>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::TransferConflicts {

namespace {

// `text` is the heading and is extended in place, one path per line. With seven conflicts the
// first five are listed.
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

// The wording follows how far the count can be relied on: exact when complete, "at least" when
// counting stopped after finding files, and no number when it stopped with none found, as for a
// folder that cannot be opened.
std::string folderNote(const DownloadConflict::Folder& folder) {
    if (folder.complete)
        return "（文件夹，已有 " + std::to_string(folder.files) + " 个文件，同名的会被替换）";
    if (folder.files > 0)
        return "（文件夹，已有至少 " + std::to_string(folder.files) + " 个文件，同名的会被替换）";
    return "（文件夹，其中同名的文件会被替换）";
}

}  // namespace

std::vector<std::optional<RemotePath>> uploadDestinations(const std::vector<std::filesystem::path>& items,
                                                          const RemotePath& folder) {
    std::vector<std::optional<RemotePath>> destinations;
    for (const std::filesystem::path& item : items) {
        // One name that cannot form a remote path must not stop the others. The empty slot keeps
        // the result the same length and order as `items`, so callers can match them by index.
        try {
            destinations.emplace_back(TransferPlanner::uploadDestination(folder, {itemName(item)}));
        } catch (const RemotePathError&) {
            destinations.emplace_back(std::nullopt);
        }
    }
    return destinations;
}

std::vector<DownloadConflict> downloadConflicts(const std::vector<RemoteEntry>& entries,
                                                const std::filesystem::path& folder) {
    std::vector<DownloadConflict> conflicts;
    for (const RemoteEntry& entry : entries) {
        const std::filesystem::path target = TransferPlanner::downloadDestination(folder, entry.path);
        // The error-code overloads report failures here instead of throwing; a target whose status
        // cannot be read is left out of the conflicts.
        std::error_code ignored;
        if (entry.isDirectory()) {
            // The download merges into a local folder (through a link to one, too) and replaces its
            // files of the same names; anything else there makes it fail, which loses nothing.
            if (!std::filesystem::is_directory(target, ignored))
                continue;
            const DownloadConflict::Folder counted = countFiles(target);
            // A complete count of zero means no files to replace, even if there are empty
            // subfolders. An incomplete count of zero is still reported, because files may lie in
            // the part that was not read.
            if (counted.files > 0 || !counted.complete)
                conflicts.push_back({target, counted});
            continue;
        }
        // A dangling link is still a name the download would replace.
        if (std::filesystem::symlink_status(target, ignored).type() !=
                std::filesystem::file_type::not_found &&
            !ignored)
            conflicts.push_back({target, std::nullopt});
    }
    return conflicts;
}

// Walks the tree with an explicit stack instead of recursion, so depth does not use up the call
// stack. One limit covers the whole tree, not each folder.
DownloadConflict::Folder countFiles(const std::filesystem::path& folder, std::size_t limit) {
    DownloadConflict::Folder counted;
    std::vector<std::filesystem::path> pending{folder};
    std::size_t seen = 0;
    while (!pending.empty()) {
        // Moved out before `pop_back` destroys the element, and before a later `push_back` can
        // reallocate the vector.
        const std::filesystem::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (std::filesystem::directory_iterator item(current, error), end; !error && item != end;
             item.increment(error)) {
            // Folders count towards the limit as well as files. The test precedes the tally: with
            // a limit of 3, a tree of three entries is complete, while a fourth entry stops the
            // walk with at most 3 files counted.
            if (++seen > limit) {
                counted.complete = false;
                return counted;
            }
            std::error_code unknown;
            // The link itself is examined, so a link to a folder counts as a file and is not
            // entered; following links could loop or leave the tree.
            if (item->symlink_status(unknown).type() == std::filesystem::file_type::directory)
                pending.push_back(item->path());
            else
                ++counted.files;
        }
        // Reached after a failed open or a failed step. The total becomes a lower bound, but the
        // remaining folders are still walked.
        if (error)
            counted.complete = false;
    }
    return counted;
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

std::optional<Question> downloadQuestion(const std::vector<DownloadConflict>& conflicts) {
    if (conflicts.empty())
        return std::nullopt;
    // Only folder conflicts carry a `folder` value, so its presence tells the two kinds apart.
    const auto folders = static_cast<std::size_t>(
        std::count_if(conflicts.begin(), conflicts.end(),
                      [](const DownloadConflict& conflict) { return conflict.folder; }));
    // Three conflicts with one folder among them give folders = 1, neither 0 nor 3, so the message
    // is "本地已存在 3 个同名文件或文件夹".
    const std::string kind = folders == 0 ? "文件" : folders == conflicts.size() ? "文件夹" : "文件或文件夹";
    const std::string message = conflicts.size() == 1
                                    ? "本地已存在同名" + kind
                                    : "本地已存在 " + std::to_string(conflicts.size()) + " 个同名" + kind;
    // A folder's line says what the merge puts at risk.
    std::vector<std::string> lines;
    // Each note is joined to its path before `listed` runs, so the cap of five applies to whole
    // lines and a note stays beside its folder.
    for (const DownloadConflict& conflict : conflicts)
        lines.push_back(conflict.path.string() + (conflict.folder ? folderNote(*conflict.folder) : ""));
    return Question{message, listed(lines)};
}

std::string downloadQueued(std::size_t count) {
    if (count == 1)
        return "已加入下载队列";
    return "已加入 " + std::to_string(count) + " 项的下载队列";
}

}  // namespace velmora::TransferConflicts
