#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"

#include <system_error>

#include <sys/stat.h>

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

std::vector<LocalEntry> LocalDirectoryListing::list(const fs::path& folder, std::stop_token stop) {
    std::vector<LocalEntry> entries;
    std::error_code code;
    fs::directory_iterator iterator(folder, fs::directory_options::skip_permission_denied, code);
    if (code)
        return {};
    for (const fs::directory_iterator end; iterator != end; iterator.increment(code)) {
        if (code || stop.stop_requested())
            return {};
        const fs::path& url = iterator->path();
        if (!url.filename().string().starts_with("."))
            entries.push_back(entryFor(url));
    }
    if (code)
        return {};
    return entries;
}

}  // namespace velmora
