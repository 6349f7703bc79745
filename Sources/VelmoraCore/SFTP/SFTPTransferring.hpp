#pragma once

// What the transfer engine needs of an SFTP client, and nothing more, so that a test can put a
// scripted fake in its place. The six operations are blocking calls that throw on failure
// (FileTransferError for SFTP statuses, SSHError for a broken connection, RemotePathError, or a
// filesystem error from the local side); implementations must allow calls from several threads
// at once.
//
// Upload and download move one file through a partial file beside the target (see
// TransferStaging) in chunks. Before each chunk they check `stop` (a requested stop fails with
// FileTransferError::cancelled) and then call `pauseCheck`, which blocks while the transfer is
// paused. After every chunk, and once more after the partial file has replaced the target, they
// call `progress` with the number of bytes of the target that are in the partial file, counting
// a resumed part. Both callbacks may be empty and are called on the calling thread. A partial file
// is continued only as PartialFileResume allows: for the source it was begun from, with the bytes
// before the resume point the source's own.
//
// Implementations declare `using SFTPTransferring::upload; using SFTPTransferring::download;` so
// that the shorter forms below stay visible through the derived type.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "VelmoraCore/SFTP/PartialFileResume.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemoteListing.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatch.hpp"

namespace velmora {

class SFTPTransferring {
public:
    /// Bytes of the target now in the partial file. Must be quick and thread-safe.
    using ProgressCallback = std::function<void(std::uint64_t)>;
    /// Returns when the transfer may go on; blocks while it is paused.
    using PauseCheck = std::function<void()>;

    virtual ~SFTPTransferring() = default;

    /// Follows links: a link reports its target.
    [[nodiscard]] virtual FileAttributes attributes(const RemotePath& path) = 0;
    /// The folder's entries in listing order, names beginning with "." only with `includeHidden`,
    /// and the entries left out because their names cannot name a file: one call, so that no
    /// client can answer the entries and lose what was left out.
    [[nodiscard]] virtual RemoteListing list(const RemotePath& folder, bool includeHidden) = 0;
    /// An existing folder counts as success; `recursive` also makes the missing parents. The
    /// server is always asked about `path` itself, so a folder reported made is there.
    virtual void makeDirectory(const RemotePath& path, bool recursive) = 0;
    /// The folder a file is about to be written into: like a recursive makeDirectory, but a folder
    /// the client remembers making or listing costs no request. A caller whose write then finds
    /// it missing calls forgetKnownFolders and this again.
    virtual void makeDirectoryUnlessKnown(const RemotePath& path) { makeDirectory(path, true); }
    /// A folder believed to exist was not there: what the client remembers of folders is stale.
    virtual void forgetKnownFolders() {}
    virtual void setPermissions(const RemotePath& path, std::uint16_t mode) = 0;
    /// `resume.offset` is the furthest start wanted (the local size to continue whatever the
    /// remote partial file holds, 0 to start afresh); the client starts at what is really there.
    virtual void upload(const std::filesystem::path& localFile, const RemotePath& target,
                        const PartialFileResume& resume, const ProgressCallback& progress,
                        const PauseCheck& pauseCheck, std::stop_token stop) = 0;
    /// `resume.offset` is the proposed start (TransferResume::offset of the local partial file).
    virtual void download(const RemotePath& source, const std::filesystem::path& localTarget,
                          const PartialFileResume& resume, const ProgressCallback& progress,
                          const PauseCheck& pauseCheck, std::stop_token stop) = 0;

    /// A client for a running transfer, on a channel of the connection's own for transfers where
    /// it has one; nullptr when this client is the one to use. It stays valid while this client
    /// lives.
    [[nodiscard]] virtual std::unique_ptr<SFTPTransferring> makeWorker() { return nullptr; }

    /// Moves each time the server is heard on a channel this client's calls run on now (see
    /// SFTPChannel::heardCount); stands still while the server sends them nothing. Quick and
    /// thread-safe. A client that cannot tell says nothing: bytes done are then the only sign.
    [[nodiscard]] virtual std::uint64_t serverHeard() const { return 0; }

    /// Whether putFiles and getFiles move small files together; without, the engine moves every
    /// file on its own.
    [[nodiscard]] virtual bool movesSmallFilesTogether() const { return false; }
    /// Small files with their requests in flight together (see SFTPFileBatch); the outcome of
    /// each is in its entry, an entry left neither done nor failed was not tried. A stop throws
    /// cancelled, a lost connection throws. `arrived` (may be empty) hears of downloads whose bytes
    /// are in while the batch runs (see SFTPDownloadArrival).
    virtual void putFiles(std::span<SFTPSmallUpload> batch, std::stop_token stop);
    virtual void getFiles(std::span<SFTPSmallDownload> batch, std::stop_token stop,
                          const SFTPDownloadArrival& arrived);

    // Derived forms, the same for every implementation.

    /// False when the server says the path does not exist (a dangling link too); any other
    /// failure is thrown.
    [[nodiscard]] bool exists(const RemotePath& path);
    /// Without a pause check.
    void upload(const std::filesystem::path& localFile, const RemotePath& target,
                const PartialFileResume& resume, const ProgressCallback& progress, std::stop_token stop = {});
    void download(const RemotePath& source, const std::filesystem::path& localTarget,
                  const PartialFileResume& resume, const ProgressCallback& progress,
                  std::stop_token stop = {});
    /// From byte 0, without a pause check.
    void upload(const std::filesystem::path& localFile, const RemotePath& target,
                const ProgressCallback& progress, std::stop_token stop = {});
    void download(const RemotePath& source, const std::filesystem::path& localTarget,
                  const ProgressCallback& progress, std::stop_token stop = {});

protected:
    SFTPTransferring() = default;
    SFTPTransferring(const SFTPTransferring&) = default;
    SFTPTransferring& operator=(const SFTPTransferring&) = default;
};

}  // namespace velmora
