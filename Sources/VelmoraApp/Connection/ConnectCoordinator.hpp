#pragma once

// Connects drafts in new remote tabs of the main window. Each attempt runs on a worker thread of
// its own and reaches its tab, the prompts and the log through calls queued to the GUI thread, so
// the GUI thread never waits on a session. A tab that closes makes its attempt stale: the attempt
// then disconnects only the sessions it made, and its late results are dropped. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "VelmoraApp/Connection/HostKeyPrompt.hpp"
#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

class QWidget;

namespace velmora {

class QtHostKeyPrompter;
class ConnectHost;
class Workspace;

struct ConnectOptions {
    /// The window the host-key question is a sheet on; none: an application-modal question.
    QWidget* hostKeyParent = nullptr;
    /// The caller's own stop flag, if it keeps one; `ConnectRequest::stop()` sets it too.
    std::shared_ptr<ConnectionCancellation> cancellation{};
    /// The caller shows a failure where the user started the attempt (the form, the session list):
    /// no tab is marked failed for it.
    bool callerShowsFailure = false;
};

struct ConnectOutcome {
    /// The tab that was connected; only on success.
    std::optional<Uuid> workspaceID{};
    /// Nothing on success.
    std::optional<ConnectionFailure> failure{};
    /// Stopped by the caller, or its tab was closed; `failure` holds the cancelled texts.
    bool cancelled = false;
    /// A reconnect that a newer attempt on its tab replaced; it left the tab alone.
    bool superseded = false;
    [[nodiscard]] bool succeeded() const { return !failure; }
};

/// One connection under way, as its caller holds it. GUI thread.
class ConnectRequest final {
public:
    /// "停止连接": the attempt ends at its next check; an open host-key question is answered no and
    /// a keyboard-interactive prompt closes. The cancelled outcome still comes through the
    /// completion, once the attempt has let go of its sessions.
    void stop();
    [[nodiscard]] bool isFinished() const { return finished; }
    /// The tab being connected; none when the request was cancelled before it made one.
    [[nodiscard]] const std::optional<Uuid>& workspaceID() const { return workspaceID_; }

private:
    friend class ConnectCoordinator;
    std::shared_ptr<ConnectionCancellation> cancellation;
    std::shared_ptr<QtHostKeyPrompter> prompter;
    std::optional<Uuid> workspaceID_;
    std::optional<Uuid> previousID;
    bool callerShowsFailure = false;
    /// Connects an existing tab in place: a failure leaves the tab where it is.
    bool reusesTab = false;
    std::uint64_t generation = 0;
    std::function<void(const ConnectOutcome&)> completion;
    bool finished = false;
};

class ConnectCoordinator final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const ConnectOutcome&)>;

    explicit ConnectCoordinator(ConnectHost& host);
    /// Stops every attempt; their completions are not called.
    ~ConnectCoordinator() override;

    /// Creates a remote tab for `draft` after the active one, activates it and connects it on a
    /// worker. Returns at once; `completion` runs once, later, on the GUI thread. On failure or
    /// cancellation the tab is gone again, and the tab active before comes back when the user still
    /// looked at the attempt's; unless the caller shows it, a failure is also shown in the tab that
    /// was active when the attempt began.
    std::shared_ptr<ConnectRequest> connectInNewWorkspace(ConnectionDraft draft, ConnectOptions options,
                                                          Completion completion);

    /// Connects an existing remote tab anew from its draft, in place (the reconnect flows): a new
    /// attempt generation on the tab makes every earlier attempt on it stale. Nothing is logged and
    /// the tab stays on failure. `completion` runs once, later, on the GUI thread. Null when the tab
    /// has no draft.
    std::shared_ptr<ConnectRequest> reconnectWorkspace(Workspace& workspace, double connectTimeout,
                                                       Completion completion);

    /// Sends a key typed while tab `id` connects (at a form or a question over it) to that tab's
    /// terminal, which holds it for the shell.
    [[nodiscard]] TypedKeys typedKeysFor(const Uuid& id) const;

    /// Stops every attempt without calling their completions (quitting).
    void stopAll();
    /// Attempts whose outcome has not arrived yet.
    [[nodiscard]] std::size_t runningCount() const;
    /// Host keys kept in memory for the run, shared by every attempt's store.
    [[nodiscard]] const std::shared_ptr<HostKeysAcceptedThisRun>& acceptedHostKeys() const {
        return hostKeysAcceptedThisRun;
    }

private:
    struct Running;
    using AttemptRunner = std::function<ConnectResult(const ConnectionDraft&, ConnectParts, ConnectLog&,
                                                      const std::shared_ptr<ConnectionCancellation>&)>;
    /// Runs `runner` for `workspace` on a worker of its own, on a new attempt generation.
    void launch(const std::shared_ptr<ConnectRequest>& request, Workspace& workspace, ConnectionDraft draft,
                QWidget* hostKeyParent, AttemptRunner runner);
    void finish(const std::shared_ptr<ConnectRequest>& request, ConnectResult result);
    void finishInPlace(const std::shared_ptr<ConnectRequest>& request, ConnectResult result,
                       Workspace* workspace);
    void workspaceClosing(const Uuid& id);
    void complete(const std::shared_ptr<ConnectRequest>& request, const ConnectOutcome& outcome);

    ConnectHost& host;
    std::vector<std::shared_ptr<Running>> running;
    // Host keys accepted while ~/.velmora/known_hosts cannot be read or written: reconnects need
    // not ask again.
    const std::shared_ptr<HostKeysAcceptedThisRun> hostKeysAcceptedThisRun =
        std::make_shared<HostKeysAcceptedThisRun>();
};

}  // namespace velmora
