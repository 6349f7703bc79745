#pragma once

// Answers the session list's callbacks: it owns the list window, reads and changes the session
// library for delete, rename and import (with their status lines and log lines), fills a row's
// draft from the keyring, and either connects the row at once or opens the connection form. What
// it needs of the shell (the form, connecting in a new tab, finishing a connection, alerts)
// arrives as `SessionListServices`. While the main window is off screen the list is the program's
// only window, so closing it quits. GUI thread only; it never waits for a connection or the
// keyring: a row's secrets are read on a worker, and an answer for a row the user has since left
// for another is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QObject>
#include <QPointer>

#include "VelmoraApp/Connection/ConnectCoordinator.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/Interface/Connection/SessionListActions.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Stores/CredentialLookup.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/SessionCatalog.hpp"

class QWidget;

namespace velmora {

class SessionListController;

struct SessionListServices {
    /// Opens the connection form with the draft over the window.
    std::function<void(const ConnectionDraft& draft, QWidget* over)> presentConnectionForm;
    /// Whether a connection form is open; a row then does not connect.
    std::function<bool()> isConnectionFormOpen;
    /// Connects the draft in a new tab of the main window and answers once, later, on the GUI thread.
    std::function<void(const ConnectionDraft& draft, QWidget* hostKeyParent,
                       std::function<void(const ConnectOutcome&)> completion)>
        connectInNewWorkspace;
    /// Names that tab, records the recent and closes the list; then the main window's terminal
    /// takes the keyboard.
    std::function<void(const ConnectionDraft& draft, const Uuid& workspaceID)> finishConnection;
    /// An informational alert (the menu's import).
    std::function<void(const QString& title, const QString& message)> showAlert;
    /// Rebuilds an open form's bookmark menu after an import.
    std::function<void()> reloadFormBookmarks;
    /// Whether the main window is on screen (shown and not minimised).
    std::function<bool()> isMainWindowOnScreen;
    /// Quits as closing the main window does, asking first when tabs still run something;
    /// answers whether the window being closed may close now.
    std::function<bool()> quitFromClose;
};

class SessionListCoordinator final : public QObject {
    Q_OBJECT

public:
    SessionListCoordinator(SessionRepository& repository, CredentialStore credentials,
                           std::shared_ptr<OperationLog> operationLog, SessionListServices services,
                           ThemeProviding* themeProvider = nullptr, QObject* parent = nullptr);
    ~SessionListCoordinator() override;

    [[nodiscard]] SessionListController& list() const { return *list_; }
    [[nodiscard]] QWidget* listWindow() const;

    /// The sorted bookmarks and the recents into the list.
    void reloadSessionList(const std::optional<Uuid>& selecting);
    /// Reloads and shows the list (the menu command).
    void showSessionList();

    /// Reads the row's secrets, then connects it, or opens the form when it lacks a password.
    void connectFromList(const SessionListEntry& entry);
    /// Reads the row's secrets, then opens the form with them.
    void editFromList(const SessionListEntry& entry);
    void deleteFromList(const SessionListEntry& entry);
    void renameSession(const SessionListEntry& entry, const std::string& name);
    /// Imports ~/.ssh/config (or the given file); the list reports in its status line, the menu
    /// in an alert. The file is read and parsed on a worker (a config of thousands of hosts held
    /// the window), then added to the library on the GUI thread; a call while one runs is ignored.
    void performImport(bool announceWithAlert,
                       const std::optional<std::filesystem::path>& file = std::nullopt);
    [[nodiscard]] bool isImporting() const { return isImporting_; }

private:
    /// The list's close: only hides it while the main window is on screen, else it quits.
    bool mayCloseList();
    /// The row's draft with its stored secrets, read on the keyring's worker; `then` runs later
    /// unless a newer row's request replaced this one.
    void readDraft(const SessionListEntry& entry, std::function<void(ConnectionDraft)> then);
    void connectDraft(const SessionListEntry& entry, const ConnectionDraft& draft);
    [[nodiscard]] bool isFormOpen() const;
    void finishImport(const SessionListActions::ReadConfig& read, bool announceWithAlert);

    SessionRepository& repository_;
    CredentialLookup credentialLookup_;
    std::shared_ptr<OperationLog> operationLog_;
    SessionListServices services_;
    std::unique_ptr<SessionListController> list_;
    /// The newest draft asked of the keyring; older answers are dropped.
    std::uint64_t draftRequest_ = 0;
    bool isImporting_ = false;
    /// Reads the file of the running import; joined (it only parses a file) when this goes.
    std::jthread importReader_;
};

}  // namespace velmora
