/*
 * Carries out the menu commands that forget a host key and that switch, open or clear the
 * operation log, and builds the texts shown afterwards. Forgetting a key goes from the typed text
 * through HostKeyStore's parser to the removal, then to a log record and an alert chosen by how
 * many entries went. The log commands act on the OperationLog passed in, and the order of acting
 * and recording matters there. The caller supplies the time and the file path, so the functions
 * keep no state between calls.
 */
#include "VelmoraCore/Interface/MenuCommands.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/Support/ShellWord.hpp"

namespace velmora {

namespace ForgetHostKey {

namespace {

std::string displayName(const HostEndpoint& endpoint) {
    return endpoint.port == 22 ? endpoint.host : endpoint.host + ":" + std::to_string(endpoint.port);
}

// The name ssh-keygen -R looks for: OpenSSH writes a port other than 22 as "[host]:port" and never
// lets the bare host stand for it. Quoted for a shell wherever a character could mean more to it.
std::string keygenArgument(const HostEndpoint& endpoint) {
    const std::string name =
        endpoint.port == 22 ? endpoint.host : "[" + endpoint.host + "]:" + std::to_string(endpoint.port);
    return shellWord(name);
}

MenuAlert invalidHost() {
    return {"主机格式不正确",
            "示例：server.example.com、server.example.com:2222、[::1]:2222。端口必须是 1–65535。"};
}

}  // namespace

std::string prefill(const std::optional<std::pair<std::string, std::uint16_t>>& endpoint) {
    if (!endpoint)
        return {};
    return displayName({endpoint->first, endpoint->second});
}

std::string knownHostsPath(const std::function<std::optional<std::string>(const char*)>& variable) {
    // A variable that is set but empty counts as unset, so it falls through to the default path.
    if (auto value = variable("VELMORA_KNOWN_HOSTS"); value && !value->empty())
        return *value;
    return HostKeyStore::defaultAppKnownHostsPath();
}

// Adapts getenv for the lookup above: its null result becomes an empty optional, because a
// std::string must not be built from a null pointer.
std::string knownHostsPathFromProcessEnvironment() {
    return knownHostsPath([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
}

MenuAlert run(std::string_view text, const std::string& knownHostsPath, OperationLog& log,
              OperationLog::Time now) {
    // Text that does not parse ends here, before the file is touched or anything is logged.
    const auto endpoint = HostKeyStore::parseEndpoint(text);
    if (!endpoint)
        return invalidHost();
    HostKeyForgetResult result;
    try {
        result = HostKeyStore(knownHostsPath).forget(endpoint->host, endpoint->port);
    } catch (const std::exception& error) {
        // Returning from the handler skips the log record, so the log lists only removals that ran
        // to the end, and the exception's own text becomes the alert's message.
        return {"清除主机密钥记录失败", error.what()};
    }
    const std::string name = displayName(*endpoint);
    // Recorded before the branch on the count, so an attempt that matched nothing is logged as
    // well, with a count of 0.
    log.record(OperationCategory::session, message, name + "｜删除 " + std::to_string(result.removed) + " 条",
               now);
    const std::string keygen = "`ssh-keygen -R " + keygenArgument(*endpoint) + "`";
    if (result.removed == 0) {
        // Tells a file without a matching entry apart from a file that does not exist yet; the
        // second text names the path that was looked for.
        std::string body = result.fileExists ? "Velmora 的 known_hosts 里没有找到 " + name + " 的记录。"
                                             : "Velmora 还没有自己的 known_hosts（" + knownHostsPath + "）。";
        body +=
            "\n\n如果连接仍被阻断，记录可能来自 ~/.ssh/known_hosts（由系统 OpenSSH "
            "管理，本应用不改动），可用 " +
            keygen + " 清理。";
        // Hashed entries hide their host name, so they cannot be matched by name; the count tells
        // the user that a record may still be there.
        if (result.hashedEntries > 0)
            body += "\n另有 " + std::to_string(result.hashedEntries) + " 条哈希记录无法按名称匹配。";
        return {"没有匹配的记录", body};
    }
    std::string body = "已从 " + knownHostsPath + " 删除 " + name + " 的 " + std::to_string(result.removed) +
                       " 条记录。下次连接会重新询问指纹。";
    // Even after a successful removal a hashed entry for the same host may remain and still block
    // the connection, hence the ssh-keygen hint here too.
    if (result.hashedEntries > 0)
        body += "\n\n另有 " + std::to_string(result.hashedEntries) +
                " 条哈希主机名记录无法按名称匹配，如仍被阻断可用 " + keygen + " 清理。";
    return {"已清除主机密钥记录", body};
}

}  // namespace ForgetHostKey

namespace OperationLogCommands {

std::string toggle(OperationLog& log, OperationLog::Time now) {
    const bool enable = !log.isEnabled();
    log.setEnabled(enable);
    if (!enable)
        return "操作日志已关闭。";
    // The log is switched on first, so this entry is written to an enabled log; switching it off
    // returns earlier and records nothing.
    log.record(OperationCategory::app, "开启操作日志", "", now);
    return "操作日志已开启，记录到 " + log.fileURL().string() + "。";
}

bool ensureFile(const OperationLog& log) {
    // O_EXCL makes the call fail when the file exists, so an existing log keeps its content and
    // mode, and fchmod reaches only a file created here.
    const int fd = ::open(log.fileURL().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The mode must not depend on the umask.
        ::fchmod(fd, 0600);
        ::close(fd);
        return true;
    }
    std::error_code error;
    // The open also fails for reasons such as a missing folder, so existence decides the answer.
    // The error_code overload reports trouble as false where the other would throw.
    return std::filesystem::exists(log.fileURL(), error);
}

std::string clearQuestion(const OperationLog& log) {
    return "将删除 " + log.fileURL().filename().string() + " 及其全部归档（仅当天记录）。此操作不可撤销。";
}

std::string clear(OperationLog& log, OperationLog::Time now) {
    log.clear();
    // Has to follow the deletion: written earlier, this entry would go away with the files it
    // reports on.
    log.record(OperationCategory::app, "手动清理操作日志", "", now);
    return "操作日志已清理。";
}

}  // namespace OperationLogCommands

namespace DisconnectTexts {

std::string nothingToDisconnect() {
    // The hint names a chord that works while the terminal has the focus; for this command it is
    // "Ctrl+0".
    return "当前标签没有活动会话。" + AppKeyBindings::hint("showLocalTerminal") + " 可回到本地终端。";
}

std::string disconnected(std::string_view description) {
    // Plain Ctrl+R belongs to the shell, so the hint reads "Ctrl+Alt+C", the command's other
    // chord.
    return "已断开 " + std::string(description) + "。" + AppKeyBindings::hint("reconnect") + " 可重新连接。";
}

}  // namespace DisconnectTexts

}  // namespace velmora
