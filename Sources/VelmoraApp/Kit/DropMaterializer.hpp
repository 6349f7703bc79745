#pragma once

// Turns what was dropped into local files. On Linux files arrive as file URLs: plain files from
// the desktop, and files that a drag source (another program, or our remote panel's drag-out)
// writes when the drop asks for its data. GUI thread only.

#include <filesystem>
#include <vector>

class QMimeData;

namespace velmora::DropMaterializer {

/// Creates folder (throwing std::filesystem::filesystem_error unchanged when it cannot), then
/// returns the dropped local files in the order given; other URLs (web links) are ignored and
/// nothing is copied into folder.
[[nodiscard]] std::vector<std::filesystem::path> materialize(const QMimeData* data,
                                                             const std::filesystem::path& folder);

}  // namespace velmora::DropMaterializer
