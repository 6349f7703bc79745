#include "VelmoraCore/Support/SetAsideFile.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

// Two set-asides within one second must not replace one another.
constexpr int maxAttempts = 100;

std::string attemptName(const std::string& copyName, int attempt) {
    return attempt == 0 ? copyName : copyName + "-" + std::to_string(attempt + 1);
}

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::fsync(fd) == 0;
}

}  // namespace

std::string setAsideName(const std::filesystem::path& file, std::string_view label,
                         std::chrono::system_clock::time_point at) {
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
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            // The stores hold hosts, users and paths and are written 0600; a copy of one is no
            // less private, whatever mode the damaged file had. Not following a link leaves alone
            // a file outside the folder; a copy whose mode cannot change is still the user's data.
            ::fchmodat(AT_FDCWD, target.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
            error.clear();
            return std::filesystem::path(target);
        }
        if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::string cannotSetAsideText(const std::string& why) {
    return "无法移到一旁：" + why;
}

SetAsideFileError::SetAsideFileError(std::error_code code)
    : code_(code), text_(cannotSetAsideText(SystemErrorText::describe(code))) {}

std::optional<SetAsideFile> setFileAside(const std::filesystem::path& file, const std::string& copyName,
                                         std::string reason) {
    std::error_code error;
    std::optional<std::filesystem::path> copy = moveFileAside(file, copyName, error);
    if (copy)
        return SetAsideFile{file, std::move(*copy), std::move(reason)};
    if (error == std::errc::no_such_file_or_directory)
        return std::nullopt;
    throw SetAsideFileError(error);
}

std::optional<std::filesystem::path> keepCopyAside(std::string_view bytes, const std::string& copyName,
                                                   std::error_code& error) {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const std::string target = attemptName(copyName, attempt);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        const bool written = writeWhole(fd, bytes);
        const int code = errno;
        ::close(fd);
        if (!written) {
            // A part of the file is no copy of it.
            ::unlink(target.c_str());
            error = std::error_code(code, std::generic_category());
            return std::nullopt;
        }
        error.clear();
        return std::filesystem::path(target);
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

}  // namespace velmora
