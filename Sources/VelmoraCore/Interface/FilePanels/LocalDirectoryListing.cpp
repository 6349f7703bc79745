#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"

#include <system_error>

#include <sys/stat.h>

#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

LocalEntry entryFor(const fs::path& url) {
    LocalEntry entry{url, false, std::nullopt, std::nullopt};
    // One stat gives all three attributes; a dangling link falls back to the link itself.
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0 && ::lstat(url.c_str(), &status) != 0)
        return entry;
    entry.isDirectory = S_ISDIR(status.st_mode);
    if (!entry.isDirectory)
        entry.size = static_cast<std::uint64_t>(status.st_size);
    entry.modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return entry;
}

}  // namespace

FileSortFields fileSortFields(const LocalEntry& entry) {
    // The last component, viewed inside the entry's own path (listed paths end in a name).
    const std::string_view path = entry.url.native();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return FileSortFields{name, entry.isDirectory, entry.size, entry.modified};
}

LocalListing LocalDirectoryListing::list(const fs::path& folder, std::stop_token stop) {
    LocalListing listing;
    std::error_code code;
    // No skip_permission_denied: a folder the user may not read is told, not shown as empty.
    fs::directory_iterator iterator(folder, code);
    for (const fs::directory_iterator end; !code && iterator != end; iterator.increment(code)) {
        if (stop.stop_requested())
            return {};
        const fs::path& url = iterator->path();
        if (!url.filename().string().starts_with("."))
            listing.entries.push_back(entryFor(url));
    }
    if (!code)
        return listing;
    if (code == std::errc::no_such_file_or_directory)
        return {{}, "文件夹不存在"};
    return {{}, "无法读取文件夹：" + SystemErrorText::describe(code)};
}

}  // namespace velmora
