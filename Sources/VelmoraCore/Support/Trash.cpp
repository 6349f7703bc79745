#include "VelmoraCore/Support/Trash.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/HomeFolder.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The trash holds other people's deleted files on shared volumes: only its owner may look in.
constexpr mode_t trashFolderMode = 0700;
// Names tried for one item ("name", "name.2", ...) before the trash counts as unusable.
constexpr int nameTries = 10000;

[[noreturn]] void throwSystem(const char* call, const fs::path& path, int error) {
    throw fs::filesystem_error(call, path, std::error_code(error, std::generic_category()));
}

std::optional<struct stat> statOf(const fs::path& path, bool followLinks) {
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0)
        return std::nullopt;
    return info;
}

// Makes every missing folder down to `folder` with the trash's mode; existing ones are kept as
// they are (a home reached through a link is fine).
void makeFolders(const fs::path& folder) {
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (statOf(built, true))
            continue;
        if (::mkdir(built.c_str(), trashFolderMode) != 0 && errno != EEXIST)
            throwSystem("mkdir", built, errno);
    }
}

// A folder of a volume's shared trash must be a real folder of ours, never a link someone put
// there to catch our files.
bool isOwnRealFolder(const fs::path& folder) {
    const std::optional<struct stat> info = statOf(folder, false);
    return info && S_ISDIR(info->st_mode) && info->st_uid == ::geteuid();
}

bool ensureOwnFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), trashFolderMode) != 0 && errno != EEXIST)
        return false;
    return isOwnRealFolder(folder);
}

// The device of the nearest existing folder on the way to `path`.
std::optional<dev_t> deviceOfNearest(fs::path path) {
    for (int depth = 0; depth < 4096 && !path.empty(); ++depth) {
        if (const std::optional<struct stat> info = statOf(path, true))
            return info->st_dev;
        if (path == path.parent_path())
            break;
        path = path.parent_path();
    }
    return std::nullopt;
}

// The top folder of the volume that holds `item` (the highest ancestor on the same device).
fs::path volumeTop(const fs::path& item, dev_t device) {
    fs::path top = item.parent_path();
    while (top != top.parent_path()) {
        const std::optional<struct stat> parent = statOf(top.parent_path(), true);
        if (!parent || parent->st_dev != device)
            break;
        top = top.parent_path();
    }
    return top;
}

// "$topdir/.Trash/$uid" when the administrator made a shared, sticky ".Trash"; else
// "$topdir/.Trash-$uid". None when neither can be used.
std::optional<fs::path> volumeTrash(const fs::path& top) {
    const std::string uid = std::to_string(::geteuid());
    const fs::path shared = top / ".Trash";
    if (const std::optional<struct stat> info = statOf(shared, false);
        info && S_ISDIR(info->st_mode) && (info->st_mode & S_ISVTX) != 0) {
        if (ensureOwnFolder(shared / uid))
            return shared / uid;
    }
    const fs::path own = top / (".Trash-" + uid);
    if (ensureOwnFolder(own))
        return own;
    return std::nullopt;
}

std::string numberedName(const std::string& name, int number) {
    if (number == 1)
        return name;
    const fs::path plain(name);
    return plain.stem().string() + "." + std::to_string(number) + plain.extension().string();
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, length);
}

void writeRecord(int descriptor, const fs::path& record, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(descriptor, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throwSystem("write", record, count < 0 ? errno : EIO);
        written += static_cast<std::size_t>(count);
    }
}

// Claims a free name with its record (created exclusively, so two deletions never share one),
// then moves the item in; a failed move takes the record away again.
fs::path moveInto(const fs::path& trash, const fs::path& item, const std::string& recordedPath) {
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    for (const fs::path& folder : {files, info}) {
        if (::mkdir(folder.c_str(), trashFolderMode) != 0 && errno != EEXIST)
            throwSystem("mkdir", folder, errno);
        const std::optional<struct stat> made = statOf(folder, false);
        if (!made || !S_ISDIR(made->st_mode))
            throw TrashError("废纸篓的文件夹不可用：" + folder.string());
    }
    const std::string content =
        "[Trash Info]\nPath=" + Trash::encodedPath(recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
    const std::string name = item.filename().string();
    for (int number = 1; number <= nameTries; ++number) {
        const std::string candidate = numberedName(name, number);
        const fs::path target = files / candidate;
        if (statOf(target, false))
            continue;
        const fs::path record = info / (candidate + ".trashinfo");
        const int descriptor =
            ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            throwSystem("open", record, errno);
        }
        try {
            writeRecord(descriptor, record, content);
        } catch (...) {
            ::close(descriptor);
            ::unlink(record.c_str());
            throw;
        }
        ::close(descriptor);
        if (::rename(item.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(record.c_str());
            throwSystem("rename", item, error);
        }
        return target;
    }
    throw TrashError("废纸篓里没有可用的名称：" + name);
}

}  // namespace

fs::path Trash::homeTrash() {
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr) {
        const fs::path folder(dataHome);
        if (folder.is_absolute())
            return folder / "Trash";
    }
    const fs::path home = homeFolder();
    if (home.empty() || !home.is_absolute())
        return {};
    return home / ".local" / "share" / "Trash";
}

fs::path Trash::moveToTrash(const fs::path& given) {
    const fs::path item = fs::absolute(given).lexically_normal();
    if (!item.has_filename())
        throw TrashError("无法把卷的根目录移到废纸篓");
    const std::optional<struct stat> itemInfo = statOf(item, false);
    if (!itemInfo)
        throwSystem("lstat", item, errno);

    const fs::path home = homeTrash();
    if (!home.empty() && deviceOfNearest(home) == itemInfo->st_dev) {
        makeFolders(home);
        if (const std::optional<struct stat> made = statOf(home, true);
            made && made->st_dev == itemInfo->st_dev)
            return moveInto(home, item, item.string());
    }
    const fs::path top = volumeTop(item, itemInfo->st_dev);
    const std::optional<fs::path> trash = volumeTrash(top);
    if (!trash)
        throw TrashError("「" + item.filename().string() + "」所在的卷上没有可用的废纸篓");
    return moveInto(*trash, item, item.lexically_relative(top).string());
}

std::string Trash::encodedPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace velmora
