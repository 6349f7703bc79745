#pragma once

// What the user is told, once at start, about saved data that did not read and was kept aside:
// one paragraph per file for an alert, and the operation-log record. Pure; any thread.

#include <string>
#include <string_view>

#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora::SetAsideNotice {

enum class Store { sessions, transfers, forwards, operationLog };

inline constexpr std::string_view title = "有保存的数据无法读取，已原样备份";
inline constexpr std::string_view logMessage = "保存的数据无法读取，已备份";

/// "连接配置文件无法读取，已备份为 <copy>，书签从空白开始。\n原因：…\n位置：<folder>".
[[nodiscard]] std::string paragraph(Store store, const SetAsideFile& kept);
/// "<file>｜<copy>｜<reason>".
[[nodiscard]] std::string logDetail(const SetAsideFile& kept);

}  // namespace velmora::SetAsideNotice
