#pragma once

// The current user's home folder and login name, as the program's files and imports need them.

#include <filesystem>
#include <string>

namespace velmora::UserHome {

/// $HOME when it is set and not empty (tests point it at a temporary folder), else the
/// password database's entry for the current user, else "/".
[[nodiscard]] std::filesystem::path folder();

/// The login name of the process's user (password database), else $USER, else "".
[[nodiscard]] std::string loginName();

}  // namespace velmora::UserHome
