#pragma once

// The program's own folders, ~/.velmora (known hosts, sessions, forwards, logs), the settings
// folder and the cache folder: all private to the user. Start-up makes them so before anything is
// written, only ever by taking group and world access away (a folder the user made read-only
// stays read-only), and the start-up notice and the operation log say when an existing folder or
// file had to be tightened. Any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"

namespace velmora::ProgramFolders {

/// ~/.velmora
[[nodiscard]] std::filesystem::path home();
/// $XDG_CONFIG_HOME (when absolute) or ~/.config, then "com.velmora": where the window's settings
/// are kept.
[[nodiscard]] std::filesystem::path settings();

/// A folder or file whose group and world access was taken away, the mode it had and the mode it
/// has now (the owner's bits as they were).
struct Tightened {
    std::filesystem::path folder;
    mode_t previousMode = 0;
    mode_t mode = 0;
    bool isFile = false;
};

/// Creates `folder` and missing parents 0700, or takes group and world access off an existing
/// folder of the user's, adding nothing; the previous mode when it did the latter. A folder that
/// cannot be created or changed is left to the code that uses it, which tells the user in its own
/// words.
[[nodiscard]] std::optional<mode_t> makePrivate(const std::filesystem::path& folder) noexcept;

/// makePrivate for home(), settings() and the cache folder, and the same for the settings
/// folder's files that others could read; the folders and files it tightened.
[[nodiscard]] std::vector<Tightened> makePrivate() noexcept;

/// Why `folder` (home() by default) cannot hold the program's files: a file stands there, a link
/// there leads nowhere, or the user may not create or write in it; nothing when it can. Creates it
/// when it is missing and can be made.
[[nodiscard]] std::optional<LeftAloneFile> unusable(const std::filesystem::path& folder = home()) noexcept;

/// One line in the log for each tightened folder or file.
void record(std::span<const Tightened> tightened, OperationLog& log, OperationLog::Time now);

}  // namespace velmora::ProgramFolders
