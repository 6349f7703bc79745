#pragma once

// What the window says of the entries a listing left out for their names: how many, why, and
// which (their names with visible marks, long ones cut short). Pure; any thread.

#include <string>
#include <vector>

#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"

namespace velmora::SkippedNamesText {

/// One line per reason that occurred: "跳过 1 个名称非法的条目：../evil" (an empty name reads
/// "（空名称）"; more names than are kept end in " 等"), "跳过 1 个名称过长的条目：aaa…（5000 字节）".
[[nodiscard]] std::vector<std::string> notes(const SkippedRemoteEntries& skipped);

}  // namespace velmora::SkippedNamesText
