/*
 * Serves SFTP operations from a local folder, so tests can log, delay or fail them at chosen
 * points. Calls that touch the disk run the test's hook first; transfers log themselves later,
 * once their start offset is settled. A transfer compares its partial file with the source, copies
 * chunk by chunk into the partial file and renames it over the target at the end, so a throw
 * midway leaves the partial file for a later resume. The call log, hooks, known folders and
 * skipped entries share one mutex, which is released before a hook runs.
 */
#include "Support/FakeSFTPClient.hpp"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// Counts a transfer as running for the lifetime of the guard and remembers the peak.
class RunningGuard {
public:
    RunningGuard(std::atomic<int>& running, std::atomic<int>& peak) : running_(running) {
        const int now = ++running_;
        int seen = peak.load();
        // A failed exchange reloads `seen`. With now 3 and seen 2, another thread may store 4
        // first: the exchange fails, seen becomes 4 and the loop ends without lowering the peak.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    // Runs on a throw too, so a cancelled or failed transfer stops counting.
    ~RunningGuard() { --running_; }
    // A copy would count down twice for one count up.
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    std::atomic<int>& running_;
};

// `count` bytes of `path` from `offset` on, fewer where it ends first.
std::string bytesOf(const fs::path& path, std::uint64_t offset, std::uint64_t count) {
    // A file that cannot be opened gives an empty string, since the seek and read fail and gcount
    // is 0.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // Drops the unread tail: 4 bytes asked from offset 8 of a 10-byte file leave 2.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The start the real client reaches for `partial`: 0 unless it was begun from this very source and
// its last bytes are the source's; a refusal is told.
std::uint64_t checkedStart(std::uint64_t start, const PartialFileResume& resume, const SourceIdentity& now,
                           bool localSource, const fs::path& partial, const fs::path& source) {
    if (start == 0)
        return 0;
    // An empty optional means no objection so far; the bytes are read and compared only then.
    std::optional<std::string> refusal =
        PartialFileResume::identityRefusal(resume.begunFrom, now, localSource);
    // Only the bytes from `from` up to `start` are compared, so `from` must not lie past `start`.
    const std::uint64_t from = PartialFileResume::sampleStart(start);
    if (!refusal && bytesOf(partial, from, start - from) != bytesOf(source, from, start - from))
        refusal = PartialFileResume::sampleRefusal(localSource);
    if (!refusal)
        return start;
    if (resume.startedOver)
        resume.startedOver(*refusal);
    return 0;
}

// Builds the identity the way `attributes` reads a file: links are followed and 07777 strips the
// file type, so mode 0100644 becomes 0644. If stat fails, the identity comes from default
// attributes.
SourceIdentity remoteIdentity(const fs::path& disk) {
    struct stat info {};
    FileAttributes attributes;
    if (::stat(disk.c_str(), &info) == 0) {
        attributes.size = static_cast<std::uint64_t>(info.st_size);
        attributes.permissions = static_cast<std::uint16_t>(info.st_mode & 07777);
        attributes.modifiedAt = std::chrono::system_clock::from_time_t(info.st_mtime);
        attributes.uid = info.st_uid;
        attributes.gid = info.st_gid;
    }
    return SourceIdentity::ofRemote(attributes);
}

}  // namespace

// `chunkBytes` has to be at least 1: with 0 the first read returns nothing and the copy loop ends
// before any byte is moved.
FakeSFTPClient::FakeSFTPClient(fs::path serverRoot, std::size_t chunkBytes)
    : root_(std::move(serverRoot)), chunkBytes_(chunkBytes) {}

// May be called during a transfer; the next chunk picks up the new hook.
void FakeSFTPClient::setBeforeChunk(std::function<void(const Chunk&)> hook) {
    const std::lock_guard lock(mutex_);
    beforeChunk_ = std::move(hook);
}

void FakeSFTPClient::setBeforeOperation(std::function<void(std::string_view, const RemotePath&)> hook) {
    const std::lock_guard lock(mutex_);
    beforeOperation_ = std::move(hook);
}

std::vector<std::string> FakeSFTPClient::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

// The leading slash has to go, because joining an absolute path would replace `root_` instead of
// extending it: "/a/b" becomes `root_`/a/b.
fs::path FakeSFTPClient::onDisk(const RemotePath& path) const {
    return path.isRoot() ? root_ : root_ / path.raw().substr(1);
}

void FakeSFTPClient::record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// The hook is copied under the lock and called without it. A hook that calls `calls()` or sets
// another hook would otherwise deadlock on the mutex, which is not recursive.
void FakeSFTPClient::before(std::string_view operation, const RemotePath& path) {
    std::function<void(std::string_view, const RemotePath&)> hook;
    {
        const std::lock_guard lock(mutex_);
        hook = beforeOperation_;
    }
    if (hook)
        hook(operation, path);
}

// Copied and called unlocked like `before`, so a hook that waits in one transfer does not block
// the others at the mutex.
void FakeSFTPClient::beforeChunk(const Chunk& chunk) {
    std::function<void(const Chunk&)> hook;
    {
        const std::lock_guard lock(mutex_);
        hook = beforeChunk_;
    }
    if (hook)
        hook(chunk);
}

FileAttributes FakeSFTPClient::attributes(const RemotePath& path) {
    record("attributes " + path.raw());
    before("attributes", path);
    struct stat info {};
    // stat follows links, so a link is described by its target and a dangling one is not found.
    // Other stat failures are told as not found too.
    if (::stat(onDisk(path).c_str(), &info) != 0)
        throw FileTransferError::notFound(path.raw());
    FileAttributes attributes;
    attributes.size = static_cast<std::uint64_t>(info.st_size);
    attributes.permissions = static_cast<std::uint16_t>(info.st_mode & 07777);
    attributes.modifiedAt = std::chrono::system_clock::from_time_t(info.st_mtime);
    attributes.uid = info.st_uid;
    attributes.gid = info.st_gid;
    attributes.isDirectory = S_ISDIR(info.st_mode);
    attributes.isSpecial = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
    return attributes;
}

void FakeSFTPClient::setSkipped(const RemotePath& folder, SkippedRemoteEntries skipped) {
    const std::lock_guard lock(mutex_);
    skipped_[folder.raw()] = std::move(skipped);
}

RemoteListing FakeSFTPClient::list(const RemotePath& folder, bool includeHidden) {
    record("list " + folder.raw());
    before("list", folder);
    std::error_code error;
    // The error code covers a missing folder and a path that is no directory alike; both become
    // not found.
    fs::directory_iterator walk(onDisk(folder), error);
    if (error)
        throw FileTransferError::notFound(folder.raw());
    std::vector<RemoteEntry> entries;
    for (const auto& element : walk) {
        const std::string name = element.path().filename().string();
        if (!includeHidden && name.starts_with('.'))
            continue;
        struct stat info {};
        // lstat describes a link itself, unlike `attributes`. An entry deleted since the walk saw
        // it is left out rather than failing the listing.
        if (::lstat(element.path().c_str(), &info) != 0)
            continue;
        // Only size and type are filled in; permissions, owner and time keep their defaults in a
        // listing.
        FileAttributes attributes;
        attributes.size = static_cast<std::uint64_t>(info.st_size);
        attributes.isDirectory = S_ISDIR(info.st_mode);
        attributes.isSymlink = S_ISLNK(info.st_mode);
        attributes.isSpecial = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode);
        entries.push_back(RemoteEntry{name, folder.child(name), attributes});
    }
    RemoteListing listed{RemoteEntry::sorted(std::move(entries)), {}};
    const std::lock_guard lock(mutex_);
    if (const auto found = skipped_.find(folder.raw()); found != skipped_.end())
        listed.skipped = found->second;
    return listed;
}

// A known folder returns with no log entry, no hook and no look at the disk, so one deleted behind
// the client's back still counts as made. The lock ends before `makeDirectory`, which takes it
// again.
void FakeSFTPClient::makeDirectoryUnlessKnown(const RemotePath& path) {
    {
        const std::lock_guard lock(mutex_);
        if (madeFolders_.contains(path.raw()))
            return;
    }
    makeDirectory(path, true);
}

void FakeSFTPClient::makeDirectory(const RemotePath& path, bool recursive) {
    record("makeDirectory " + path.raw());
    before("makeDirectory", path);
    const fs::path disk = onDisk(path);
    std::error_code error;
    if (recursive)
        fs::create_directories(disk, error);
    else
        fs::create_directory(disk, error);
    // What is on disk decides, not the error code, so a folder that already exists counts as
    // success even without `recursive`.
    if (fs::is_directory(disk)) {
        const std::lock_guard lock(mutex_);
        // Only the path asked for is remembered: making "/a/b" recursively does not make "/a"
        // known.
        madeFolders_.insert(path.raw());
        return;
    }
    if (fs::exists(disk))
        throw FileTransferError::alreadyExists(path.raw());
    // Names the parent as the missing part: "/a/b" without `recursive` and without "/a" reports
    // "/a".
    throw FileTransferError::notFound(path.parent().raw());
}

void FakeSFTPClient::forgetKnownFolders() {
    const std::lock_guard lock(mutex_);
    madeFolders_.clear();
}

void FakeSFTPClient::setPermissions(const RemotePath& path, std::uint16_t mode) {
    record("setPermissions " + path.raw());
    before("setPermissions", path);
    std::error_code error;
    fs::permissions(onDisk(path), static_cast<fs::perms>(mode), error);
    if (error)
        throw FileTransferError::notFound(path.raw());
}

void FakeSFTPClient::upload(const fs::path& localFile, const RemotePath& target,
                            const PartialFileResume& resume, const ProgressCallback& progress,
                            const PauseCheck& pauseCheck, std::stop_token stop) {
    before("upload", target);
    // Starts after the operation hook, so a transfer waiting in that hook is not counted as
    // running.
    const RunningGuard running(running_, peak_);
    // With an error code a missing local file does not throw here; its size counts as 0 for the
    // start, and the failed open below reports it.
    std::error_code sizeError;
    const std::uint64_t localSize = fs::file_size(localFile, sizeError);
    const RemotePath partPath = TransferStaging::remotePartPath(target);
    const fs::path part = onDisk(partPath);
    std::optional<std::uint64_t> partSize;
    if (resume.offset != 0 && fs::is_regular_file(part))
        partSize = fs::file_size(part);
    const SourceIdentity identity = SourceIdentity::ofLocalFile(localFile).value_or(SourceIdentity{});
    const std::uint64_t start =
        checkedStart(TransferResume::effectiveStart(resume.offset, partSize, sizeError ? 0 : localSize),
                     resume, identity, true, part, localFile);
    // Logged only now because the entry carries the start actually used, which may be 0 although a
    // resume was asked for.
    record("upload " + target.raw() + " from " + std::to_string(start));
    // Upload does not create the target's folder; the caller must have made it. The call is
    // already in the log when this throws.
    if (!fs::is_directory(part.parent_path()))
        throw FileTransferError::notFound(partPath.raw());

    // A resume opens for reading and writing because writing alone would truncate the bytes being
    // resumed.
    std::fstream out(part, start == 0 ? std::ios::out | std::ios::binary | std::ios::trunc
                                      : std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(start));
    std::ifstream in(localFile, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("open", localFile,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    in.seekg(static_cast<std::streamoff>(start));
    // Told only for a fresh start, since a resumed partial file keeps the identity it was begun
    // with; `startsAt` follows in both cases.
    if (start == 0 && resume.begun)
        resume.begun(identity);
    if (resume.startsAt)
        resume.startsAt(start);
    std::vector<char> buffer(chunkBytes_);
    std::uint64_t done = start;
    // With chunks of 4, a start of 8 and an 18-byte file, the offsets are 8, 12 and 16 with
    // indexes 0, 1 and 2; the last chunk has 2 bytes and the next read gives 0.
    for (int index = 0;; ++index) {
        if (stop.stop_requested())
            throw FileTransferError::cancelled();
        if (pauseCheck)
            pauseCheck();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0)
            break;
        // `done` still excludes this chunk, so a hook that throws at index 2 of a fresh upload in
        // chunks of 4 leaves 8 bytes in the partial file.
        beforeChunk(Chunk{TransferDirection::upload, target, done, index});
        out.write(buffer.data(), static_cast<std::streamsize>(count));
        // Flushed before progress is told, so the partial file holds every byte reported.
        out.flush();
        done += count;
        if (progress)
            progress(done);
    }
    // Throws before the rename, so an existing target stays as it was. A source that grew passes.
    if (done < localSize)
        throw FileTransferError::io("源文件在上传期间变小");
    out.close();
    fs::rename(part, onDisk(target));
    // Repeats the final count, which gives even an empty file one progress call.
    if (progress)
        progress(done);
}

void FakeSFTPClient::download(const RemotePath& source, const fs::path& localTarget,
                              const PartialFileResume& resume, const ProgressCallback& progress,
                              const PauseCheck& pauseCheck, std::stop_token stop) {
    before("download", source);
    const RunningGuard running(running_, peak_);
    const fs::path disk = onDisk(source);
    if (!fs::exists(disk))
        throw FileTransferError::notFound(source.raw());
    if (fs::is_directory(disk))
        throw FileTransferError::invalidPath("目标是目录：" + source.raw());
    // Unlike upload, download makes the missing parent folders of its target.
    fs::create_directories(localTarget.parent_path());
    const fs::path part = TransferStaging::localPartURL(localTarget);
    std::error_code error;
    const std::uint64_t partSize = fs::is_regular_file(part) ? fs::file_size(part) : 0;
    // Measured once before copying; the check after the loop holds the copied bytes against it.
    const std::uint64_t total = fs::file_size(disk);
    const SourceIdentity identity = remoteIdentity(disk);
    const std::uint64_t start = checkedStart(TransferResume::effectiveStart(resume.offset, partSize, total),
                                             resume, identity, false, part, disk);
    record("download " + source.raw() + " from " + std::to_string(start));
    if (start == 0) {
        // Ignoring the error lets a missing partial file pass. The empty file made next is needed
        // because both `resize_file` and opening for reading and writing require an existing file.
        fs::remove(part, error);
        std::ofstream(part, std::ios::binary).close();
        if (resume.begun)
            resume.begun(identity);
    }
    if (resume.startsAt)
        resume.startsAt(start);
    // Cuts off what lies past the resume point: a 10-byte partial file resumed at 8 loses its last
    // 2 bytes.
    fs::resize_file(part, start);
    std::fstream out(part, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(start));
    std::ifstream in(disk, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start));
    std::vector<char> buffer(chunkBytes_);
    std::uint64_t done = start;
    for (int index = 0;; ++index) {
        if (stop.stop_requested())
            throw FileTransferError::cancelled();
        if (pauseCheck)
            pauseCheck();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0)
            break;
        beforeChunk(Chunk{TransferDirection::download, source, done, index});
        out.write(buffer.data(), static_cast<std::streamsize>(count));
        out.flush();
        done += count;
        if (progress)
            progress(done);
    }
    out.close();
    if (done < total)
        throw FileTransferError::io("远端文件在下载期间变小");
    // Checked only after the copy, so the finished partial file stays on disk when this throws.
    if (fs::is_directory(localTarget))
        throw FileTransferError::invalidPath("本地已存在同名目录：" + localTarget.string());
    fs::rename(part, localTarget);
    if (progress)
        progress(done);
}

}  // namespace velmora::test
