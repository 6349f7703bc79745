#pragma once

// Everything outside the session talks SFTP through this client: browsing, file operations, tree
// removal and resumable single-file uploads and downloads through partial files beside the target.
// It holds its session (shared, not owned: it neither connects nor disconnects it), the session's
// SFTP channel and the folders known to exist (made or listed through it and its copies and
// workers, so that making a file's folder asks only about what lies below them), and runs on the
// calling thread; each remote step takes the session's operation lock for itself, so a long
// transfer, a listing and the terminal of one connection interleave chunk by chunk. Any thread but the GUI
// thread may call it; copies are interchangeable.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmoraCore/SFTP/KnownRemoteFolders.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"

namespace velmora {

class SFTPChannel;
class SSHSession;

class SFTPClient final : public SFTPTransferring {
public:
    /// Bytes per chunk, for reading the local file and for each remote read.
    static constexpr std::size_t chunkBytes = 65'536;

    explicit SFTPClient(std::shared_ptr<SSHSession> session);
    /// A client on `channel`, one of the session's SFTP channels, sharing `known` (fresh when null).
    SFTPClient(std::shared_ptr<SSHSession> session, std::shared_ptr<SFTPChannel> channel,
               std::shared_ptr<KnownRemoteFolders> known = nullptr);

    [[nodiscard]] const std::shared_ptr<SSHSession>& session() const { return session_; }
    /// The host name the session was made for.
    [[nodiscard]] const std::string& host() const;

    /// The server's real path of ".", normalised.
    [[nodiscard]] RemotePath homeDirectory();
    [[nodiscard]] RemoteListing list(const RemotePath& folder, bool includeHidden) override;
    [[nodiscard]] FileAttributes attributes(const RemotePath& path) override;
    /// Recursive: asks about `path` itself and the folders below the deepest one known to exist;
    /// a remembered folder found gone is forgotten and made again.
    void makeDirectory(const RemotePath& path, bool recursive) override;
    void makeDirectoryUnlessKnown(const RemotePath& path) override;
    void forgetKnownFolders() override { known_->forgetAll(); }
    void removeFile(const RemotePath& path);
    /// Replaces an existing file at `target`.
    void rename(const RemotePath& source, const RemotePath& target);
    /// Fails when anything exists at `target`, checked by the server as it renames.
    void renameWithoutReplacing(const RemotePath& source, const RemotePath& target);
    void setPermissions(const RemotePath& path, std::uint16_t mode) override;
    /// Removes a file, a link (never what it points to) or a whole folder tree, depth first. The
    /// first failure ends it; what was removed before stays removed.
    void removeTree(const RemotePath& path);

    using SFTPTransferring::download;
    using SFTPTransferring::upload;
    void upload(const std::filesystem::path& localFile, const RemotePath& target,
                const PartialFileResume& resume, const ProgressCallback& progress,
                const PauseCheck& pauseCheck, std::stop_token stop) override;
    void download(const RemotePath& source, const std::filesystem::path& localTarget,
                  const PartialFileResume& resume, const ProgressCallback& progress,
                  const PauseCheck& pauseCheck, std::stop_token stop) override;

    [[nodiscard]] bool movesSmallFilesTogether() const override { return true; }
    void putFiles(std::span<SFTPSmallUpload> batch, std::stop_token stop) override;
    void getFiles(std::span<SFTPSmallDownload> batch, std::stop_token stop,
                  const SFTPDownloadArrival& arrived) override;

    /// A client on the session's channel for transfers.
    [[nodiscard]] std::unique_ptr<SFTPTransferring> makeWorker() override;

    /// Its channel's count, with those of the channels its batches run on meanwhile.
    [[nodiscard]] std::uint64_t serverHeard() const override;

    [[nodiscard]] const std::shared_ptr<SFTPChannel>& channel() const { return channel_; }

private:
    /// Makes every folder of `path` below `start` (the root when none), asking about each.
    void makeBelow(const std::optional<RemotePath>& start, const RemotePath& path);

    std::shared_ptr<SSHSession> session_;
    // The session's browsing channel, shared with every other client of the session, or its
    // channel for transfers.
    std::shared_ptr<SFTPChannel> channel_;
    std::shared_ptr<KnownRemoteFolders> known_;
    // The channels this client's batches run on now (another than channel_ when the transfers
    // channel is busy), shared by its copies.
    struct BatchChannels {
        std::mutex mutex;
        std::vector<const SFTPChannel*> running;  // each held by its batch's lease meanwhile
    };
    std::shared_ptr<BatchChannels> batchChannels_ = std::make_shared<BatchChannels>();
    // Lists a batch's channel among them while the batch runs.
    class RunningBatch;
};

}  // namespace velmora
