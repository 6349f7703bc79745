/*
 * Finds the current user's home folder and login name from the environment and the password
 * database, in opposite order: the folder takes the environment first, the name the database. Both
 * database lookups share one helper that fills an entry and a buffer owned by the caller.
 */
#include "VelmoraCore/Support/UserHome.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace velmora::UserHome {

namespace {

// getpwuid_r with a buffer that grows, bounded; returns false when there is no entry.
bool passwordEntry(passwd& entry, std::vector<char>& buffer) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd* result = nullptr;
    for (int round = 0; round < 6; ++round) {
        // The strings in `entry` point into `buffer`, so the caller must keep it alive and
        // unresized while reading them.
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result);
        if (error != ERANGE)
            return error == 0 && result != nullptr;
        // Starting from 16384 bytes, the six rounds try sizes up to 524288.
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

}  // namespace

std::filesystem::path folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    passwd entry{};
    std::vector<char> buffer;
    if (passwordEntry(entry, buffer) && entry.pw_dir != nullptr && *entry.pw_dir != '\0')
        return entry.pw_dir;
    return "/";
}

std::string loginName() {
    passwd entry{};
    std::vector<char> buffer;
    if (passwordEntry(entry, buffer) && entry.pw_name != nullptr)
        return entry.pw_name;
    if (const char* user = std::getenv("USER"); user != nullptr)
        return user;
    return {};
}

}  // namespace velmora::UserHome
