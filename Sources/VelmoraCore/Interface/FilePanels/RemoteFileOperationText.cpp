/*
 * Builds the texts for deleting, renaming and changing permissions on remote entries, and picks
 * the editor's starting mode and the pause button's direction. The functions keep no state and
 * work only from their arguments. Server names are turned into their visible form before they
 * enter a text. Failure lines in a DeleteOutcome were converted when recorded, so they are used as
 * they are.
 */
#include "VelmoraCore/Interface/FilePanels/RemoteFileOperationText.hpp"

#include <algorithm>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"

namespace velmora::RemoteFileOperationText {

namespace {

// Puts the separator between parts only: "/a" and "/b" with ", " give "/a, /b", and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0)
            text += separator;
        text += parts[index];
    }
    return text;
}

TransferNotice notice(TransferNotice::Kind kind, std::string headline) {
    TransferNotice made;
    made.kind = kind;
    made.headline = std::move(headline);
    return made;
}

}  // namespace

Confirmation deleteConfirmation(const std::vector<RemoteEntry>& entries) {
    // A single entry is named in the question itself, with its own wording for a directory because
    // the contents go too. Several entries take the list form below.
    if (entries.size() == 1) {
        const RemoteEntry& entry = entries.front();
        return {"删除远端条目", entry.isDirectory()
                                    ? "确定删除目录「" + FileNameDisplay::visible(entry.listedName()) +
                                          "」及其全部内容吗？此操作不可撤销。"
                                    : "确定删除文件「" + FileNameDisplay::visible(entry.listedName()) +
                                          "」吗？此操作不可撤销。"};
    }
    std::string informative = "此操作不可撤销，目录会连同内容一起删除：";
    // Six entries are all listed without "…". With seven, six names and "…" appear, while the
    // title still gives the full count of 7. A trailing "/" marks the directories.
    const std::size_t shown = std::min(entries.size(), listedNames);
    for (std::size_t index = 0; index < shown; ++index)
        informative += "\n" + FileNameDisplay::visible(entries[index].listedName()) +
                       (entries[index].isDirectory() ? "/" : "");
    if (entries.size() > listedNames)
        informative += "\n…";
    return {"删除 " + std::to_string(entries.size()) + " 个远端条目", informative};
}

std::string unchangedRename(const std::string& existing, const std::string& typed) {
    const std::string shown = "「" + FileNameDisplay::visible(existing) + "」";
    // Does not itself test whether the two spellings are equivalent. Any text that differs in its
    // bytes gets the second message, so the caller must already know that both mean the same name.
    if (typed == existing)
        return "名称没有改变，" + shown + "未重命名";
    return "「" + FileNameDisplay::visible(typed) + "」与" + shown + "是同一名称的不同写法，未重命名";
}

std::string renameLogDetail(const RemotePath& from, const RemotePath& to) {
    return FileNameDisplay::visiblePath(from.raw()) + " → " + FileNameDisplay::visiblePath(to.raw());
}

std::string deleteLogDetail(const DeleteOutcome& outcome) {
    // Paths and failures carry the server's names: a newline in one shows as "<U+000A>", as in the panel.
    std::vector<std::string> removed;
    // The outcome stores removed paths raw, so they are converted here. Converting the failures as
    // well would process their names twice.
    for (const std::string& path : outcome.removed)
        removed.push_back(FileNameDisplay::visiblePath(path));
    std::string detail = "成功 " + std::to_string(outcome.removed.size()) + " " + joined(removed, ", ");
    if (!outcome.failures.empty())
        detail += "｜失败 " + std::to_string(outcome.failures.size()) + "：" + joined(outcome.failures, "；");
    return detail;
}

TransferNotice deleteNotice(const DeleteOutcome& outcome, const std::vector<RemoteEntry>& selected) {
    // Failures take precedence even when other entries were removed. The strip shows their number
    // and the first one in table order, and deleteLogDetail carries the rest.
    if (!outcome.failures.empty())
        return notice(TransferNotice::Kind::failed,
                      std::to_string(outcome.failures.size()) + " 项删除失败 —— " + outcome.failures.front());
    // Without failures the selection supplies the name and the count, not the outcome's removed
    // list.
    if (selected.size() == 1)
        return notice(TransferNotice::Kind::message,
                      "已删除「" + FileNameDisplay::visible(selected.front().listedName()) + "」");
    return notice(TransferNotice::Kind::message, "已删除 " + std::to_string(selected.size()) + " 项");
}

std::uint16_t startingMode(const RemoteEntry& entry) {
    // Tests whether permissions were listed, not their value, so a listed mode of 0 is kept. The
    // mask drops the file type bits and keeps the special ones: 0100644 becomes 0644 and 0104755
    // becomes 04755.
    if (entry.attributes.permissions)
        return static_cast<std::uint16_t>(*entry.attributes.permissions & 07777);
    return entry.isDirectory() ? 0755 : 0644;
}

std::string permissionChanged(const std::string& name, std::uint16_t mode) {
    return "「" + FileNameDisplay::visible(name) + "」权限已改为 " + FilePermissionFormat::entryString(mode) +
           "（" + FilePermissionFormat::symbolicString(mode) + "）";
}

std::string permissionLogDetail(const RemotePath& path, std::uint16_t mode) {
    return FileNameDisplay::visiblePath(path.raw()) + " → " + FilePermissionFormat::entryString(mode);
}

QueueToggle queueToggle(const std::vector<TransferTask>& tasks) {
    const auto any = [&](std::initializer_list<TransferState> states) {
        return std::any_of(tasks.begin(), tasks.end(), [&](const TransferTask& task) {
            return std::find(states.begin(), states.end(), task.state) != states.end();
        });
    };
    // Checked before the paused state, so a queue with one paused and one transferring task offers
    // to pause.
    if (any({TransferState::queued, TransferState::preparing, TransferState::transferring}))
        return QueueToggle::pauseAll;
    // Tasks in other states do not count. An empty queue, or one with nothing paused, falls back
    // to pauseAll.
    return any({TransferState::paused}) ? QueueToggle::resumeAll : QueueToggle::pauseAll;
}

}  // namespace velmora::RemoteFileOperationText
