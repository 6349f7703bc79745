/*
 * Binds the list's callbacks to the repository, the keyring lookup and the shell's services, and
 * brings the rows up to date after a change. Connecting and editing a row both start in readDraft,
 * whose draft arrives in a later event; for a connect, connectDraft then picks the form or a
 * direct attempt. Delete and rename finish within the call: change the repository, reload the
 * rows, write the status. An import reads on its own thread and returns through finishImport. The
 * services are optional functions, so each is tested before it is called.
 */
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"

#include <QCoreApplication>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"
#include "VelmoraCore/Interface/Connection/SessionListActions.hpp"
#include "VelmoraCore/Stores/SSHConfigParser.hpp"

namespace velmora {

namespace {

std::chrono::system_clock::time_point now() {
    return std::chrono::system_clock::now();
}

}  // namespace

SessionListCoordinator::SessionListCoordinator(SessionRepository& repository, CredentialStore credentials,
                                               std::shared_ptr<OperationLog> operationLog,
                                               SessionListServices services, ThemeProviding* themeProvider,
                                               QObject* parent)
    : QObject(parent),
      repository_(repository),
      // Answers come back through the application object; the lookup drops those that arrive
      // after it is gone.
      credentialLookup_(std::move(credentials),
                        [](std::function<void()> job) {
                            // Queued, so the job runs from the event loop of the application's
                            // thread and not inside the worker's call that delivers it.
                            QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
                        }),
      operationLog_(std::move(operationLog)),
      services_(std::move(services)),
      list_(std::make_unique<SessionListController>(themeProvider)) {
    const QPointer<SessionListCoordinator> self(this);
    list_->onNew = [self] {
        if (self && self->services_.presentConnectionForm)
            self->services_.presentConnectionForm(blankConnectionDraft(), self->listWindow());
    };
    list_->onEdit = [self](const SessionListEntry& entry) {
        if (self)
            self->editFromList(entry);
    };
    list_->onDelete = [self](const SessionListEntry& entry) {
        if (self)
            self->deleteFromList(entry);
    };
    list_->onRename = [self](const SessionListEntry& entry, const std::string& name) {
        if (self)
            self->renameSession(entry, name);
    };
    list_->onImport = [self] {
        if (self)
            self->performImport(false);
    };
    list_->onConnect = [self](const SessionListEntry& entry) {
        if (self)
            self->connectFromList(entry);
    };
    // With the coordinator gone the answer is yes, so the window does not get stuck open.
    list_->shouldClose = [self] { return !self || self->mayCloseList(); };
    reloadSessionList(std::nullopt);
}

// Defaulted here because the unique_ptr needs the complete SessionListController to delete it, and
// the header only declares that class.
SessionListCoordinator::~SessionListCoordinator() = default;

// Quitting is tried only when both services are set and the main window is reported off screen;
// otherwise the list may simply hide. A false from quitFromClose keeps the list open.
bool SessionListCoordinator::mayCloseList() {
    // With the main window minimised or hidden, closing the last window on screen means quitting.
    if (!services_.isMainWindowOnScreen || services_.isMainWindowOnScreen() || !services_.quitFromClose)
        return true;
    return services_.quitFromClose();
}

QWidget* SessionListCoordinator::listWindow() const {
    return list_->window();
}

void SessionListCoordinator::reloadSessionList(const std::optional<Uuid>& selecting) {
    list_->reload(repository_.sortedBookmarks(), repository_.store.recents(), selecting);
}

void SessionListCoordinator::showSessionList() {
    reloadSessionList(std::nullopt);
    list_->show();
}

bool SessionListCoordinator::isFormOpen() const {
    return services_.isConnectionFormOpen && services_.isConnectionFormOpen();
}

void SessionListCoordinator::readDraft(const SessionListEntry& entry,
                                       std::function<void(ConnectionDraft)> then) {
    // Connect and edit share this counter, so the latest request of either kind wins. Asking for
    // row A takes 1 and row B takes 2; when A's answer arrives, 1 != 2 and it is dropped without
    // ending the reading state, which B's answer still needs.
    const std::uint64_t asked = ++draftRequest_;
    list_->beginReadingKeyring();
    // The outer function does the slow read with the store; the function it returns carries the
    // finished draft back and is the part that touches the list. The profile is copied because the
    // read outlasts the caller's reference.
    credentialLookup_.run([this, profile = entry.profile, asked,
                           then = std::move(then)](const CredentialStore& store) -> std::function<void()> {
        // Runs only while this coordinator and its lookup live.
        return [this, draft = SessionListActions::draft(profile, store), asked, then] {
            if (asked != draftRequest_)
                return;
            list_->endReadingKeyring();
            then(draft);
        };
    });
}

void SessionListCoordinator::connectFromList(const SessionListEntry& entry) {
    // Spares the keyring read when a form is already open; connectDraft asks again because one may
    // open during the read.
    if (isFormOpen())
        return;
    readDraft(entry, [this, entry](const ConnectionDraft& draft) { connectDraft(entry, draft); });
}

void SessionListCoordinator::editFromList(const SessionListEntry& entry) {
    readDraft(entry, [this](const ConnectionDraft& draft) {
        if (services_.presentConnectionForm)
            services_.presentConnectionForm(draft, listWindow());
    });
}

void SessionListCoordinator::connectDraft(const SessionListEntry& entry, const ConnectionDraft& draft) {
    // A form opened while the keyring answered, or a row's attempt began: the row does nothing.
    if (isFormOpen() || list_->presenter().isBusy())
        return;
    if (SessionListActions::route(draft) == SessionListActions::ListConnectRoute::openForm) {
        if (services_.presentConnectionForm)
            services_.presentConnectionForm(draft, listWindow());
        return;
    }
    // Tested before beginConnecting, since without this service no completion would come to end
    // the busy state.
    if (!services_.connectInNewWorkspace)
        return;
    list_->beginConnecting(entry);
    const QPointer<SessionListCoordinator> self(this);
    services_.connectInNewWorkspace(draft, listWindow(), [self, draft](const ConnectOutcome& outcome) {
        if (!self)
            return;
        // Tested before success, because a cancelled attempt would otherwise be shown as a
        // failure.
        if (outcome.cancelled) {
            // Declined at a sign-in question: said as the form says it.
            self->list_->endConnecting();
            self->list_->showStatus("已取消连接。");
            return;
        }
        // Success also needs a workspace id, which is dereferenced below. An outcome without
        // failure details gets a generic text.
        if (!outcome.succeeded() || !outcome.workspaceID) {
            self->list_->showFailure(outcome.failure.value_or(ConnectionFailure{"连接失败", ""}));
            return;
        }
        // Not busy first: the finishing step closes only a list that waits for nothing.
        self->list_->endConnecting();
        if (self->services_.finishConnection)
            self->services_.finishConnection(draft, *outcome.workspaceID);
    });
}

void SessionListCoordinator::deleteFromList(const SessionListEntry& entry) {
    const SessionListActions::DeleteReport report =
        SessionListActions::deleteEntry(entry, repository_, *operationLog_, now());
    // Set only when the deletion leaves stored secrets to remove. The empty function returned from
    // the job means there is nothing to do back on the GUI thread.
    if (report.secretsToForget) {
        // Behind any read already asked, on the same worker.
        credentialLookup_.run([profile = *report.secretsToForget](const CredentialStore& store) {
            SessionListActions::forgetSecrets(profile, store);
            return std::function<void()>();
        });
    }
    reloadSessionList(std::nullopt);
    list_->showStatus(report.status);
}

void SessionListCoordinator::renameSession(const SessionListEntry& entry, const std::string& name) {
    const SessionListStatus status =
        SessionListActions::rename(entry, name, repository_, *operationLog_, now());
    // Selecting by id keeps the renamed row selected even if its place in the list changes.
    reloadSessionList(entry.id());
    list_->showStatus(status);
}

void SessionListCoordinator::performImport(bool announceWithAlert,
                                           const std::optional<std::filesystem::path>& file) {
    if (isImporting_)
        return;
    isImporting_ = true;
    if (!announceWithAlert)
        list_->showStatus(SessionListActions::importingText());
    const QPointer<SessionListCoordinator> self(this);
    // Assigning joins the previous reader. That wait is short: isImporting_ is cleared only by
    // finishImport, which the old thread queues as its last step. The worker merely carries the
    // QPointer along; it is tested on the GUI thread.
    importReader_ =
        std::jthread([self, announceWithAlert, path = file.value_or(SSHConfigParser::defaultConfigURL())] {
            auto read =
                std::make_shared<SessionListActions::ReadConfig>(SessionListActions::readConfig(path));
            // The library changes on the GUI thread only; dropped when the coordinator is gone.
            QMetaObject::invokeMethod(
                qApp,
                [self, announceWithAlert, read] {
                    if (self)
                        self->finishImport(*read, announceWithAlert);
                },
                Qt::QueuedConnection);
        });
}

void SessionListCoordinator::finishImport(const SessionListActions::ReadConfig& read,
                                          bool announceWithAlert) {
    // Cleared before the result is handled, so a further import can start whatever this one found.
    isImporting_ = false;
    const SessionListActions::ImportReport report =
        SessionListActions::importRead(read, announceWithAlert, repository_, *operationLog_, now());
    // An import that adds nothing leaves the rows and the selection as they are.
    if (report.changedLibrary) {
        reloadSessionList(std::nullopt);
        if (services_.reloadFormBookmarks)
            services_.reloadFormBookmarks();
    }
    if (!announceWithAlert)
        list_->showStatus(SessionListStatus{report.title, report.isError});
    else if (services_.showAlert)
        services_.showAlert(toQString(report.title), toQString(report.message));
}

}  // namespace velmora
