#include "VelmoraCore/Support/SetAsideFile.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace velmora {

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
    // Two set-asides within one second must not replace one another.
    constexpr int maxAttempts = 100;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const std::string target = attempt == 0 ? copyName : copyName + "-" + std::to_string(attempt + 1);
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

}  // namespace velmora
