#pragma once

// What the remote panel's file operations say: the delete confirmation, the delete outcome for
// the status strip and the operation log, the permission change's texts and starting mode, and
// which way the pause button turns the whole queue. Display-free; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora::RemoteFileOperationText {

/// The most names a delete confirmation lists before "…".
inline constexpr std::size_t listedNames = 6;

struct Confirmation {
    std::string message;
    std::string informative;

    bool operator==(const Confirmation&) const = default;
};

/// The question before deleting `entries` (table order, at least one).
[[nodiscard]] Confirmation deleteConfirmation(const std::vector<RemoteEntry>& entries);

/// How a delete of several entries went, in table order.
struct DeleteOutcome {
    /// The paths removed.
    std::vector<std::string> removed;
    /// Name as shown, "：" and the error text of each entry that was not.
    std::vector<std::string> failures;

    void recordRemoved(const RemoteEntry& entry) { removed.push_back(entry.path.raw()); }
    void recordFailure(const RemoteEntry& entry, const std::string& error) {
        failures.push_back(FileNameDisplay::visible(entry.listedName()) + "：" + error);
    }
};

/// The notice when a rename would change nothing on the server, `typed` being `existing` itself
/// or the same name written another way (composed or not): both names as shown.
[[nodiscard]] std::string unchangedRename(const std::string& existing, const std::string& typed);
/// The operation log's detail of a rename: "/srv/a → /srv/b", each name shown with its marks.
[[nodiscard]] std::string renameLogDetail(const RemotePath& from, const RemotePath& to);
/// The operation log's detail: "成功 2 /a, /b｜失败 1：c：…".
[[nodiscard]] std::string deleteLogDetail(const DeleteOutcome& outcome);
/// The status strip's notice; `selected` is what the user chose to delete.
[[nodiscard]] TransferNotice deleteNotice(const DeleteOutcome& outcome,
                                          const std::vector<RemoteEntry>& selected);

/// The editor's starting mode: the listed bits (special bits kept), else 0755 for a folder and
/// 0644 for anything else.
[[nodiscard]] std::uint16_t startingMode(const RemoteEntry& entry);
/// "「name」权限已改为 644（rw-r--r--）".
[[nodiscard]] std::string permissionChanged(const std::string& name, std::uint16_t mode);
/// "/path → 644".
[[nodiscard]] std::string permissionLogDetail(const RemotePath& path, std::uint16_t mode);

enum class QueueToggle { pauseAll, resumeAll };
/// Pause everything while anything runs or waits; resume only when all that is left is paused.
[[nodiscard]] QueueToggle queueToggle(const std::vector<TransferTask>& tasks);

}  // namespace velmora::RemoteFileOperationText
