#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"

#include "VelmoraCore/Support/AtomicFileWriter.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

[[noreturn]] void throwSystemError(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

}  // namespace

FileDescriptorHandle::FileDescriptorHandle(FileDescriptorHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptorHandle& FileDescriptorHandle::operator=(FileDescriptorHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptorHandle::close() noexcept {
    if (fd_ >= 0)
        (void)::close(std::exchange(fd_, -1));
}

namespace LocalFileReplacement {

void commit(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Error::targetIsDirectory(target.string());
    // One rename: a reader sees the old file or the whole new one, and a link at the target is
    // replaced rather than followed.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        if (code == EISDIR)  // a folder appeared after the check
            throw Error::targetIsDirectory(target.string());
        throw std::filesystem::filesystem_error("rename", temporary, target,
                                                std::error_code(code, std::generic_category()));
    }
}

void syncFolderOf(const std::filesystem::path& file) {
    AtomicFileWriter::syncFolder(file.has_parent_path() ? file.parent_path() : ".");
}

}  // namespace LocalFileReplacement

namespace LocalFiles {

std::uint64_t fileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t partialFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

mode_t modeOfFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0644;
    return info.st_mode & 07777;
}

mode_t currentUmask() {
    // umask(2) can only be read by setting it, which would race with other threads creating
    // files; the kernel reports it in /proc (Linux 4.7 and later).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:"))
            continue;
        const auto begin = line.find_first_not_of(" \t", 6);
        if (begin == std::string::npos)
            break;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(line.data() + begin, line.data() + line.size(), value, 8);
        (void)end;
        if (error == std::errc())
            return static_cast<mode_t>(value & 0777);
        break;
    }
    return 022;
}

FileDescriptorHandle createPartialFile(const std::filesystem::path& path) {
    // Whatever is there (an old partial file, or a link someone put in its place) goes first;
    // O_EXCL|O_NOFOLLOW then guarantees the descriptor is a file this call made.
    (void)::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwSystemError("open", path, errno);
    FileDescriptorHandle handle(fd);
    // The creation mask may have taken bits away; 0600 is what a partial file must have.
    (void)::fchmod(fd, 0600);
    return handle;
}

FileDescriptorHandle openPartialFile(const std::filesystem::path& path, std::uint64_t start) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throwSystemError("open", path, errno);
    FileDescriptorHandle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throwSystemError("fstat", path, errno);
    if (!S_ISREG(info.st_mode))
        throwSystemError("open", path, EINVAL);
    // O_NONBLOCK only kept the open from hanging on a planted FIFO; a regular file ignores it,
    // but clear it anyway so writes behave plainly.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::ftruncate(fd, static_cast<off_t>(start)) != 0)
        throwSystemError("ftruncate", path, errno);
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
        throwSystemError("lseek", path, errno);
    return handle;
}

std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::uint64_t count,
                                 const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwSystemError("pread", path, errno);
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::vector<std::uint8_t> readPartialFile(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t count) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throwSystemError("open", path, errno);
    const FileDescriptorHandle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throwSystemError("fstat", path, errno);
    if (!S_ISREG(info.st_mode))
        throwSystemError("open", path, EINVAL);
    return readAt(fd, offset, count, path);
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("write", path, errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace LocalFiles

}  // namespace velmora
