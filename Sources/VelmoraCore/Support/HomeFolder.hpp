#pragma once

#include <filesystem>

namespace velmora {

/// The current user's home folder: $HOME when it is set and absolute, else the password database.
[[nodiscard]] std::filesystem::path homeFolder();

}  // namespace velmora
