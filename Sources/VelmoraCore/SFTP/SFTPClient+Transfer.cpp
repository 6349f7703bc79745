// Resumable single-file transfers. Each writes into a partial file beside its target and puts it
// in the target's place only once every byte is there; a call that fails, is stopped or loses its
// connection leaves the partial file for a later call to continue from.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"
#include "VelmoraCore/SFTP/PartialFileResume.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

// SFTP open flags of a remote partial file: write + create, and truncate when starting afresh.
constexpr unsigned long kResumeOpenFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT;
constexpr unsigned long kFreshOpenFlags = kResumeOpenFlags | LIBSSH2_FXF_TRUNC;
// A partial file made by this open is empty, so a resumable upload needs no question about its
// size when there was none. Truncate as well: a server that ignores "exclusive" then starts
// afresh rather than writing over an older partial file's tail.
constexpr unsigned long kNewPartOpenFlags = kFreshOpenFlags | LIBSSH2_FXF_EXCL;

[[noreturn]] void throwSystemError(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

FileDescriptorHandle openSource(const std::filesystem::path& path, std::uint64_t start) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwSystemError("open", path, errno);
    FileDescriptorHandle handle(fd);
    if (start != 0 && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
        throwSystemError("lseek", path, errno);
    return handle;
}

std::size_t readSome(int fd, std::uint8_t* buffer, std::size_t capacity, const std::filesystem::path& path) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throwSystemError("read", path, errno);
    }
}

// A download's failure as the caller sees it: SFTP, connection and cancellation failures stay as
// they are, anything local becomes an io failure with the system's text.
[[noreturn]] void rethrowMappingLocalError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileTransferError&) {
        throw;
    } catch (const SSHError&) {
        throw;
    } catch (const LocalFileReplacement::Error& error) {
        throw FileTransferError::invalidPath("本地已存在同名目录：" + error.path());
    } catch (const std::filesystem::filesystem_error& error) {
        throw FileTransferError::io(SystemErrorText::describe(error.code()) + "：" + error.path1().string());
    } catch (const std::exception& error) {
        throw FileTransferError::io(error.what());
    }
}

// Starts the disk writing the downloaded bytes while the rest is still on its way, every few
// MiB, so the fsync at the end waits for the last stretch only instead of the whole file.
class EarlyWriteback {
public:
    explicit EarlyWriteback(std::uint64_t start) : flushed_(start) {}
    void wrote(int fd, std::uint64_t end) {
        if (end - flushed_ < kStretch)
            return;
        // Only a hint: a failure here leaves the work to the fsync.
        (void)::sync_file_range(fd, static_cast<off_t>(flushed_), static_cast<off_t>(end - flushed_),
                                SYNC_FILE_RANGE_WRITE);
        flushed_ = end;
    }

private:
    static constexpr std::uint64_t kStretch = 8 * 1024 * 1024;
    std::uint64_t flushed_;
};

void closeQuietly(SFTPChannel& channel, const Uuid& handle) {
    try {
        channel.closeHandle(handle);
    } catch (const std::exception&) {
        // The failure that got us here is the one to report.
    }
}

// Up to `count` bytes read on `handle`, fewer where the file ends first.
std::vector<std::uint8_t> readUpTo(SFTPChannel& channel, const Uuid& handle, std::uint64_t count) {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
        const auto wanted = std::min<std::uint64_t>(count - bytes.size(), SFTPClient::chunkBytes);
        const auto chunk = channel.readChunk(handle, static_cast<int>(wanted));
        if (!chunk)
            break;
        bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    }
    return bytes;
}

// A failure that says the sample could not be read here (gone, not ours to read), not that the
// connection failed: the partial file's bytes are then not known to be the source's.
bool unreadableSample(const FileTransferError& error) {
    return error.kind() == FileTransferError::Kind::notFound ||
           error.kind() == FileTransferError::Kind::permissionDenied ||
           error.kind() == FileTransferError::Kind::remote;
}

// Where an upload continues the partial file already on the server: 0 unless it holds the
// beginning of this very source. Asks the partial file's size and, to continue, reads the bytes
// just before the resume point.
std::uint64_t continuedUploadStart(SFTPChannel& channel, const RemotePath& partPath, int local,
                                   const std::filesystem::path& localFile, std::uint64_t localSize,
                                   const PartialFileResume& resume) {
    std::optional<std::uint64_t> partSize;
    try {
        partSize = channel.attributes(partPath, true).size;
    } catch (const std::exception&) {
        // Not knowing the partial file's size only means starting from byte 0.
    }
    const std::uint64_t start = TransferResume::effectiveStart(resume.offset, partSize, localSize);
    if (start == 0)
        return 0;
    struct stat info {};
    if (::fstat(local, &info) != 0)
        throwSystemError("fstat", localFile, errno);
    std::optional<std::string> refusal =
        PartialFileResume::identityRefusal(resume.begunFrom, SourceIdentity::ofLocal(info), true);
    if (!refusal) {
        const std::uint64_t from = PartialFileResume::sampleStart(start);
        try {
            const Uuid sample = channel.openRead(partPath, from);
            std::vector<std::uint8_t> kept;
            try {
                kept = readUpTo(channel, sample, start - from);
            } catch (...) {
                closeQuietly(channel, sample);
                throw;
            }
            channel.closeHandle(sample);
            if (kept != LocalFiles::readAt(local, from, start - from, localFile))
                refusal = PartialFileResume::sampleRefusal(true);
        } catch (const FileTransferError& error) {
            if (!unreadableSample(error))
                throw;
            refusal = PartialFileResume::sampleRefusal(true);
        }
    }
    if (!refusal)
        return start;
    if (resume.startedOver)
        resume.startedOver(*refusal);
    return 0;
}

// Whether the bytes of the local partial file before `start` are the source's, read on `handle`
// from the sample's start; a partial file that cannot be read counts as not.
bool partialAgrees(SFTPChannel& channel, const Uuid& handle, const std::filesystem::path& partPath,
                   std::uint64_t from, std::uint64_t start) {
    const std::vector<std::uint8_t> source = readUpTo(channel, handle, start - from);
    try {
        return LocalFiles::readPartialFile(partPath, from, start - from) == source;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

}  // namespace

void SFTPClient::upload(const std::filesystem::path& localFile, const RemotePath& target,
                        const PartialFileResume& resume, const ProgressCallback& progress,
                        const PauseCheck& pauseCheck, std::stop_token stop) {
    const std::uint64_t localSize = LocalFiles::fileSize(localFile);
    const RemotePath partPath = TransferStaging::remotePartPath(target);
    const mode_t mode = LocalFiles::modeOfFile(localFile);

    std::optional<Uuid> created;
    FileDescriptorHandle local;
    std::uint64_t start = 0;
    if (resume.offset != 0) {
        try {
            created = channel_->openFile(partPath, kNewPartOpenFlags, 0, static_cast<long>(mode));
        } catch (const FileTransferError& error) {
            // Only the server's "it is there" (or a refusal it does not explain) leads on to
            // resuming; anything else is the upload's failure.
            if (error.kind() != FileTransferError::Kind::alreadyExists &&
                error.kind() != FileTransferError::Kind::remote)
                throw;
        }
        if (!created) {
            local = openSource(localFile, 0);
            start = continuedUploadStart(*channel_, partPath, local.get(), localFile, localSize, resume);
        }
    }
    const Uuid remote = created
                            ? *created
                            : channel_->openFile(partPath, start == 0 ? kFreshOpenFlags : kResumeOpenFlags,
                                                 start, static_cast<long>(mode));

    std::uint64_t sent = start;
    try {
        if (!local.isOpen())
            local = openSource(localFile, start);
        else if (::lseek(local.get(), static_cast<off_t>(start), SEEK_SET) < 0)
            throwSystemError("lseek", localFile, errno);
        if (start == 0 && resume.begun) {
            // What the bytes about to be read belong to: the file this descriptor reads.
            struct stat info {};
            if (::fstat(local.get(), &info) != 0)
                throwSystemError("fstat", localFile, errno);
            resume.begun(SourceIdentity::ofLocal(info));
        }
        if (resume.startsAt)
            resume.startsAt(start);
        std::vector<std::uint8_t> chunk(chunkBytes);
        for (;;) {
            if (stop.stop_requested())
                throw FileTransferError::cancelled();
            if (pauseCheck)
                pauseCheck();
            const std::size_t count = readSome(local.get(), chunk.data(), chunk.size(), localFile);
            if (count == 0)
                break;
            const std::uint64_t acknowledged =
                channel_->writeChunk(remote, std::span<const std::uint8_t>(chunk.data(), count));
            sent += count;
            // What the server has taken, not what waits on the way to it.
            if (progress)
                progress(acknowledged);
        }
        if (sent < localSize)
            throw FileTransferError::io("源文件在上传期间变小：已传 " + std::to_string(sent) + "，计划 " +
                                        std::to_string(localSize) + " 字节。已保留暂存文件");
        channel_->closeHandle(remote);
        channel_->rename(partPath, target);
    } catch (...) {
        local.close();
        closeQuietly(*channel_, remote);
        throw;
    }
    if (progress)
        progress(sent);
    local.close();
}

void SFTPClient::download(const RemotePath& source, const std::filesystem::path& localTarget,
                          const PartialFileResume& resume, const ProgressCallback& progress,
                          const PauseCheck& pauseCheck, std::stop_token stop) {
    const FileAttributes attributes = channel_->attributes(source, true);
    if (attributes.isDirectory)
        throw FileTransferError::invalidPath("目标是目录：" + source.raw());
    if (localTarget.has_parent_path())
        std::filesystem::create_directories(localTarget.parent_path());

    const std::filesystem::path partPath = TransferStaging::localPartURL(localTarget);
    const SourceIdentity identity = SourceIdentity::ofRemote(attributes);
    const std::uint64_t total = attributes.size.value_or(0);
    std::uint64_t start =
        TransferResume::effectiveStart(resume.offset, LocalFiles::partialFileSize(partPath), total);

    // Continued only for the source it was begun from, and only when the bytes just before the
    // resume point are the source's: read from the sample's start on the handle that goes on.
    std::optional<Uuid> opened;
    if (start != 0) {
        std::optional<std::string> refusal =
            PartialFileResume::identityRefusal(resume.begunFrom, identity, false);
        if (!refusal) {
            const std::uint64_t from = PartialFileResume::sampleStart(start);
            opened = channel_->openRead(source, from);
            try {
                if (!partialAgrees(*channel_, *opened, partPath, from, start))
                    refusal = PartialFileResume::sampleRefusal(false);
            } catch (...) {
                closeQuietly(*channel_, *opened);
                throw;
            }
            if (refusal)
                closeQuietly(*channel_, *std::exchange(opened, std::nullopt));
        }
        if (refusal) {
            start = 0;
            if (resume.startedOver)
                resume.startedOver(*refusal);
        }
    }

    FileDescriptorHandle local;
    if (start == 0) {
        try {
            local = LocalFiles::createPartialFile(partPath);
        } catch (const std::exception&) {
            throw FileTransferError::io("无法创建临时文件：" + partPath.string());
        }
        if (resume.begun)
            resume.begun(identity);
    }
    const Uuid remote = opened ? *opened : channel_->openRead(source, start);

    if (resume.startsAt)
        resume.startsAt(start);
    std::uint64_t received = start;
    EarlyWriteback writeback(start);
    try {
        if (!local.isOpen())
            local = LocalFiles::openPartialFile(partPath, start);
        for (;;) {
            if (stop.stop_requested())
                throw FileTransferError::cancelled();
            if (pauseCheck)
                pauseCheck();
            const auto chunk = channel_->readChunk(remote, static_cast<int>(chunkBytes));
            if (!chunk)
                break;
            LocalFiles::writeAll(local.get(), chunk->data(), chunk->size(), partPath);
            received += chunk->size();
            writeback.wrote(local.get(), received);
            if (progress)
                progress(received);
        }
        // Once, at the end: the rename below must never publish a file whose bytes are not on disk.
        if (::fsync(local.get()) != 0)
            throwSystemError("fsync", partPath, errno);
        if (received < total)
            throw FileTransferError::io("远端文件在下载期间变小：已读 " + std::to_string(received) +
                                        "，计划 " + std::to_string(total) + " 字节。已保留暂存文件");
        channel_->closeHandle(remote);
        // The mode goes on through the descriptor before the rename, so the finished file never
        // appears with other permissions, and a name swapped meanwhile cannot be changed instead.
        const std::uint16_t remoteMode = attributes.permissions.value_or(0) & 0777;
        const mode_t finalMode = (remoteMode == 0 ? 0600 : remoteMode) & ~LocalFiles::currentUmask();
        (void)::fchmod(local.get(), finalMode);
        LocalFileReplacement::commit(partPath, localTarget);
        LocalFileReplacement::syncFolderOf(localTarget);
    } catch (...) {
        local.close();
        closeQuietly(*channel_, remote);
        rethrowMappingLocalError(std::current_exception());
    }
    if (progress)
        progress(received);
    local.close();
}

}  // namespace velmora
