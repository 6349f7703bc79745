#pragma once

// Shows files in the desktop's file manager, selected (org.freedesktop.FileManager1 on the
// session bus), or opens the folder of the first one when no file manager answers. Never waits on
// the bus. GUI thread only.

#include <filesystem>
#include <vector>

namespace velmora {

void revealInFileManager(const std::vector<std::filesystem::path>& items);

}  // namespace velmora
