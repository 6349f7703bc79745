#pragma once

// What the user is told, once at start, about saved data that did not read: kept aside as a copy,
// or, when it could not be read at all, left exactly where it is while its store keeps this run's
// changes in memory. One paragraph per file for an alert, and the operation-log record. Pure; any
// thread.

#include <string>
#include <string_view>

#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora::SetAsideNotice {

enum class Store { sessions, transfers, forwards, operationLog, preferences, knownHosts };

inline constexpr std::string_view title = "有保存的数据无法读取，原来的内容都已保留";
inline constexpr std::string_view logMessage = "保存的数据无法读取，已备份";

/// "连接配置文件无法读取，已备份为 <copy>，书签从空白开始。\n原因：…\n位置：<folder>".
[[nodiscard]] std::string paragraph(Store store, const SetAsideFile& kept);
/// "<file>｜<copy>｜<reason>".
[[nodiscard]] std::string logDetail(const SetAsideFile& kept);

inline constexpr std::string_view leftAloneLogMessage = "保存的数据无法读取，文件保持原样";
/// "传输队列文件无法读取，文件保持原样，没有改动；…。\n原因：…\n位置：<file>".
[[nodiscard]] std::string paragraph(Store store, const LeftAloneFile& file);
/// "<file>｜<reason>".
[[nodiscard]] std::string logDetail(const LeftAloneFile& file);

}  // namespace velmora::SetAsideNotice
