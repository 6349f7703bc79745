#pragma once

// The display-free half of the menu commands that change the user's files: forgetting a host key
// in the program's own known_hosts, and switching and clearing the operation log. Each answers
// the texts the window shows. Any thread (the files are locked by their stores).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

/// An informational alert.
struct MenuAlert {
    std::string title;
    std::string message;
    bool operator==(const MenuAlert&) const = default;
};

namespace ForgetHostKey {

inline constexpr std::string_view message = "清除主机密钥记录";
inline constexpr std::string_view informativeText =
    "服务器重装后指纹会变化，连接会被阻断。删除旧记录后，下次连接按首次连接处理，需要重新确认指纹。\n\n"
    "只清理 Velmora 自己的 ~/.velmora/known_hosts，不会改动 ~/.ssh/known_hosts。";
inline constexpr std::string_view placeholder = "server.example.com 或 server.example.com:2222";

/// The dialog's text: the last endpoint that failed on its host key, the port only when not 22.
[[nodiscard]] std::string prefill(const std::optional<std::pair<std::string, std::uint16_t>>& endpoint);
/// VELMORA_KNOWN_HOSTS when set and not empty (as it stands), else the default own file.
[[nodiscard]] std::string knownHostsPath(
    const std::function<std::optional<std::string>(const char*)>& variable);
[[nodiscard]] std::string knownHostsPathFromProcessEnvironment();

/// Forgets what the text names in the file and records it in the log: the alert to show.
[[nodiscard]] MenuAlert run(std::string_view text, const std::string& knownHostsPath, OperationLog& log,
                            OperationLog::Time now);

}  // namespace ForgetHostKey

namespace OperationLogCommands {

/// Switches the log; turning it on is recorded. The notice for the active tab.
[[nodiscard]] std::string toggle(OperationLog& log, OperationLog::Time now);
/// Creates the log file (mode 0600, not its folder) when it is missing, to open it; false when
/// it is still missing.
bool ensureFile(const OperationLog& log);
/// The confirmation's informative text.
[[nodiscard]] std::string clearQuestion(const OperationLog& log);
/// Deletes the log and its archives, then records that; the notice for the active tab.
[[nodiscard]] std::string clear(OperationLog& log, OperationLog::Time now);

}  // namespace OperationLogCommands

namespace DisconnectTexts {

/// The tab has no session, channel or pending reconnect.
[[nodiscard]] std::string nothingToDisconnect();
[[nodiscard]] std::string disconnected(std::string_view description);

}  // namespace DisconnectTexts

}  // namespace velmora
