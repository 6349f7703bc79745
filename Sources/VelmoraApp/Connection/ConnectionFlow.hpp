#pragma once

// Connecting as the user starts it: the connection form (one at a time, over the window the user
// works in), the new remote tabs its attempts and the session list's make, and finishing a
// connection (the tab named, the newest recent, the stored secret reconciled, the session list
// refreshed and closed). Owns the connect coordinator and is its host. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>

#include "VelmoraApp/Connection/ConnectCoordinator.hpp"
#include "VelmoraApp/Connection/ConnectHost.hpp"

class QWidget;

namespace velmora {

class ConnectionFormWindow;
class CredentialStore;
class MainWindowController;
class SessionRepository;
class ThemeProviding;
class WindowRegistry;

class ConnectionFlow final : public QObject, public ConnectHost {
    Q_OBJECT

public:
    struct Parts {
        MainWindowController& mainWindow;
        WindowRegistry& windows;
        SessionRepository& sessionRepository;
        const CredentialStore& credentialStore;
        ThemeProviding* themeProvider = nullptr;
        BackgroundReaper& reaper;
        std::shared_ptr<OperationLog> operationLog;
    };
    /// The session list as connecting sees it; each may be left empty.
    struct SessionListLink {
        std::function<QWidget*()> window;
        std::function<void()> reload;
        /// A connection succeeded, from wherever it was made.
        std::function<void()> connected;
    };

    explicit ConnectionFlow(Parts parts);
    ~ConnectionFlow() override;

    SessionListLink sessionList;

    /// Connects `draft` in a new remote tab after the active one; returns at once. `completion`
    /// runs once, later, on the GUI thread: success carries the tab's id; on failure or stop the
    /// tab is gone again and the tab active before is back. `stop()` on the answer stops it.
    std::shared_ptr<ConnectRequest> connectInNewWorkspace(ConnectionDraft draft, ConnectOptions options,
                                                          ConnectCoordinator::Completion completion);
    [[nodiscard]] ConnectCoordinator& connector() { return *connector_; }

    /// Opens the connection form filled with `initial` over `over` (else the active window, else
    /// the session list). One form at a time: while one is open it is only brought forward.
    /// With `failure`, the form opens saying why an attempt with these entries failed.
    void presentConnectionForm(const ConnectionDraft& initial, QWidget* over = nullptr,
                               const std::optional<ConnectionFailure>& failure = std::nullopt);
    /// "新建标签页…": a blank form.
    void showConnectionForm();
    [[nodiscard]] ConnectionFormWindow* connectionForm() const;

    /// After a connection from the form, the session list or the reconnect command: names the tab
    /// and marks it connected, records the newest recent, reconciles the keyring when the form gave
    /// a remember choice, refreshes and closes the session list.
    void finishConnection(const ConnectionDraft& draft, std::optional<bool> rememberCredentials,
                          const std::optional<Uuid>& workspaceID);
    /// Saves the secret (remember on) or only tells of one kept (off), off the GUI thread; a notice
    /// goes to the connection's tab (else the active one), and a keyring failure to the log too.
    void reconcileStoredCredential(const ConnectionDraft& draft, bool remember,
                                   const std::optional<Uuid>& workspaceID);
    [[nodiscard]] const std::optional<std::pair<std::string, std::uint16_t>>& lastHostKeyEndpoint() const {
        return lastHostKeyEndpoint_;
    }

    // The coordinator's host.
    [[nodiscard]] Workspace* hostedWorkspace(const Uuid& id) const override;
    [[nodiscard]] std::optional<Uuid> activeWorkspaceID() const override;
    Workspace& insertRemoteWorkspace(const ConnectionDraft& draft) override;
    void removeWorkspace(const Uuid& id, const std::optional<Uuid>& previous) override;
    void reportFailure(const ConnectionFailure& failure, Workspace* workspace) override;
    void noteHostKeyEndpoint(std::pair<std::string, std::uint16_t> endpoint) override {
        lastHostKeyEndpoint_ = std::move(endpoint);
    }
    [[nodiscard]] BackgroundReaper& reaper() const override { return parts_.reaper; }
    [[nodiscard]] const std::shared_ptr<OperationLog>& operationLog() const override {
        return parts_.operationLog;
    }

private:
    Parts parts_;
    QPointer<ConnectionFormWindow> connectionForm_;
    std::optional<std::pair<std::string, std::uint16_t>> lastHostKeyEndpoint_;
    // Last: its attempts are stopped before anything they reach goes away.
    std::unique_ptr<ConnectCoordinator> connector_;
};

}  // namespace velmora
