#pragma once

// Path helpers of transfer planning: the one rule that makes a safe single path component out of a
// name, the components of a local file below a folder, where an item lands on the other side, and
// the byte counts shown to the user. Stateless; any thread may call them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora::TransferPlanner {

/// "/" and NUL become "_", surrounding Unicode white space is trimmed, and "", "." or ".." become
/// "_". Everything else passes unchanged.
[[nodiscard]] std::string sanitizeRemoteComponent(std::string_view name);
/// The same rule, for names that become local files.
[[nodiscard]] std::string sanitizeLocalComponent(std::string_view name);

/// The components of `file` below `base` (after removing "." and ".."), unsanitised; nullopt when
/// `file` is `base` or not below it.
[[nodiscard]] std::optional<std::vector<std::string>> relativeComponents(const std::filesystem::path& file,
                                                                         const std::filesystem::path& base);

/// `remoteDirectory` with each component appended after the component rule; throws RemotePathError.
[[nodiscard]] RemotePath uploadDestination(const RemotePath& remoteDirectory,
                                           const std::vector<std::string>& relativeComponents);
/// `localDirectory` with each component appended after the component rule.
[[nodiscard]] std::filesystem::path localDestination(const std::filesystem::path& localDirectory,
                                                     const std::vector<std::string>& relativeComponents);

/// Where a downloaded remote item lands in `localDirectory`: its last component after the component
/// rule ("/" for the root). Conflict checks ask about this very path.
[[nodiscard]] std::filesystem::path downloadDestination(const std::filesystem::path& localDirectory,
                                                        const RemotePath& remotePath);

/// `file` with " (number)" added before its extension: "a.txt" becomes "a (2).txt".
[[nodiscard]] std::filesystem::path numberedLocalName(const std::filesystem::path& file, int number);

/// "1023 B", "1.5 KB", … up to "TB", one decimal, independent of the locale.
[[nodiscard]] std::string formattedBytes(std::uint64_t bytes);

}  // namespace velmora::TransferPlanner
