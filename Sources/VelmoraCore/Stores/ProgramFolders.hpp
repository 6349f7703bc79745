#pragma once

// The program's own folders, ~/.velmora (known hosts, sessions, forwards, logs) and the cache
// folder: both private to the user. Start-up makes them so before anything is written, and the
// operation log says when an existing one had to be tightened. Any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora::ProgramFolders {

/// ~/.velmora
[[nodiscard]] std::filesystem::path home();

/// A folder whose group or world access was taken away, and the mode it had.
struct Tightened {
    std::filesystem::path folder;
    mode_t previousMode = 0;
};

/// Creates `folder` and missing parents 0700, or takes group and world access off an existing
/// folder of the user's; the previous mode when it did the latter. A folder that cannot be
/// created or changed is left to the code that uses it, which tells the user in its own words.
[[nodiscard]] std::optional<mode_t> makePrivate(const std::filesystem::path& folder) noexcept;

/// makePrivate for home() and the cache folder; the ones it tightened.
[[nodiscard]] std::vector<Tightened> makePrivate() noexcept;

/// One line in the log for each tightened folder.
void record(std::span<const Tightened> tightened, OperationLog& log, OperationLog::Time now);

}  // namespace velmora::ProgramFolders
