#pragma once

// Runs the forwarding rules of one connected SSH session: local and dynamic rules listen on this
// machine (a dynamic rule speaks SOCKS5 with each client first), remote rules listen on the server.
// Every accepted connection is served on a thread of its own (one slow client never stalls the
// others) through a direct TCP/IP or server-forwarded channel and a channel pump; a rule serves at
// most `connectionLimit` at once and closes further clients at once, counting them in its last
// error. Connection failures are never thrown: they become the rule's last error.
//
// Threads: public operations are blocking calls for worker threads. `mutex_` of the shared state
// guards the rule table only; no I/O happens under it. Stopping a rule stops its listener at once
// and leaves its running connections to end by themselves; `close()` (also run by the destructor)
// stops every rule and then stops and joins every connection thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class SSHSession;

/// The running state of one rule.
struct PortForwardRule {
    Uuid id;
    PortForwardSpec spec;
    std::int64_t connectionCount = 0;
    std::optional<std::string> lastError;
    bool operator==(const PortForwardRule&) const = default;
};

/// A rule whose last start failed, and what the failure said.
struct PortForwardFailedStart {
    PortForwardSpec spec;
    std::string text;
    bool operator==(const PortForwardFailedStart&) const = default;
};

/// The text a forwarding failure is shown and logged with: what the session, the listener or the
/// server said, in words, without the library's number.
[[nodiscard]] std::string forwardFailureText(const std::exception& failure);

class PortForwardManager final {
public:
    /// Connections one rule serves at once.
    static constexpr std::int64_t connectionLimit = 256;

    /// Hears of every failure of a running rule (a channel the server refused, a target out of
    /// reach) with the rule and the text its last error now holds, on the thread that met it.
    using FailureObserver = std::function<void(const PortForwardSpec& spec, const std::string& text)>;

    /// Hears that the list of failed starts changed (a rule failed to start, or one that had failed
    /// started or was forgotten), on the thread that changed it; `failedStarts()` has the list.
    using FailedStartsObserver = std::function<void()>;

    explicit PortForwardManager(std::shared_ptr<SSHSession> session, FailureObserver onFailure = {},
                                FailedStartsObserver onFailedStartsChanged = {});
    PortForwardManager(const PortForwardManager&) = delete;
    PortForwardManager& operator=(const PortForwardManager&) = delete;
    ~PortForwardManager();

    /// Starts a rule and returns its new id. Throws PortForwardSpecError for its own refusals (among
    /// them every start once `stopAll()` ran) and passes the session's SSHError through unchanged;
    /// a failed start leaves nothing open.
    Uuid start(const PortForwardSpec& spec);
    /// Stops the rule if it runs; never fails.
    void stop(const Uuid& id);
    /// Stops every running rule for good: later starts, and starts still under way, are refused.
    void stopAll();
    /// The running rules in ascending order of bind port.
    [[nodiscard]] std::vector<PortForwardRule> rules() const;
    /// Rules whose last start failed (the server refused, the port was taken), oldest first; a rule
    /// leaves the list when it starts or is forgotten. A start refused because the rule already
    /// runs, or because forwarding stopped, is no failure of the rule.
    [[nodiscard]] std::vector<PortForwardFailedStart> failedStarts() const;
    /// The text of the rule's last failed start, if it has one.
    [[nodiscard]] std::optional<std::string> failedStart(const PortForwardSpec& spec) const;
    /// The rule was deleted: its failed start is no longer shown.
    void forgetFailedStart(const PortForwardSpec& spec);
    /// Stops every rule and every connection and joins their threads.
    void close();

    [[nodiscard]] const std::shared_ptr<SSHSession>& session() const;

private:
    class Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora
