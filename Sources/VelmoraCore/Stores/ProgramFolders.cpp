#include "VelmoraCore/Stores/ProgramFolders.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"

namespace velmora::ProgramFolders {

namespace fs = std::filesystem;

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

fs::path home() {
    return UserHome::folder() / ".velmora";
}

fs::path settings() {
    const std::optional<std::string> xdg = NumberParsing::environmentValue("XDG_CONFIG_HOME");
    // XDG base directories ignore relative values.
    const fs::path base = (xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
                              ? fs::path(*xdg)
                              : UserHome::folder() / ".config";
    return base / "com.velmora";
}

std::optional<LeftAloneFile> unusable(const fs::path& folder) noexcept {
    try {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return LeftAloneFile{folder, SystemErrorText::describe(errno)};
            std::error_code error;
            fs::create_directories(folder, error);
            if (error)
                return LeftAloneFile{folder, "无法创建文件夹：" + SystemErrorText::describe(error)};
            fs::permissions(folder, fs::perms::owner_all, error);
            return std::nullopt;
        }
        if (!S_ISDIR(info.st_mode))
            return LeftAloneFile{folder, "这里是一个文件，不是文件夹"};
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return LeftAloneFile{folder, "无法在文件夹里写入：" + SystemErrorText::describe(errno)};
        return std::nullopt;
    } catch (const std::exception& error) {
        return LeftAloneFile{folder, error.what()};
    }
}

std::optional<mode_t> makePrivate(const fs::path& folder) noexcept {
    struct stat info {};
    // stat, not lstat: a ~/.velmora the user links elsewhere is still theirs to keep private.
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            try {
                AtomicFileWriter::ensurePrivateFolder(folder);
            } catch (const fs::filesystem_error&) {
            }
        }
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
        return std::nullopt;
    if (::chmod(folder.c_str(), 0700) != 0)
        return std::nullopt;
    return info.st_mode & 07777;
}

std::vector<Tightened> makePrivate() noexcept {
    std::vector<Tightened> tightened;
    std::vector<fs::path> folders;
    try {
        folders = {home(), settings(), CacheFolder::root()};
    } catch (...) {
        return tightened;
    }
    for (const fs::path& folder : folders) {
        if (const auto previous = makePrivate(folder))
            tightened.push_back({folder, *previous});
    }
    // The settings files were written under the creation mask (0644); the folder's own files only,
    // never through a link.
    std::error_code error;
    for (fs::directory_iterator file(folders[1], error), end; !error && file != end; file.increment(error)) {
        struct stat info {};
        if (::lstat(file->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
            ::chmod(file->path().c_str(), info.st_mode & 0700);
    }
    return tightened;
}

void record(std::span<const Tightened> tightened, OperationLog& log, OperationLog::Time now) {
    for (const Tightened& folder : tightened) {
        log.record(
            OperationCategory::app, "收紧文件夹权限",
            folder.folder.string() + " 原为 " + octal(folder.previousMode) + "，其他用户可以访问；现为 0700",
            now);
    }
}

}  // namespace velmora::ProgramFolders
