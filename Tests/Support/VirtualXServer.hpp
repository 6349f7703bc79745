#pragma once

// The shell lines that give a driven program a virtual X server of its own: they source the file
// the scripts and bench drivers source too (scripts/lib/virtual-x-server.sh), with its
// `start_x_server XVFB FOLDER`, `stop_x_server`, `x_server_output` and `print_output`. The
// script's EXIT trap must call stop_x_server.

#include <string_view>

namespace velmora::test {

inline constexpr std::string_view virtualXServer =
    ". '" VELMORA_SOURCE_DIR "/scripts/lib/virtual-x-server.sh'\n";

}  // namespace velmora::test
