#pragma once

// A scripted stand-in for the SFTP client, for engine tests that need what a real server cannot
// show on demand: a failure on the third chunk, a slow link, a connection that drops mid-file.
// The "server" is a local folder (its "/" is `serverRoot`); uploads and downloads go through
// partial files and resume the way the real client does (only for the source a partial file was
// begun from, with the bytes before the resume point the source's), in chunks of `chunkBytes`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora::test {

class FakeSFTPClient final : public SFTPTransferring {
public:
    using SFTPTransferring::download;
    using SFTPTransferring::upload;

    struct Chunk {
        TransferDirection direction;
        RemotePath remote;
        /// Position in the file where this chunk goes.
        std::uint64_t offset;
        /// 0 for the first chunk of this call.
        int index;
    };

    explicit FakeSFTPClient(std::filesystem::path serverRoot, std::size_t chunkBytes = 4);

    /// Runs before each chunk is written (after the stop and pause checks), on the transfer's
    /// thread. May throw, or wait to make a slow link.
    void setBeforeChunk(std::function<void(const Chunk&)> hook);
    /// Runs first in every operation, with its name ("attributes", "list", "makeDirectory",
    /// "setPermissions", "upload", "download") and path. May throw.
    void setBeforeOperation(std::function<void(std::string_view, const RemotePath&)> hook);

    /// "attributes /a", "makeDirectory /a", "upload /a from 8", "download /a from 0", ...
    [[nodiscard]] std::vector<std::string> calls() const;
    /// Moves what serverHeard answers, as a server heard between whole chunks does.
    void hearServer() { heard_.fetch_add(1); }
    [[nodiscard]] std::uint64_t serverHeard() const override { return heard_.load(); }
    /// The most uploads and downloads that ran at the same time.
    [[nodiscard]] int peakConcurrentTransfers() const { return peak_.load(); }
    /// Where a remote path lives on this machine.
    [[nodiscard]] std::filesystem::path onDisk(const RemotePath& path) const;

    FileAttributes attributes(const RemotePath& path) override;
    /// The folder on disk, plus what `setSkipped` says the server listed under names no file can take.
    RemoteListing list(const RemotePath& folder, bool includeHidden) override;
    void setSkipped(const RemotePath& folder, SkippedRemoteEntries skipped);
    /// Like the real client, always asks; makeDirectoryUnlessKnown skips a folder made before
    /// until it is forgotten.
    void makeDirectory(const RemotePath& path, bool recursive) override;
    void makeDirectoryUnlessKnown(const RemotePath& path) override;
    void forgetKnownFolders() override;
    void setPermissions(const RemotePath& path, std::uint16_t mode) override;
    void upload(const std::filesystem::path& localFile, const RemotePath& target,
                const PartialFileResume& resume, const ProgressCallback& progress,
                const PauseCheck& pauseCheck, std::stop_token stop) override;
    void download(const RemotePath& source, const std::filesystem::path& localTarget,
                  const PartialFileResume& resume, const ProgressCallback& progress,
                  const PauseCheck& pauseCheck, std::stop_token stop) override;

private:
    void record(std::string call);
    void before(std::string_view operation, const RemotePath& path);
    void beforeChunk(const Chunk& chunk);

    const std::filesystem::path root_;
    const std::size_t chunkBytes_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> madeFolders_;
    std::map<std::string, SkippedRemoteEntries> skipped_;
    std::function<void(const Chunk&)> beforeChunk_;
    std::function<void(std::string_view, const RemotePath&)> beforeOperation_;
    std::atomic<int> running_{0};
    std::atomic<int> peak_{0};
    std::atomic<std::uint64_t> heard_{0};
};

}  // namespace velmora::test
