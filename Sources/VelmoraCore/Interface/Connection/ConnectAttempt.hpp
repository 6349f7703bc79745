#pragma once

// One connect attempt: from a draft to a signed-in target session (through any jump hosts), its
// host keys gated, attached and bound to its tab. It runs on a worker thread of its own and blocks
// in each session call; the parts it talks to are small interfaces so the app plugs in the real
// sessions and tab, and tests plug in scripted ones.
//
// Stopping: the cancellation interrupts every session of the attempt, so a stop takes effect at
// once even while a session waits on a silent server.
//
// Clean-up: a failed or stopped attempt disconnects every session it created, each awaited before
// the next: the failing or newest session first, then the jump sessions last to first. A tab that
// was closed or reconnected meanwhile (its generation moved on) stops the attempt after any wait;
// such an attempt never attaches, binds or tears down the tab's current runtime.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/SSH/LoginShellAnswer.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

/// The way to the next hop; closing it is its owner's business.
class ConnectTunnel {
public:
    virtual ~ConnectTunnel() = default;
};

/// A bound terminal channel, opaque to the attempt.
class ConnectTerminal {
public:
    virtual ~ConnectTerminal() = default;
};

/// One session as the attempt uses it; every call blocks.
class ConnectSession {
public:
    virtual ~ConnectSession() = default;
    [[nodiscard]] virtual const std::string& host() const = 0;
    [[nodiscard]] virtual std::uint16_t port() const = 0;
    /// Throws an unknown host key with the session left waiting for `trustHostKey()`.
    virtual void connect(double timeout, std::shared_ptr<ConnectTunnel> via) = 0;
    virtual void trustHostKey() = 0;
    virtual void authenticate(const SSHCredential& credential) = 0;
    virtual void authenticate(const std::string& password) = 0;
    [[nodiscard]] virtual LoginShellAnswer detectLoginShell() = 0;
    [[nodiscard]] virtual std::shared_ptr<ConnectTerminal> openPTY(const std::string& term, int cols,
                                                                   int rows) = 0;
    /// Never fails.
    virtual void disconnect() = 0;
    /// Any thread: the call this session waits in fails at once (the user stopped the attempt).
    virtual void interrupt() {}
};

class ConnectSessionFactory {
public:
    virtual ~ConnectSessionFactory() = default;
    /// Every session of one attempt shares the host-key store and the keyboard-interactive responder.
    /// `asker` names the host to the user when it asks a keyboard-interactive question ("第 1 个跳板机
    /// ops@bastion:22").
    [[nodiscard]] virtual std::shared_ptr<ConnectSession> makeSession(const std::string& host,
                                                                      std::uint16_t port,
                                                                      const std::string& username,
                                                                      const std::string& asker) = 0;
};

class ConnectTunnelOpener {
public:
    virtual ~ConnectTunnelOpener() = default;
    [[nodiscard]] virtual std::shared_ptr<ConnectTunnel> openTunnel(
        const std::shared_ptr<ConnectSession>& over, const std::string& host, std::uint16_t port) = 0;
};

/// The question about a host key seen for the first time. A chain asks about each of its hosts,
/// so every question names its host and port and says whether it is a jump host.
struct HostKeyQuestion {
    std::string title;
    std::string text;
    bool operator==(const HostKeyQuestion&) const = default;
};

/// "跳板机" for the only jump host, "第 2 个跳板机" for the second of several.
[[nodiscard]] std::string jumpHostPlace(std::size_t hop, std::size_t hopCount);

/// `hop` is the jump host's place in the chain (0 first), none for the target.
[[nodiscard]] HostKeyQuestion hostKeyQuestion(const HostKeyInfo& key, std::optional<std::size_t> hop,
                                              std::size_t hopCount, const std::string& targetEndpoint);

class ConnectPrompter {
public:
    virtual ~ConnectPrompter() = default;
    /// Asks the user `question` about an unknown host key; true only for "trust and go on".
    /// Blocks this worker, never the GUI thread.
    [[nodiscard]] virtual bool confirmHostKey(const HostKeyInfo& key, const HostKeyQuestion& question) = 0;
};

/// The tab being connected, on the attempt's generation.
class ConnectWorkspaceSink {
public:
    virtual ~ConnectWorkspaceSink() = default;
    /// Still hosted, not closing and still on this attempt's generation.
    [[nodiscard]] virtual bool isCurrent() = 0;
    /// A header notice on the tab.
    virtual void showNotice(const std::string& text) = 0;
    virtual void attach(const std::shared_ptr<ConnectSession>& target,
                        const std::vector<std::shared_ptr<ConnectSession>>& jumpSessions,
                        const std::string& endpoint) = 0;
    virtual void setLoginShell(const std::string& shell) = 0;
    /// The terminal's columns and rows now.
    [[nodiscard]] virtual std::pair<int, int> terminalSize() = 0;
    /// Binds the channel and marks the tab connected to `endpoint`.
    virtual void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string& endpoint) = 0;
    /// Drops the attached session and disconnects the jump sessions given at attach.
    virtual void forgetSession() = 0;
};

class ConnectLog {
public:
    virtual ~ConnectLog() = default;
    virtual void record(const std::string& message, const std::string& detail) = 0;
};

/// What an attempt ended with.
struct ConnectResult {
    /// Nothing on success.
    std::optional<ConnectionFailure> failure;
    /// The host and port whose key failed, for the forget-host-key command.
    std::optional<std::pair<std::string, std::uint16_t>> hostKeyEndpoint;
    /// Stopped by the user or because its tab moved on; `failure` then holds the cancelled texts.
    bool cancelled = false;
    /// Why the tab opened without its login shell's name when the server left the question
    /// unanswered (also in the tab's header).
    std::optional<std::string> loginShellNotice = std::nullopt;
    [[nodiscard]] bool succeeded() const { return !failure; }
};

inline const ConnectionFailure connectionCancelledFailure{"连接已取消", "连接已停止，未保留会话。"};

struct ConnectParts {
    ConnectSessionFactory& sessions;
    ConnectTunnelOpener& tunnels;
    ConnectPrompter& prompter;
    ConnectWorkspaceSink& workspace;
};

/// Runs the attempt on the calling (worker) thread.
[[nodiscard]] ConnectResult attemptConnection(const ConnectionDraft& draft, ConnectParts parts,
                                              double connectTimeout,
                                              const std::shared_ptr<ConnectionCancellation>& cancellation);

/// A new tab's connection: logs the start, shows the connecting notice, runs the attempt and logs
/// exactly one of success, failure or cancellation. The caller removes the tab unless it succeeded.
[[nodiscard]] ConnectResult connectNewWorkspace(const ConnectionDraft& draft, ConnectParts parts,
                                                ConnectLog& log,
                                                const std::shared_ptr<ConnectionCancellation>& cancellation);

/// The failure shown for an error at the session for host:port as `username`.
[[nodiscard]] ConnectResult failureFor(const std::exception& error, const std::string& host,
                                       std::uint16_t port, const std::string& username);

}  // namespace velmora
