#pragma once

// What a remote file's preview copy may do: where it lands (inside its own folder of the preview
// cache, named by the download planner's component rule so no server name reaches outside it),
// how it is prepared before the desktop opens it (owner-only mode, origin marks in user extended
// attributes), and which kinds are never opened automatically because the desktop would run or
// install them. Display-free; any thread.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora::PreviewPolicy {

/// Owner may read and write, nobody else anything.
inline constexpr unsigned fileMode = 0600;
/// Where the copy says it was downloaded from (the freedesktop origin attribute).
inline constexpr std::string_view originAttribute = "user.xdg.origin.url";
/// The mark that the copy came from elsewhere.
inline constexpr std::string_view quarantineAttribute = "user.velmora.quarantine";
/// How long preview folders are kept.
inline constexpr std::chrono::hours cacheLifetime{7 * 24};

/// Lower-case name extensions never opened automatically.
[[nodiscard]] const std::set<std::string, std::less<>>& blockedExtensions();
/// Content types never opened automatically (matched against a type and its ancestors).
[[nodiscard]] const std::set<std::string, std::less<>>& blockedMimeTypes();

/// False when the name's extension (after its last ".", lower-cased) is blocked, or any of
/// `mimeTypes` (the copy's type and its ancestors, as the desktop sees it) is.
[[nodiscard]] bool shouldAutoOpen(std::string_view fileName, const std::vector<std::string>& mimeTypes = {});

/// "0083;" + the seconds since 1970 as eight lower-case hex digits + ";Velmora;" + event.
[[nodiscard]] std::string quarantineValue(std::chrono::system_clock::time_point now, std::string_view event);

/// Where the preview of `remote` lands in `folder`: the planner's own download destination.
[[nodiscard]] std::filesystem::path previewTarget(const std::filesystem::path& folder,
                                                  const RemotePath& remote);

/// Makes the copy private and marks its origin. Refuses (FileTransferError) unless `file` sits
/// directly in `folder` and is a regular file (a link is refused, not followed). A file system
/// without user attributes is noted in the trace log and does not stop the preview.
void prepareForOpening(const std::filesystem::path& file, const std::filesystem::path& folder,
                       std::string_view originURL);

}  // namespace velmora::PreviewPolicy
