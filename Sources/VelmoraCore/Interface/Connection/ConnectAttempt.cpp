#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"

#include <utility>

#include "VelmoraCore/Stores/ProxyJumpHop.hpp"

namespace velmora {

namespace {

using SessionPtr = std::shared_ptr<ConnectSession>;

ConnectResult cancelledResult() {
    ConnectResult result;
    result.failure = connectionCancelledFailure;
    result.cancelled = true;
    return result;
}

std::string endpointText(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                               : host + ":" + std::to_string(port);
}

// The jump host's answer to the channel it was asked for, in the user's words, and what to do
// about it. `jump` names the jump host as the other texts of the chain do; `target` is the host it
// was asked to reach (the next jump host or the target server).
struct ChannelRefusal {
    std::string reason;
    std::string advice;
};

ChannelRefusal channelRefusal(const std::string& message, const std::string& jump,
                              const std::string& target) {
    if (message.find("(administratively prohibited)") != std::string::npos)
        return {"跳板机不允许转发（AllowTcpForwarding）",
                "这是" + jump + "的设置，与 " + target +
                    " 无关：请让管理员在它的 sshd_config 里允许 TCP 转发（AllowTcpForwarding yes），"
                    "或换一台允许转发的跳板机。"};
    if (message.find("(resource shortage)") != std::string::npos)
        return {"跳板机资源不足", "请稍后重试；一直如此时请让管理员检查" + jump + "的负载和连接数限制。"};
    const std::string reason =
        message.find("(connect failed)") != std::string::npos ? "目标拒绝连接或无法到达" : message;
    return {reason, "请确认 " + target + " 已启动、端口无误，且" + jump + "能访问它。"};
}

// A jump host could not open the way to the next host: no terminal was asked for, so the
// terminal's words would mislead. Other errors (the jump session itself failing) read as usual.
// `place` is the jump host's place in the chain ("跳板机", "第 2 个跳板机").
ConnectResult tunnelFailure(const std::exception& error, const ConnectSession& jump, const std::string& place,
                            const std::string& host, std::uint16_t port, const std::string& user) {
    const auto* sshError = dynamic_cast<const SSHError*>(&error);
    if (!sshError || sshError->kind() != SSHError::Kind::channel)
        return failureFor(error, host, port, user);
    const std::string target = endpointText(host, port);
    const ChannelRefusal refusal = channelRefusal(sshError->message(), place, target);
    ConnectResult result;
    result.failure = ConnectionFailure{place + "无法连到 " + target,
                                       place + " " + endpointText(jump.host(), jump.port()) + " 没能打开到 " +
                                           target + " 的转发通道：" + refusal.reason + "。" + refusal.advice +
                                           "\n技术细节：" + sshError->description()};
    return result;
}

class Attempt {
public:
    Attempt(const ConnectionDraft& draft, ConnectParts parts, double timeout,
            std::shared_ptr<ConnectionCancellation> cancellation)
        : draft(draft), parts(parts), timeout(timeout), cancellation(std::move(cancellation)) {}
    ~Attempt() {
        for (const std::uint64_t id : interrupts)
            cancellation->removeInterrupt(id);
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    ConnectResult run();

private:
    SessionPtr makeSession(const std::string& host, std::uint16_t port, const std::string& user,
                           std::optional<std::size_t> hop) {
        SessionPtr session = parts.sessions.makeSession(host, port, user, asker(host, port, user, hop));
        if (cancellation)
            interrupts.push_back(cancellation->addInterrupt([weak = std::weak_ptr<ConnectSession>(session)] {
                if (const SessionPtr alive = weak.lock())
                    alive->interrupt();
            }));
        return session;
    }

    // The checkpoints read the user's stop request; every wait also ends the attempt when its tab
    // moved on.
    bool stopRequested() { return (cancellation && cancellation->isCancelled()) || stale(); }
    bool stale() { return !parts.workspace.isCurrent(); }

    void disconnectJumps() {
        for (auto it = jumps.rbegin(); it != jumps.rend(); ++it)
            (*it)->disconnect();
    }

    /// Who asks a keyboard-interactive question, as its prompt names the host.
    std::string asker(const std::string& host, std::uint16_t port, const std::string& user,
                      std::optional<std::size_t> hop) const {
        const std::string who = user + "@" + endpointText(host, port);
        if (hop)
            return jumpHostPlace(*hop, hopCount) + " " + who;
        return hopCount > 0 ? "目标服务器 " + who : who;
    }

    /// The failure of the session for host:port; at a jump host it names the hop, so that it never
    /// reads as the target's, and behind jump hosts it names the target.
    ConnectResult failureAt(const std::exception& error, const std::string& host, std::uint16_t port,
                            const std::string& user, std::optional<std::size_t> hop) const;

    /// Connects and, for an unknown key the user trusts, trusts it. Nothing when the session is
    /// ready to sign in.
    std::optional<ConnectResult> connectAndGate(const SessionPtr& session, std::shared_ptr<ConnectTunnel> via,
                                                const std::string& user, std::optional<std::size_t> hop);

    const ConnectionDraft& draft;
    ConnectParts parts;
    const double timeout;
    const std::shared_ptr<ConnectionCancellation> cancellation;
    std::vector<SessionPtr> jumps;  // signed in, in chain order
    std::vector<std::uint64_t> interrupts;
    std::size_t hopCount = 0;
};

ConnectResult Attempt::failureAt(const std::exception& error, const std::string& host, std::uint16_t port,
                                 const std::string& user, std::optional<std::size_t> hop) const {
    ConnectResult result = failureFor(error, host, port, user);
    if (!result.failure || (!hop && hopCount == 0))
        return result;
    ConnectionFailure& failure = *result.failure;
    if (!hop) {
        // Behind jump hosts the target is named as the hops are, or its refusal reads as theirs.
        const std::string target = "目标服务器 " + endpointText(host, port);
        failure.title = target + "：" + failure.title;
        failure.detail = "出错的是经跳板机到达的" + target + "，跳板机都已连通。\n" + failure.detail;
        return result;
    }
    const std::string jump = jumpHostPlace(*hop, hopCount) + " " + endpointText(host, port);
    failure.title = jump + "：" + failure.title;
    failure.detail = "出错的是通往 " + endpointText(draft.host, draft.port) + " 的" + jump +
                     "，目标服务器还没有连接。\n" + failure.detail;
    return result;
}

std::optional<ConnectResult> Attempt::connectAndGate(const SessionPtr& session,
                                                     std::shared_ptr<ConnectTunnel> via,
                                                     const std::string& user,
                                                     std::optional<std::size_t> hop) {
    try {
        session->connect(timeout, std::move(via));
    } catch (const SSHError& error) {
        const bool unknownKey = error.kind() == SSHError::Kind::hostKey &&
                                error.hostKeyProblem() == SSHError::HostKeyProblem::unknown &&
                                error.hostKey();
        if (!unknownKey)
            return failureAt(error, session->host(), session->port(), user, hop);
        if (stale())
            return cancelledResult();
        const bool trusted = parts.prompter.confirmHostKey(
            *error.hostKey(),
            hostKeyQuestion(*error.hostKey(), hop, hopCount, endpointText(draft.host, draft.port)));
        if (stale())
            return cancelledResult();
        if (!trusted)
            return ConnectResult{
                ConnectionFailure{"已取消信任该服务器",
                                  "没有写入 known_hosts，连接未建立。下次连接会再次询问指纹。"},
                std::nullopt};
        try {
            session->trustHostKey();
        } catch (const std::exception& trustError) {
            return failureAt(trustError, session->host(), session->port(), user, hop);
        }
    } catch (const std::exception& error) {
        return failureAt(error, session->host(), session->port(), user, hop);
    }
    if (stale())
        return cancelledResult();
    return std::nullopt;
}

ConnectResult Attempt::run() {
    std::vector<ProxyJumpHop> hops;
    if (const auto jumpText = ConnectionDraft::trimmedProxyJump(draft.proxyJump)) {
        auto parsed = ProxyJumpHop::parseChain(*jumpText);
        if (!parsed)
            return ConnectResult{
                ConnectionFailure{
                    "跳板机配置无法解析",
                    "「跳板机」应写成 user@host:port，多跳用逗号分隔，例如 "
                    "ops@bastion:22,ops@inner:22。\n未建立任何连接，目标服务器没有被直连访问。"},
                std::nullopt};
        hops = std::move(*parsed);
    }
    hopCount = hops.size();
    if (stopRequested())
        return cancelledResult();

    const SessionPtr target = makeSession(draft.host, draft.port, draft.username, std::nullopt);
    const SSHCredential credential = draft.credential();

    for (std::size_t index = 0; index < hops.size(); ++index) {
        const ProxyJumpHop& hop = hops[index];
        if (stopRequested()) {
            disconnectJumps();
            target->disconnect();
            return cancelledResult();
        }
        const std::string user = hop.user.value_or(draft.username);
        const SessionPtr session = makeSession(hop.host, hop.port, user, index);
        std::shared_ptr<ConnectTunnel> via;
        if (index > 0) {
            try {
                via = parts.tunnels.openTunnel(jumps.back(), hop.host, hop.port);
            } catch (const std::exception& error) {
                const ConnectResult failure = tunnelFailure(
                    error, *jumps.back(), jumpHostPlace(index - 1, hopCount), hop.host, hop.port, user);
                disconnectJumps();
                return failure;
            }
        }
        std::optional<ConnectResult> end = connectAndGate(session, std::move(via), user, index);
        if (!end) {
            try {
                session->authenticate(credential);
                if (stale())
                    end = cancelledResult();
            } catch (const std::exception& error) {
                end = failureAt(error, hop.host, hop.port, user, index);
            }
        }
        if (end) {
            session->disconnect();
            disconnectJumps();
            return *end;
        }
        jumps.push_back(session);
    }

    if (stopRequested()) {
        disconnectJumps();
        target->disconnect();
        return cancelledResult();
    }
    std::shared_ptr<ConnectTunnel> via;
    if (!jumps.empty()) {
        try {
            via = parts.tunnels.openTunnel(jumps.back(), draft.host, draft.port);
        } catch (const std::exception& error) {
            const ConnectResult failure =
                tunnelFailure(error, *jumps.back(), jumpHostPlace(hopCount - 1, hopCount), draft.host,
                              draft.port, draft.username);
            disconnectJumps();
            return failure;
        }
    }
    const auto failTarget = [&](ConnectResult result) {
        target->disconnect();
        disconnectJumps();
        return result;
    };
    if (auto end = connectAndGate(target, std::move(via), draft.username, std::nullopt))
        return failTarget(*end);

    bool fellBack = false;
    try {
        target->authenticate(credential);
    } catch (const SSHError& error) {
        const auto fallback = draft.fallbackPassword();
        if (error.kind() != SSHError::Kind::authentication ||
            credential.kind != SSHCredential::Kind::privateKey || !fallback)
            return failTarget(failureAt(error, draft.host, draft.port, draft.username, std::nullopt));
        if (stale())
            return failTarget(cancelledResult());
        try {
            target->authenticate(*fallback);
            fellBack = true;
        } catch (const std::exception& fallbackError) {
            return failTarget(failureAt(fallbackError, draft.host, draft.port, draft.username, std::nullopt));
        }
    } catch (const std::exception& error) {
        return failTarget(failureAt(error, draft.host, draft.port, draft.username, std::nullopt));
    }
    if (stale())
        return failTarget(cancelledResult());
    if (fellBack)
        parts.workspace.showNotice("私钥认证未成功，已回退到密码认证。");

    if (stopRequested())
        return failTarget(cancelledResult());
    if (!hops.empty()) {
        std::string route = "已通过跳板机连接：";
        for (const ProxyJumpHop& hop : hops)
            route += hop.host + " → ";
        parts.workspace.showNotice(route + draft.host);
    }

    const std::string endpoint = draft.endpointDescription();
    // The terminal comes first, before the tab's file panel and forwarding reach the session: a
    // server that takes one session channel per connection (tinysshd, sshd with MaxSessions 1)
    // gives it to the terminal, and the panel moves to a second connection. Some (tinysshd) also
    // end the connection once the first session channel they opened closes.
    const auto [cols, rows] = parts.workspace.terminalSize();
    std::shared_ptr<ConnectTerminal> terminal;
    try {
        terminal = target->openPTY("xterm-256color", cols, rows);
    } catch (const std::exception& error) {
        if (stale())
            return failTarget(cancelledResult());
        return failTarget(failureAt(error, draft.host, draft.port, draft.username, std::nullopt));
    }
    if (stale())
        return failTarget(cancelledResult());
    parts.workspace.attach(target, jumps, endpoint);
    // From here the tab holds the sessions; an attempt whose tab moved on still disconnects only
    // its own sessions and leaves the tab's runtime to whoever closes the tab.
    const LoginShellAnswer shell = target->detectLoginShell();
    if (stale())
        return failTarget(cancelledResult());
    if (shell.shell)
        parts.workspace.setLoginShell(*shell.shell);
    parts.workspace.bind(terminal, endpoint);
    if (stale())
        return failTarget(cancelledResult());
    ConnectResult opened;
    if (!shell.shell && shell.unanswered) {
        // After the binding, whose own header texts would cover it.
        opened.loginShellNotice = "未能得知远端登录 shell：" + *shell.unanswered +
                                  "。终端照常可用，但远端文件面板不会跟随终端目录。";
        parts.workspace.showNotice(*opened.loginShellNotice);
    }
    return opened;
}

}  // namespace

std::string jumpHostPlace(std::size_t hop, std::size_t hopCount) {
    return hopCount > 1 ? "第 " + std::to_string(hop + 1) + " 个跳板机" : "跳板机";
}

HostKeyQuestion hostKeyQuestion(const HostKeyInfo& key, std::optional<std::size_t> hop, std::size_t hopCount,
                                const std::string& targetEndpoint) {
    const std::string endpoint = endpointText(key.host, key.port);
    const std::string fingerprint = "服务器指纹：\n" + key.fingerprint() + "\n\n";
    if (hop) {
        const std::string place = jumpHostPlace(*hop, hopCount);
        return {"首次连接跳板机 " + endpoint, fingerprint + "这是通往 " + targetEndpoint + " 的" + place +
                                                  "。只有在你确认这是该跳板机时才应继续。"};
    }
    return {"首次连接 " + endpoint, fingerprint + (hopCount > 0 ? "这是经跳板机到达的目标服务器。" : "") +
                                        "只有在你确认这是目标服务器时才应继续。"};
}

ConnectResult failureFor(const std::exception& error, const std::string& host, std::uint16_t port,
                         const std::string& username) {
    ConnectResult result;
    const auto* sshError = dynamic_cast<const SSHError*>(&error);
    if (!sshError) {
        result.failure = ConnectionFailure{"连接失败", error.what()};
        return result;
    }
    const SSHGuidance guidance = sshError->guidance(host, port, username);
    result.failure = ConnectionFailure{guidance.title, guidance.detail};
    result.failure->asksPassphrase =
        sshError->authenticationProblem() == SSHError::AuthenticationProblem::keyPassphrase;
    if (sshError->kind() == SSHError::Kind::hostKey) {
        // The host that presented the key is the one whose known_hosts line to forget.
        if (const auto& key = sshError->hostKey())
            result.hostKeyEndpoint = std::pair{key->host, key->port};
        else
            result.hostKeyEndpoint = std::pair{host, port};
    }
    return result;
}

ConnectResult attemptConnection(const ConnectionDraft& draft, ConnectParts parts, double connectTimeout,
                                const std::shared_ptr<ConnectionCancellation>& cancellation) {
    ConnectResult result = Attempt(draft, parts, connectTimeout, cancellation).run();
    // An interrupted wait fails with whatever the socket said; the user only asked to stop.
    if (!result.succeeded() && cancellation && cancellation->isCancelled())
        return cancelledResult();
    return result;
}

ConnectResult connectNewWorkspace(const ConnectionDraft& draft, ConnectParts parts, ConnectLog& log,
                                  const std::shared_ptr<ConnectionCancellation>& cancellation) {
    if (cancellation && cancellation->isCancelled())
        return cancelledResult();
    const std::string endpoint = draft.endpointDescription();
    log.record("发起连接", endpoint);
    parts.workspace.showNotice("正在连接 " + draft.username + "@" + draft.host + "…");
    ConnectResult result = attemptConnection(draft, parts, 30, cancellation);
    // A stop request wins over a late success.
    if (result.cancelled || (cancellation && cancellation->isCancelled())) {
        log.record("连接已取消", endpoint);
        ConnectResult cancelled = cancelledResult();
        cancelled.hostKeyEndpoint = result.hostKeyEndpoint;
        return cancelled;
    }
    if (result.failure) {
        log.record("连接失败", endpoint + "｜" + result.failure->title + "：" + result.failure->detail);
        return result;
    }
    if (result.loginShellNotice)
        log.record("未能得知登录 shell", endpoint + "｜" + *result.loginShellNotice);
    log.record("连接成功", endpoint);
    return result;
}

}  // namespace velmora
