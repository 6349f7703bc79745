#pragma once

// The name-conflict questions before the remote panel queues an upload or a download. Conflicts are
// looked for on the very names the transfer will write (the planner's component rule), so a name
// such as " report.txt" is checked as the "report.txt" it becomes. Also the texts of queueing.
// Display-free; `downloadConflicts` and `countFiles` read the local file system (not
// on the GUI thread), the rest is pure.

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
/// The most entries (files and folders) counted in a local folder a download would merge into: the
/// question waits for the count, and a rough number says enough.
inline constexpr std::size_t countedEntries = 20000;

/// A name a download would write that is already taken locally.
struct DownloadConflict {
    /// How much of a local folder a download merges into: only its files of the same names are
    /// replaced, the others stay.
    struct Folder {
        /// The files (anything but a folder) in its tree, links not followed.
        std::size_t files = 0;
        /// False when counting stopped early (the limit, or a part it could not read): `files` is then
        /// a lower bound.
        bool complete = true;

        bool operator==(const Folder&) const = default;
    };

    std::filesystem::path path;
    /// Set for a remote folder over a local folder; none for a file.
    std::optional<Folder> folder;

    bool operator==(const DownloadConflict&) const = default;
};

/// The names among `entries` whose download target in `folder` is already taken: a file's target
/// that exists in any form, and a folder's target that is a local folder holding files (an empty
/// one loses nothing to the merge).
[[nodiscard]] std::vector<DownloadConflict> downloadConflicts(const std::vector<RemoteEntry>& entries,
                                                              const std::filesystem::path& folder);
/// Counts the files in the local tree at `folder`, stopping after `limit` entries.
[[nodiscard]] DownloadConflict::Folder countFiles(const std::filesystem::path& folder,
                                                  std::size_t limit = countedEntries);

/// None without conflicts.
[[nodiscard]] std::optional<Question> uploadQuestion(const std::vector<std::string>& conflicts);
/// The question before a drop overwrites remote names.
[[nodiscard]] std::optional<Question> dropQuestion(const std::vector<std::string>& conflicts);
/// Names each folder with how many files it already holds.
[[nodiscard]] std::optional<Question> downloadQuestion(const std::vector<DownloadConflict>& conflicts);

/// "已加入下载队列" for one entry, "已加入 n 项的下载队列" for more.
[[nodiscard]] std::string downloadQueued(std::size_t count);

}  // namespace velmora::TransferConflicts
