#pragma once

// The program's cache folder ($XDG_CACHE_HOME, else ~/.cache, + "com.velmora") and private
// staging folders inside it for drops and drags. Every folder on the way is created 0700 and
// must be a real folder (no link) owned by the user, so nobody else can plant files in it or
// redirect it. Any thread.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

/// A cache folder that could not be created or is not safe to use; what() is the user's text.
class CacheFolderError final : public std::exception {
public:
    CacheFolderError(std::filesystem::path path, std::string reason);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::filesystem::path path_;
    std::string message_;
};

namespace CacheFolder {

/// $XDG_CACHE_HOME (when absolute) or ~/.cache, then "com.velmora".
[[nodiscard]] std::filesystem::path root();

/// Creates the folder and missing parents 0700 and checks that it is a real folder owned by the
/// user with no access for others; throws CacheFolderError otherwise.
void ensurePrivate(const std::filesystem::path& folder);

/// A new, empty, private folder root()/purpose/<random name>.
[[nodiscard]] std::filesystem::path makeStagingFolder(std::string_view purpose);

}  // namespace CacheFolder

}  // namespace velmora
