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
#include "VelmoraCore/Support/WritableFolder.hpp"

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
        if (const auto problem = WritableFolder::problem(folder)) {
            // The folder itself is named in the notice; one above it that stands in the way is not.
            return LeftAloneFile{folder, problem->at == folder ? problem->reason : problem->text()};
        }
        std::error_code error;
        if (fs::exists(folder, error))
            return std::nullopt;
        AtomicFileWriter::ensurePrivateFolder(folder);
        return std::nullopt;
    } catch (const fs::filesystem_error& error) {
        return LeftAloneFile{folder, "无法创建文件夹：" + SystemErrorText::describe(error.code())};
    } catch (const std::exception& error) {
        return LeftAloneFile{folder, error.what()};
    }
}

std::optional<mode_t> makePrivate(const fs::path& folder) noexcept {
    struct stat info {};
    // stat, not lstat: a ~/.velmora the user links elsewhere is still theirs to keep private.
    if (::stat(folder.c_str(), &info) != 0) {
        // Missing, but not a link that leads nowhere: that one is told at start, not followed.
        if (errno == ENOENT && !WritableFolder::problem(folder)) {
            try {
                AtomicFileWriter::ensurePrivateFolder(folder);
            } catch (const fs::filesystem_error&) {
            }
        }
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
        return std::nullopt;
    // Only taking away: a folder the user made read-only stays so.
    if (::chmod(folder.c_str(), info.st_mode & 07700) != 0)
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
            tightened.push_back({folder, *previous, static_cast<mode_t>(*previous & 07700)});
    }
    // The settings files were written under the creation mask (0644); the folder's own files only,
    // never through a link.
    std::error_code error;
    for (fs::directory_iterator file(folders[1], error), end; !error && file != end; file.increment(error)) {
        struct stat info {};
        if (::lstat(file->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
            ::chmod(file->path().c_str(), info.st_mode & 07700) == 0)
            tightened.push_back({file->path(), static_cast<mode_t>(info.st_mode & 07777),
                                 static_cast<mode_t>(info.st_mode & 07700), true});
    }
    return tightened;
}

void record(std::span<const Tightened> tightened, OperationLog& log, OperationLog::Time now) {
    for (const Tightened& folder : tightened) {
        log.record(OperationCategory::app, folder.isFile ? "收紧文件权限" : "收紧文件夹权限",
                   folder.folder.string() + " 原为 " + octal(folder.previousMode) +
                       "，其他用户可以访问；现为 " + octal(folder.mode),
                   now);
    }
}

}  // namespace velmora::ProgramFolders
