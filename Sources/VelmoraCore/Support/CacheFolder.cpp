/*
 * Locates the program's cache folder and creates folders below it, turning failures into
 * CacheFolderError. ensurePrivate goes down from root() one level at a time, calling makeFolder
 * and then checkFolder on each. makeStagingFolder relies on it for the parent, then adds a
 * randomly named folder itself.
 */
#include "VelmoraCore/Support/CacheFolder.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

namespace fs = std::filesystem;

// The message reads path_, not the moved-from parameter; this works because path_ is declared
// before message_ and so is initialized first.
CacheFolderError::CacheFolderError(fs::path path, std::string reason)
    : path_(std::move(path)), message_("无法使用缓存文件夹“" + path_.string() + "”：" + reason) {}

namespace {

// Checks one existing folder: a real folder (lstat, so a link is refused), owned by us.
void checkFolder(const fs::path& folder, bool mustBePrivate) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw CacheFolderError(folder, SystemErrorText::describe(errno));
    if (!S_ISDIR(info.st_mode))
        throw CacheFolderError(folder, "它不是文件夹");
    if (mustBePrivate && info.st_uid != ::geteuid())
        throw CacheFolderError(folder, "它不属于当前用户");
    // An existing folder open to others is tightened, not refused: 0755 & 077 is 055, so it is set
    // to 0700.
    if (mustBePrivate && (info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw CacheFolderError(folder, SystemErrorText::describe(errno));
}

void makeFolder(const fs::path& folder) {
    // EEXIST says nothing about what is there, so checkFolder has to follow this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw CacheFolderError(folder, SystemErrorText::describe(errno));
}

}  // namespace

fs::path CacheFolder::root() {
    const std::optional<std::string> xdg = NumberParsing::environmentValue("XDG_CACHE_HOME");
    // XDG base directories ignore relative values.
    const fs::path base = (xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
                              ? fs::path(*xdg)
                              : UserHome::folder() / ".cache";
    return base / "com.velmora";
}

void CacheFolder::ensurePrivate(const fs::path& folder) {
    // Parents up to the cache root may be shared folders that exist already; from the root down
    // every folder is ours and private.
    const fs::path cacheRoot = root();
    std::error_code error;
    if (!fs::exists(cacheRoot.parent_path(), error)) {
        fs::create_directories(cacheRoot.parent_path(), error);
        if (error)
            throw CacheFolderError(cacheRoot.parent_path(), SystemErrorText::describe(error));
    }
    const fs::path relative = folder.lexically_relative(cacheRoot);
    // The comparison is purely on the text of the paths. A sibling of the cache root starts with
    // ".."; the result is empty when one path is absolute and the other relative.
    if (relative.empty() || *relative.begin() == "..")
        throw CacheFolderError(folder, "它不在程序的缓存文件夹之内");
    fs::path current = cacheRoot;
    makeFolder(current);
    checkFolder(current, true);
    for (const fs::path& part : relative) {
        // Asking for the cache root itself gives ".", and the root was handled above.
        if (part == ".")
            continue;
        // Each level is checked before the next is created inside it, so a link found on the way
        // stops the descent.
        current /= part;
        makeFolder(current);
        checkFolder(current, true);
    }
}

fs::path CacheFolder::makeStagingFolder(std::string_view purpose) {
    const fs::path parent = root() / std::string(purpose);
    ensurePrivate(parent);
    const fs::path folder = parent / Uuid::random().toString();
    // Unlike makeFolder, this treats EEXIST as a failure, since a staging folder must be new.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw CacheFolderError(folder, SystemErrorText::describe(errno));
    return folder;
}

}  // namespace velmora
