#pragma once

// The name-conflict questions before the remote panel queues an upload or a download. Conflicts are
// looked for on the very names the transfer will write (the planner's component rule), so a name
// such as " report.txt" is checked as the "report.txt" it becomes. Also the texts and log details
// of queueing. Display-free; `downloadConflicts` reads the local file system (not on the GUI
// thread), the rest is pure.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora::TransferConflicts {

/// The most conflicting paths a question lists.
inline constexpr std::size_t listedPaths = 5;

struct Question {
    std::string message;
    std::string informative;

    bool operator==(const Question&) const = default;
};

/// Where each chosen local item lands in `folder`; none for an item whose destination cannot be
/// formed (it is still uploaded, only not checked).
[[nodiscard]] std::vector<std::optional<RemotePath>> uploadDestinations(
    const std::vector<std::filesystem::path>& items, const RemotePath& folder);
/// The files among `entries` whose download target in `folder` already exists; folders are merged
/// into, not replaced, and are not checked.
[[nodiscard]] std::vector<std::filesystem::path> downloadConflicts(const std::vector<RemoteEntry>& entries,
                                                                   const std::filesystem::path& folder);

/// None without conflicts.
[[nodiscard]] std::optional<Question> uploadQuestion(const std::vector<std::string>& conflicts);
/// The question before a drop overwrites remote names.
[[nodiscard]] std::optional<Question> dropQuestion(const std::vector<std::string>& conflicts);
[[nodiscard]] std::optional<Question> downloadQuestion(const std::vector<std::string>& conflicts);

/// "2 个｜→ /srv｜a, b".
[[nodiscard]] std::string uploadLogDetail(const std::vector<std::filesystem::path>& items,
                                          const RemotePath& folder);
[[nodiscard]] std::string downloadLogDetail(const std::vector<RemoteEntry>& entries,
                                            const std::filesystem::path& folder);
/// "已加入下载队列" for one entry, "已加入 n 项的下载队列" for more.
[[nodiscard]] std::string downloadQueued(std::size_t count);

}  // namespace velmora::TransferConflicts
