#pragma once

// The plan of one transfer request, walked: its folder and file items, handed to the caller one at a
// time as the walk finds them, so that a plan of any size holds no more than the folders it is in.
// Uploads walk the local tree; downloads ask the server through the client they are given.
//
// Threads: the thread of the transfer it plans; a walk keeps nothing once it returns. It holds the
// client and the request by reference: both must outlive it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "VelmoraCore/SFTP/PartialFileResume.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferWalk final {
public:
    /// One file or folder of a planned transfer. Folder items are made, not copied, and count
    /// neither as files nor as bytes.
    struct Item {
        std::optional<std::filesystem::path> localURL;
        std::optional<RemotePath> remotePath;
        std::uint64_t size = 0;
        bool isDirectory = false;
        /// A download's mode on the server, where the plan saw it.
        std::optional<std::uint16_t> permissions;
        /// A download's source as the plan saw it: a later run tells from it whether the file
        /// it finished is still the one on the server.
        std::optional<SourceIdentity> source;

        bool operator==(const Item&) const = default;
    };
    /// Takes the items of a walk in the order it finds them.
    using Visit = std::function<void(Item)>;
    /// Hears of each link or special file (socket, FIFO, device) a walk leaves out.
    using Skip = std::function<void()>;
    /// Hears of the entries of each listed folder that a download leaves out for their names.
    using SkipNames = std::function<void(const SkippedRemoteEntries&)>;

    TransferWalk(SFTPTransferring& client, const TransferRequest& request);

    void run(const Visit& visit, std::stop_token stop, const Skip& skip = {},
             const SkipNames& skipNames = {});
    /// What the server said of the chosen download path `path` a moment ago: the walk takes it
    /// instead of asking again.
    void know(const RemotePath& path, FileAttributes attributes);

    /// Whether a transfer of `request` may write the partial file `key` when it runs: one of its
    /// destinations, or inside one.
    [[nodiscard]] static bool mayWrite(const TransferRequest& request, const PartialFileClaims::Key& key);

private:
    void walkUpload(const Visit& visit, const Skip& skip);
    void walkDownload(const Visit& visit, std::stop_token stop, const Skip& skip, const SkipNames& skipNames);
    /// Numbers the later of sibling files whose local names are one, when overwriting.
    void keepDistinct(std::vector<std::filesystem::path>& siblings,
                      const std::vector<bool>& isDirectory) const;
    struct DownloadWalk {
        const Visit& visit;
        const Skip& skip;
        const SkipNames& skipNames;
        std::unordered_set<std::string> requested;
        std::unordered_set<std::string> visited;
    };
    void expandDownload(const RemotePath& path, const std::filesystem::path& localURL, int depth,
                        DownloadWalk& walk, std::stop_token stop, std::optional<FileAttributes> listed);

    SFTPTransferring& client_;
    const TransferRequest& request_;
    std::optional<std::pair<std::string, FileAttributes>> known_;
};

}  // namespace velmora
