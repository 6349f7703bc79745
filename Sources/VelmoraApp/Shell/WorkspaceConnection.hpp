#pragma once

// The connection side of a remote tab: what it was connected from, its signed-in target and jump
// sessions, the endpoint key and the forwarding manager with the restore of the endpoint's saved
// rules. Whatever may wait for a session (a disconnect, a rule starting or stopping) runs on the
// tab's reaper, in the order it was handed over.
// Lives on the GUI thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/Interface/Forwarding/ForwardingRestore.hpp"

namespace velmora {

class BackgroundReaper;
class PortForwardManager;
class PortForwardRuleStore;
class SSHSession;

class WorkspaceConnection final : public QObject {
    Q_OBJECT

public:
    /// The sessions a teardown takes over, to disconnect in its own order.
    struct Sessions {
        std::shared_ptr<SSHSession> target;
        /// First hop first.
        std::vector<std::shared_ptr<SSHSession>> jumps;
    };

    WorkspaceConnection(std::shared_ptr<PortForwardRuleStore> forwardStore, BackgroundReaper& reaper);
    ~WorkspaceConnection() override;

    /// The connected target session (set by `adopt`).
    [[nodiscard]] const std::shared_ptr<SSHSession>& session() const { return session_; }
    /// What a remote tab was connected from (duplicating and reconnecting use it).
    [[nodiscard]] const std::optional<ConnectionDraft>& draft() const { return draft_; }
    void setDraft(ConnectionDraft draft) { draft_ = std::move(draft); }
    /// "user@host[:port]" of the attached session.
    [[nodiscard]] const std::optional<std::string>& endpointKey() const { return endpointKey_; }
    /// Runs the attached session's forwarding rules; present while a session is attached.
    [[nodiscard]] const std::shared_ptr<PortForwardManager>& forwardManager() const {
        return forwardManager_;
    }
    [[nodiscard]] const std::shared_ptr<PortForwardRuleStore>& forwardStore() const { return forwardStore_; }

    /// Gets a notice for the tab's header (a saved rule that could not start), on the GUI thread.
    std::function<void(const QString&)> onNotice;
    /// The notice `shown` of a saved rule that could not start no longer holds (the rule started,
    /// or was deleted): the header, if it still shows it, shows `next` instead, or nothing.
    std::function<void(const QString& shown, const std::optional<QString>& next)> onRestoreNoticeChanged;

    /// Takes over a connect attempt's target and jump sessions (first hop first) under `endpointKey`
    /// with a new forwarding manager; a manager of an earlier connection stops first.
    void adopt(std::shared_ptr<SSHSession> target, std::vector<std::shared_ptr<SSHSession>> jumps,
               std::string endpointKey);
    /// Drops the target session (its owner disconnects it), stops forwarding and disconnects the
    /// jump sessions, last to first, off the GUI thread.
    void forgetSession();
    /// Starts the endpoint's saved rules on `manager` off the GUI thread; they stop again when the
    /// tab lets go of that manager meanwhile.
    void restoreForwarding(const std::shared_ptr<PortForwardManager>& manager, const std::string& endpoint);
    /// Lets go of the forwarding manager: its rules stop off the GUI thread, for good.
    void stopForwarding();
    /// Ends a running restore and hands the forwarding manager over without stopping it.
    [[nodiscard]] std::shared_ptr<PortForwardManager> releaseForwarding();
    /// Hands the sessions over without disconnecting them.
    [[nodiscard]] Sessions releaseSessions();

private:
    /// The manager's failed starts changed.
    void failedStartsChanged();

    std::shared_ptr<SSHSession> session_;
    std::vector<std::shared_ptr<SSHSession>> jumpSessions_;
    std::optional<ConnectionDraft> draft_;
    std::optional<std::string> endpointKey_;
    std::shared_ptr<PortForwardManager> forwardManager_;
    const std::shared_ptr<PortForwardRuleStore> forwardStore_;
    BackgroundReaper& reaper_;
    /// Cleared when the tab lets go of the manager the current restore runs on.
    std::shared_ptr<std::atomic<bool>> forwardingCurrent_;
    /// The current manager's rules the restore could not start, and the notice shown for them.
    UnrestoredRulesNotice unrestored_;
};

}  // namespace velmora
