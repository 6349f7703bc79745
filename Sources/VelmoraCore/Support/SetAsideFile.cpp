/*
 * Puts a file aside under a labelled, time-stamped name, either by renaming it or by copying it
 * and leaving the original in place. Both ways try numbered names until one is free and never
 * replace an existing file. The rename has a wrapper that turns a missing file into nullopt and
 * other failures into an exception, which can describe the file as left alone. The copy first
 * looks for an earlier copy with the same bytes and returns that instead of making another.
 */
#include "VelmoraCore/Support/SetAsideFile.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/FileDescriptor.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

// Two set-asides within one second must not replace one another.
constexpr int maxAttempts = 100;

// Attempt 0 is the plain name, attempt 1 ends in "-2", and the last, attempt 99, in "-100".
std::string attemptName(const std::string& copyName, int attempt) {
    return attempt == 0 ? copyName : copyName + "-" + std::to_string(attempt + 1);
}

constexpr std::size_t blockBytes = 64 * 1024;

/// Reads up to `size` bytes, short only at the end of the file; -1 on failure.
ssize_t readBlock(int fd, char* into, std::size_t size) {
    std::size_t filled = 0;
    // One read may return less than asked before the end of the file. Filling the block lets
    // `sameBytes` compare two files block by block without taking a short read for a difference.
    while (filled < size) {
        const ssize_t n = ::read(fd, into + filled, size - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop forever.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/// Copies `from` from its start to its end into `to`, then waits for the disk.
bool copyWhole(int from, int to) {
    // The search for an earlier copy may have read through this same descriptor and left its
    // offset anywhere.
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    std::string block(blockBytes, '\0');
    for (;;) {
        const ssize_t n = readBlock(from, block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeWhole(to, std::string_view(block.data(), static_cast<std::size_t>(n))))
            return false;
    }
    // The copy counts as made only once the disk has it.
    return ::fsync(to) == 0;
}

/// Whether `a` and `b` hold the same bytes from their starts.
bool sameBytes(int a, int b) {
    // The source is compared with one candidate after another through the same descriptor, so each
    // comparison has to rewind it.
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0)
        return false;
    std::string left(blockBytes, '\0');
    std::string right(blockBytes, '\0');
    for (;;) {
        const ssize_t n = readBlock(a, left.data(), left.size());
        const ssize_t m = readBlock(b, right.data(), right.size());
        // This also covers a failed read of `b` alone: m is then -1 while n is 0 or more. Files of
        // different length differ here at the latest.
        if (n < 0 || n != m)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0)
            return false;
    }
}

/// An earlier copy of `file` under `label` with exactly the bytes of `source`.
std::optional<std::filesystem::path> earlierCopy(const std::filesystem::path& file, std::string_view label,
                                                 int source, const struct stat& status) {
    // The prefix stops before the time stamp, so copies from any time match, numbered ones
    // included.
    const std::string prefix = file.filename().string() + "." + std::string(label) + "-";
    std::error_code error;
    // A listing error ends the search as if nothing had been found; the caller then makes a new
    // copy.
    for (std::filesystem::directory_iterator entry(file.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(prefix))
            continue;
        // A matching name may belong to anything: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps
        // a FIFO from holding up the open before the type is checked.
        const FileDescriptor copy(
            ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat copyStatus {};
        // Comparing sizes first spares reading files that cannot be equal.
        if (copy.get() < 0 || ::fstat(copy.get(), &copyStatus) != 0 || !S_ISREG(copyStatus.st_mode) ||
            copyStatus.st_size != status.st_size)
            continue;
        if (sameBytes(source, copy.get()))
            return entry->path();
    }
    return std::nullopt;
}

}  // namespace

std::string setAsideName(const std::filesystem::path& file, std::string_view label,
                         std::chrono::system_clock::time_point at) {
    // The stamp is local time to the second, 15 characters long. Names can therefore repeat, also
    // when the clock is set back, and callers have to deal with a taken name.
    const std::time_t clock = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&clock, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return file.string() + "." + std::string(label) + "-" + stamp;
}

std::optional<std::filesystem::path> moveFileAside(const std::filesystem::path& file,
                                                   const std::string& copyName, std::error_code& error) {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const std::string target = attemptName(copyName, attempt);
        // RENAME_NOREPLACE makes the check for a free name and the rename one step, so a file
        // created in between is not overwritten.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            // The stores hold hosts, users and paths and are written 0600; a copy of one is no
            // less private, whatever mode the damaged file had. Not following a link leaves alone
            // a file outside the folder; a copy whose mode cannot change is still the user's data.
            ::fchmodat(AT_FDCWD, target.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
            error.clear();
            return std::filesystem::path(target);
        }
        // Only a taken name is worth another attempt; any other error would meet the next name
        // too.
        if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
    }
    // All 100 names were taken.
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::string cannotSetAsideText(const std::string& why) {
    return "无法移到一旁：" + why;
}

SetAsideFileError::SetAsideFileError(std::error_code code, std::filesystem::path file, std::string reason)
    : code_(code),
      text_(cannotSetAsideText(SystemErrorText::describe(code))),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

LeftAloneFile SetAsideFileError::leftAlone() const {
    // Joins why the file was unreadable with why it could not be moved, or gives the latter alone
    // when no reason came along.
    return LeftAloneFile{file_, reason_.empty() ? text_ : reason_ + "；" + text_};
}

std::optional<SetAsideFile> setFileAside(const std::filesystem::path& file, const std::string& copyName,
                                         std::string reason) {
    std::error_code error;
    std::optional<std::filesystem::path> copy = moveFileAside(file, copyName, error);
    if (copy)
        return SetAsideFile{file, std::move(*copy), std::move(reason)};
    // With no file there, nothing needs setting aside, so this is not an error.
    if (error == std::errc::no_such_file_or_directory)
        return std::nullopt;
    // The exception carries the file and the reason so that a catcher can build a LeftAloneFile
    // from it.
    throw SetAsideFileError(error, file, std::move(reason));
}

std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file, std::string_view label,
                                                   std::chrono::system_clock::time_point at,
                                                   std::error_code& error) {
    const FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    // When the open fails, fstat is not reached, so errno below belongs to the call that failed.
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // Keeping the same unchanged file again gives back the first copy, so repeated calls do not
    // pile up duplicates.
    if (std::optional<std::filesystem::path> earlier = earlierCopy(file, label, source.get(), status)) {
        error.clear();
        return earlier;
    }
    const std::string copyName = setAsideName(file, label, at);
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const std::string target = attemptName(copyName, attempt);
        // O_EXCL creates the file or fails with EEXIST, so an existing copy is never written over.
        // Mode 0600 applies from creation, leaving no moment when others could open it.
        const FileDescriptor copy(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (copy.get() < 0) {
            if (errno == EEXIST)
                continue;
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        // errno is stored before unlink, which may set it anew.
        if (!copyWhole(source.get(), copy.get())) {
            // A part of the file is no copy of it.
            error = std::error_code(errno, std::generic_category());
            ::unlink(target.c_str());
            return std::nullopt;
        }
        error.clear();
        return std::filesystem::path(target);
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

}  // namespace velmora
