#pragma once

// The transfer model: what one queued transfer is (`TransferTask`, as the engine publishes it),
// what to move where (`TransferRequest`), and the small enumerations they use. Plain values; any
// thread may use them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferProgress.hpp"

namespace velmora {

struct TransferID {
    Uuid raw;

    /// A fresh random identifier.
    [[nodiscard]] static TransferID make() { return TransferID{Uuid::random()}; }
    /// Upper-case 8-4-4-4-12 text.
    [[nodiscard]] std::string description() const { return raw.toString(); }
    auto operator<=>(const TransferID&) const = default;
};

/// Stored in the queue file as its case name.
enum class TransferDirection { upload, download };
[[nodiscard]] std::string_view toString(TransferDirection direction);
/// Exactly "upload" or "download" (case-sensitive); nullopt otherwise.
[[nodiscard]] std::optional<TransferDirection> transferDirectionFromString(std::string_view text);

enum class TransferState { queued, preparing, transferring, paused, completed, failed, cancelled };
[[nodiscard]] std::string_view toString(TransferState state);
[[nodiscard]] std::optional<TransferState> transferStateFromString(std::string_view text);
/// True for queued, preparing, transferring and paused; "finished" means not active.
[[nodiscard]] bool isActive(TransferState state);

/// What a transfer does with a destination file that already exists. Stored as its case name.
enum class TransferConflictPolicy { overwrite, skip };
[[nodiscard]] std::string_view toString(TransferConflictPolicy policy);
[[nodiscard]] std::optional<TransferConflictPolicy> transferConflictPolicyFromString(std::string_view text);

struct TransferTask {
    TransferID id;
    TransferDirection direction = TransferDirection::upload;
    TransferState state = TransferState::queued;
    TransferProgress progress;
    /// Present while the task is failed, and while a task the engine paused by itself (the
    /// connection lost, the server silent) says why.
    std::optional<std::string> errorMessage;
    /// When the task entered the queue; snapshots are ordered by it.
    std::chrono::system_clock::time_point createdAt;
    /// Why this run began a file over instead of continuing the partial file it found.
    std::optional<std::string> startedOverBecause;
    /// Waiting for another transfer to finish with the partial file this one needs.
    bool waitsForPartialFile = false;
    /// The partial file this finished transfer left (`progress.partialFile`) has been taken over
    /// by a later transfer of the same destination: it is that one's now, not this row's.
    bool partialFileTakenOver = false;
    /// What identified the source of that partial file is kept, also across a restart: sending
    /// the same file again continues it. False: it would be begun afresh.
    bool partialFileResumable = false;

    bool operator==(const TransferTask&) const = default;
};

struct TransferRequest {
    TransferDirection direction = TransferDirection::upload;
    /// Upload: the local files and folders to send. Empty for a download.
    std::vector<std::filesystem::path> localURLs;
    /// Download: the remote files and folders to fetch. Empty for an upload.
    std::vector<RemotePath> remotePaths;
    /// Upload: the folder that receives the sources. "/" for a download.
    RemotePath remoteDirectory;
    /// Download: the folder that receives the sources. The user's home for an upload.
    std::filesystem::path localDirectory;
    TransferConflictPolicy conflictPolicy = TransferConflictPolicy::overwrite;
    /// Whether an existing partial file may be continued.
    bool resumeEnabled = true;

    [[nodiscard]] static TransferRequest upload(std::vector<std::filesystem::path> localURLs,
                                                RemotePath remoteDirectory, TransferConflictPolicy policy,
                                                bool resumeEnabled);
    [[nodiscard]] static TransferRequest download(std::vector<RemotePath> remotePaths,
                                                  std::filesystem::path localDirectory,
                                                  TransferConflictPolicy policy, bool resumeEnabled);

    bool operator==(const TransferRequest&) const = default;
};

}  // namespace velmora

template <>
struct std::hash<velmora::TransferID> {
    std::size_t operator()(const velmora::TransferID& id) const noexcept {
        return std::hash<velmora::Uuid>{}(id.raw);
    }
};
