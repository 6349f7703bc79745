#pragma once

// What the user is told, once at start, about saved data that did not read: kept aside as a copy,
// or, when it could not be read at all, left exactly where it is while its store keeps this run's
// changes in memory. One paragraph per file for an alert, and the operation-log record. Pure; any
// thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora::SetAsideNotice {

/// `settings`: the window's settings file (theme, panels, window place), read by the program's
/// window layer.
enum class Store { sessions, transfers, forwards, operationLog, preferences, knownHosts, settings };

inline constexpr std::string_view title = "有保存的数据无法读取，原来的内容都已保留";
inline constexpr std::string_view logMessage = "保存的数据无法读取，已备份";

/// "连接配置文件无法读取，已备份为 <copy>，书签从空白开始。\n原因：…\n位置：<folder>".
[[nodiscard]] std::string paragraph(Store store, const SetAsideFile& kept);
/// The paragraph without its "位置" line, for a notice shown beside the file's own store.
[[nodiscard]] std::string notice(Store store, const SetAsideFile& kept);
/// "<file>｜<copy>｜<reason>".
[[nodiscard]] std::string logDetail(const SetAsideFile& kept);

inline constexpr std::string_view leftAloneLogMessage = "保存的数据无法读取，文件保持原样";
/// "传输队列文件无法读取，文件保持原样，没有改动；…。\n原因：…\n位置：<file>".
[[nodiscard]] std::string paragraph(Store store, const LeftAloneFile& file);
/// The paragraph without its "位置" line.
[[nodiscard]] std::string notice(Store store, const LeftAloneFile& file);
/// "<file>｜<reason>".
[[nodiscard]] std::string logDetail(const LeftAloneFile& file);

inline constexpr std::string_view unwritableLogMessage = "保存的数据无法写入，本次运行只保留在内存中";
/// "已知主机文件无法写入；之前信任的服务器密钥照常使用，…。\n原因：…\n位置：<file>".
[[nodiscard]] std::string unwritableParagraph(Store store, const LeftAloneFile& file);

inline constexpr std::string_view skippedLinesLogMessage = "已知主机文件有损坏的行，已跳过";
/// "已知主机文件有 2 行无法使用，已跳过：第 3 行已损坏；第 5 行过长（超过 64 KB）。…\n位置：<file>": with
/// `copy`, where the file as it was is kept and that the next write leaves the lines out; without
/// one, that the file stays as it is.
[[nodiscard]] std::string skippedLinesParagraph(const std::filesystem::path& file,
                                                const std::vector<std::string>& lines,
                                                const std::optional<std::filesystem::path>& copy);

inline constexpr std::string_view programFolderLogMessage = "程序文件夹无法使用";
/// What still works while the program folder cannot be used.
struct ProgramFolderState {
    /// The own known_hosts can be read: servers' keys are checked as usual.
    bool connectionsWork = true;
    /// The operation log's file is there and can be written: lines go on being added to it.
    bool logWritten = false;
};
/// "程序文件夹无法使用：书签、…本次运行中的改动都不会保存…；连接、…照常可用。\n原因：…\n位置：<folder>".
[[nodiscard]] std::string programFolderParagraph(const LeftAloneFile& folder, ProgramFolderState state);

/// "程序的文件夹和文件原来其他用户也能访问，已去掉他们的权限：<path>（0755 改为 0700）；…".
[[nodiscard]] std::string tightenedParagraph(std::span<const ProgramFolders::Tightened> tightened);

}  // namespace velmora::SetAsideNotice
