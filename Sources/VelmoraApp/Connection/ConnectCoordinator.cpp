/*
 * Runs each SSH connection attempt on its own worker thread and brings its effects back to the GUI
 * thread. launch() gives the tab a new generation number, starts the worker and lists it in
 * running. The worker changes its tab only through queued calls, and a call whose generation is no
 * longer current is dropped or has its sessions closed instead. The result is queued last and
 * reaches finish(), which hands the thread to the reaper and settles new tabs and reconnected ones
 * differently. stopAll() empties the list, so results arriving after it are ignored.
 */
#include "VelmoraApp/Connection/ConnectCoordinator.hpp"

#include <chrono>
#include <thread>

#include "VelmoraApp/Connection/ConnectHost.hpp"
#include "VelmoraApp/Connection/HostKeyPrompt.hpp"
#include "VelmoraApp/Connection/KeyboardInteractivePrompt.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraCore/Interface/Connection/KeyboardInteractiveReply.hpp"
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

// Lives on the GUI thread; the worker only queues calls to it. It goes (deleteLater) when the last
// holder of its link lets go, after every call queued before.
class AttemptContext final : public QObject {
public:
    // Keeps the tab's id and not a pointer, since the tab may be destroyed while the attempt runs.
    AttemptContext(ConnectCoordinator& coordinator, ConnectHost& host, Uuid workspaceID)
        : coordinator(&coordinator), host(host), workspaceID(std::move(workspaceID)) {}

    /// The tab, while it exists and waits for this attempt.
    Workspace* workspace(const WorkspaceConnectState& state, std::uint64_t generation) const {
        // The coordinator is tested first because the host reference is only valid as long as it
        // lives. Even for a current attempt the lookup may return null, if the tab is gone.
        if (!coordinator || !state.isCurrent(generation))
            return nullptr;
        return host.hostedWorkspace(workspaceID);
    }

    // The host lives as long as the coordinator.
    const QPointer<ConnectCoordinator> coordinator;
    ConnectHost& host;
    const Uuid workspaceID;
    // Set before the worker starts and called on the GUI thread with the final result.
    std::function<void(ConnectResult)> onResult;
};

// What the worker holds of its tab.
struct AttemptLink {
    AttemptLink(AttemptContext* context, std::shared_ptr<WorkspaceConnectState> state,
                std::uint64_t generation, BackgroundReaper& reaper)
        : context(context), state(std::move(state)), generation(generation), reaper(reaper) {}
    // The last holder may be the worker's thread, where deleting a GUI thread object directly
    // would be wrong; deleteLater() may be called from any thread.
    ~AttemptLink() { context->deleteLater(); }
    // A copy would run the destructor a second time and release the context while the other link
    // still uses it.
    AttemptLink(const AttemptLink&) = delete;
    AttemptLink& operator=(const AttemptLink&) = delete;

    /// Runs `action` on the GUI thread on the tab if it still waits for this attempt, else `ifStale`.
    void post(std::function<void(Workspace&)> action, std::function<void()> ifStale = {}) const {
        // Captures the context, state and generation by value and not the link, which may be gone
        // when the call runs. The staleness test happens at that moment on the GUI thread, so a
        // tab that closed after the posting is still caught.
        QMetaObject::invokeMethod(
            context,
            [context = context, state = state, generation = generation, action = std::move(action),
             ifStale = std::move(ifStale)] {
                if (Workspace* workspace = context->workspace(*state, generation))
                    action(*workspace);
                else if (ifStale)
                    ifStale();
            },
            Qt::QueuedConnection);
    }

    AttemptContext* const context;
    const std::shared_ptr<WorkspaceConnectState> state;
    const std::uint64_t generation;
    BackgroundReaper& reaper;
};

// Returns null for a null session as well as for one of another type, because dynamic_cast passes
// null through.
std::shared_ptr<SSHSession> engineSession(const std::shared_ptr<ConnectSession>& session) {
    const auto* own = dynamic_cast<const SSHConnectSession*>(session.get());
    return own != nullptr ? own->session() : nullptr;
}

// Disconnects, off the GUI thread, what a stale attempt still handed over.
void disconnectLater(BackgroundReaper& reaper, std::shared_ptr<SSHSession> target,
                     std::vector<std::shared_ptr<SSHSession>> jumps) {
    // Goes from the far end back: with jumps A and B the order is target, B, A, so that each
    // session is closed before the one that carries it.
    reaper.run([target = std::move(target), jumps = std::move(jumps)] {
        if (target)
            target->disconnect();
        for (auto it = jumps.rbegin(); it != jumps.rend(); ++it)
            (*it)->disconnect();
    });
}

// The tab as the attempt on its worker sees it: reads come from the shared state, changes are
// queued to the GUI thread and dropped there when the tab moved on.
class QueuedWorkspaceSink final : public ConnectWorkspaceSink {
public:
    explicit QueuedWorkspaceSink(std::shared_ptr<AttemptLink> link) : link(std::move(link)) {}

    // Answered directly on the worker from the shared state, without waiting for the GUI thread.
    bool isCurrent() override { return link->state->isCurrent(link->generation); }

    void showNotice(const std::string& text) override {
        link->post([text](Workspace& workspace) { workspace.feedSystem(toQString(text)); });
    }

    void attach(const std::shared_ptr<ConnectSession>& target,
                const std::vector<std::shared_ptr<ConnectSession>>& jumpSessions,
                const std::string& endpoint) override {
        // The sessions are unwrapped on the worker, and both callbacks below share ownership of
        // them, so whichever runs finds them alive.
        std::vector<std::shared_ptr<SSHSession>> jumps;
        for (const auto& jump : jumpSessions)
            jumps.push_back(engineSession(jump));
        auto session = engineSession(target);
        BackgroundReaper& reaper = link->reaper;
        // If the tab has moved on nobody would own these sessions, so the stale branch disconnects
        // them through the reaper.
        link->post(
            [session, jumps, endpoint](Workspace& workspace) { workspace.attach(session, jumps, endpoint); },
            [&reaper, session, jumps] { disconnectLater(reaper, session, jumps); });
    }

    void setLoginShell(const std::string& shell) override {
        link->post([shell](Workspace& workspace) { workspace.loginShell = shell; });
    }

    // Read from the shared state because the worker may not touch the terminal widget.
    std::pair<int, int> terminalSize() override { return link->state->terminalSize(); }

    void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string& endpoint) override {
        const auto* own = dynamic_cast<const SSHConnectTerminal*>(terminal.get());
        std::shared_ptr<PTYChannel> channel = own != nullptr ? own->channel : nullptr;
        BackgroundReaper& reaper = link->reaper;
        // The channel is bound before the phase turns to connected, so a tab that reports itself
        // connected already has its channel.
        link->post(
            [channel, endpoint](Workspace& workspace) {
                workspace.bind(channel);
                workspace.setPhase(WorkspacePhase::connected);
                workspace.setEndpoint(toQString(endpoint), false);
            },
            [&reaper, channel] {
                // The terminal may not have been of the expected type, which leaves the channel
                // null. Closing goes to the reaper to keep the GUI thread free.
                if (channel)
                    reaper.run([channel] { channel->close(); });
            });
    }

    // No stale branch is needed here: a tab that has moved on has nothing of this attempt to
    // forget.
    void forgetSession() override {
        link->post([](Workspace& workspace) { workspace.connection().forgetSession(); });
    }

private:
    const std::shared_ptr<AttemptLink> link;
};

class OperationConnectLog final : public ConnectLog {
public:
    explicit OperationConnectLog(std::shared_ptr<OperationLog> log) : log(std::move(log)) {}
    void record(const std::string& message, const std::string& detail) override {
        log->record(OperationCategory::connection, message, detail, std::chrono::system_clock::now());
    }

private:
    const std::shared_ptr<OperationLog> log;
};

constexpr std::string_view typedKeysUnsentNotice = "连接期间输入的内容没有发送给远端终端。";

ConnectOutcome cancelledOutcome() {
    return {.workspaceID = std::nullopt, .failure = connectionCancelledFailure, .cancelled = true};
}

}  // namespace

// Pairs a request with its thread. Destroying a std::jthread that still runs joins it, so the
// worker is moved out before an entry is dropped; otherwise the GUI thread would wait for the
// network.
struct ConnectCoordinator::Running {
    std::shared_ptr<ConnectRequest> request;
    std::unique_ptr<std::jthread> worker;
};

// Cancels before dismissing the prompt, so a worker woken from the prompt already sees the
// cancellation. It does not mark the request finished: the worker still delivers a result, and
// finish() reports it. The prompter is null until launch() has made it.
void ConnectRequest::stop() {
    if (finished)
        return;
    cancellation->cancel();
    if (prompter)
        prompter->dismiss();
}

ConnectCoordinator::ConnectCoordinator(ConnectHost& host) : host(host) {}

ConnectCoordinator::~ConnectCoordinator() {
    // Outcomes still queued after this find the QPointer in onResult null and are dropped.
    stopAll();
}

std::size_t ConnectCoordinator::runningCount() const {
    return running.size();
}

std::shared_ptr<ConnectRequest> ConnectCoordinator::connectInNewWorkspace(ConnectionDraft draft,
                                                                          ConnectOptions options,
                                                                          Completion completion) {
    auto request = std::make_shared<ConnectRequest>();
    request->cancellation =
        options.cancellation ? options.cancellation : std::make_shared<ConnectionCancellation>();
    request->completion = std::move(completion);
    request->callerShowsFailure = options.callerShowsFailure;
    // The caller may pass in a cancellation that was already triggered.
    if (request->cancellation->isCancelled()) {
        // Stopped before it began: nothing is made and nothing is logged.
        request->finished = true;
        // Queued and not called here, so the caller holds the returned request before its
        // completion runs.
        QMetaObject::invokeMethod(
            this,
            [request] {
                if (request->completion)
                    request->completion(cancelledOutcome());
            },
            Qt::QueuedConnection);
        return request;
    }

    // Read before the new tab is inserted, which may change the active tab. finish() uses it to go
    // back there and to choose where a failure is told.
    request->previousID = host.activeWorkspaceID();
    Workspace& workspace = host.insertRemoteWorkspace(draft);
    // The id is captured by value because the handler runs while the tab is going away.
    connect(&workspace, &Workspace::closing, this, [this, id = workspace.id()] { workspaceClosing(id); });
    // The runner is what sets the two kinds of attempt apart; everything around it is shared in
    // launch().
    launch(request, workspace, std::move(draft), options.hostKeyParent,
           [](const ConnectionDraft& draft, ConnectParts parts, ConnectLog& log,
              const std::shared_ptr<ConnectionCancellation>& cancellation) {
               return connectNewWorkspace(draft, parts, log, cancellation);
           });
    return request;
}

std::shared_ptr<ConnectRequest> ConnectCoordinator::reconnectWorkspace(Workspace& workspace,
                                                                       double connectTimeout,
                                                                       Completion completion) {
    // A tab without a stored draft cannot be reconnected. The caller gets null, and the completion
    // is never called.
    if (!workspace.connection().draft())
        return nullptr;
    auto request = std::make_shared<ConnectRequest>();
    request->cancellation = std::make_shared<ConnectionCancellation>();
    request->completion = std::move(completion);
    // Sends the result to finishInPlace(), so a failed reconnect leaves the tab standing.
    request->reusesTab = true;
    // Every remote tab came from connectInNewWorkspace, which stops its attempts when it closes.
    launch(request, workspace, *workspace.connection().draft(), nullptr,
           [connectTimeout](const ConnectionDraft& draft, ConnectParts parts, ConnectLog&,
                            const std::shared_ptr<ConnectionCancellation>& cancellation) {
               return attemptConnection(draft, parts, connectTimeout, cancellation);
           });
    return request;
}

void ConnectCoordinator::launch(const std::shared_ptr<ConnectRequest>& request, Workspace& workspace,
                                ConnectionDraft draft, QWidget* hostKeyParent, AttemptRunner runner) {
    request->workspaceID_ = workspace.id();
    // Starting a new generation makes any earlier attempt on this tab stale: its queued calls no
    // longer pass the check.
    const std::uint64_t generation = workspace.connectState()->beginAttempt();
    request->generation = generation;
    workspace.endFailureNotice();
    workspace.beginConnectAttempt(generation);

    auto* context = new AttemptContext(*this, host, workspace.id());
    auto link = std::make_shared<AttemptLink>(context, workspace.connectState(), generation, host.reaper());
    // Holds the coordinator weakly, since the context may outlive it until the worker lets go of
    // the link.
    context->onResult = [self = QPointer<ConnectCoordinator>(this), request](ConnectResult result) {
        if (self)
            self->finish(request, std::move(result));
    };
    request->prompter = std::make_shared<QtHostKeyPrompter>(hostKeyParent, typedKeysFor(workspace.id()));
    auto presenter = std::make_shared<QtKeyboardPromptPresenter>();

    // Captures only values and shared pointers, nothing of the coordinator, because the thread may
    // still be running after it is destroyed. The log is fetched from the host here, on the GUI
    // thread.
    auto worker = std::make_unique<std::jthread>(
        [link, draft = std::move(draft), prompter = request->prompter, presenter,
         cancellation = request->cancellation, log = host.operationLog(), runner = std::move(runner),
         accepted = hostKeysAcceptedThisRun] {
            ConnectResult result;
            try {
                SSHConnectFactory factory(SSHConnectFactory::appHostKeyStore(accepted),
                                          KeyboardInteractiveReply::responder(presenter, cancellation));
                QueuedWorkspaceSink sink(link);
                OperationConnectLog connectLog(log);
                result = runner(draft, {factory, factory, *prompter, sink}, connectLog, cancellation);
            } catch (const std::exception& error) {
                // An exception that left the thread's function would end the whole program, so it
                // becomes an ordinary failure with its text as the detail.
                result.failure = ConnectionFailure{"连接失败", error.what()};
            }
            // Posted to the same context after all the sink's calls, and queued calls are
            // delivered in order. When finish() runs, attach and bind have therefore already been
            // applied or dropped.
            QMetaObject::invokeMethod(
                link->context,
                [context = link->context, result = std::move(result)]() mutable {
                    if (context->onResult)
                        context->onResult(std::move(result));
                },
                Qt::QueuedConnection);
        });
    // The result cannot overtake this line: it is delivered by the GUI thread's event loop, which
    // is busy here until launch() returns.
    running.push_back(std::make_shared<Running>(Running{request, std::move(worker)}));
}

TypedKeys ConnectCoordinator::typedKeysFor(const Uuid& id) const {
    // Looks the tab up anew for each key; if it is gone the key is ignored.
    return [host = &host, id](QKeyEvent& key) {
        // The tab may have gone to another window, or away, meanwhile.
        if (Workspace* workspace = host->hostedWorkspace(id))
            workspace->typeKey(key);
    };
}

void ConnectCoordinator::finish(const std::shared_ptr<ConnectRequest>& request, ConnectResult result) {
    const auto found =
        std::ranges::find_if(running, [&](const auto& entry) { return entry->request == request; });
    if (found == running.end())
        return;  // stopped for quitting
    // The worker has posted its last word; it ends off the GUI thread.
    host.reaper().run(
        [worker = std::shared_ptr<std::jthread>(std::move((*found)->worker))] { worker->join(); });
    // The worker was moved out just above, so erasing the entry does not join it here.
    running.erase(found);
    // From here stop() does nothing, even if a caller still holds the request.
    request->finished = true;
    // Noted whatever the outcome, before the paths below part.
    if (result.hostKeyEndpoint)
        host.noteHostKeyEndpoint(*result.hostKeyEndpoint);

    // Set by launch(), which every listed request has been through.
    const Uuid id = *request->workspaceID_;
    // The tab may have been dragged into another window meanwhile.
    Workspace* workspace = host.hostedWorkspace(id);
    if (request->reusesTab) {
        finishInPlace(request, std::move(result), workspace);
        return;
    }
    // A stop request wins over a late success; a tab closed meanwhile ends as stopped as well.
    const bool cancelled = result.cancelled || request->cancellation->isCancelled() || workspace == nullptr ||
                           workspace->isClosing();
    if (!cancelled && result.succeeded()) {
        const auto& draft = workspace->connection().draft();
        // The tab takes its name from the draft only now that the connection stands.
        workspace->name = toQString(draft ? draft->sessionName() : std::string());
        // The strip of whichever window holds the tab.
        if (workspace->onChange)
            workspace->onChange();
        complete(request, {.workspaceID = id, .failure = std::nullopt, .cancelled = false});
        return;
    }
    // Keys typed for the shell that never came are said to be lost, never dropped silently.
    const bool keysUnsent = workspace != nullptr && workspace->holdsTypedInput();
    // The tab is destroyed or given away by this call, so the workspace pointer is only compared
    // with null above it and not used after it. The previous tab's id tells the host where to
    // return.
    if (workspace != nullptr)
        host.removeWorkspace(id, request->previousID);
    if (cancelled) {
        if (keysUnsent) {
            // The attempt's own tab is gone, so the notice goes to the tab the user now sees, if
            // there is one.
            const std::optional<Uuid> active = host.activeWorkspaceID();
            if (Workspace* shown = active ? host.hostedWorkspace(*active) : nullptr)
                shown->feedSystem(toQString(typedKeysUnsentNotice));
        }
        complete(request, cancelledOutcome());
        return;
    }
    // Reached only by a real failure, so the note is added as a new line to the detail that the
    // caller or the host will show.
    if (keysUnsent)
        result.failure->detail += "\n" + std::string(typedKeysUnsentNotice);
    // Else the tab it was started from tells (a duplicate's original), never one the user went to.
    Workspace* startedFrom = request->previousID ? host.hostedWorkspace(*request->previousID) : nullptr;
    // With callerShowsFailure set the completion alone tells the user; reporting here too would
    // show the same failure twice.
    if (!request->callerShowsFailure && startedFrom != nullptr)
        host.reportFailure(*result.failure, startedFrom);
    complete(request, {.workspaceID = std::nullopt, .failure = result.failure, .cancelled = false});
}

// Settles a reconnect. The tab is neither removed nor renamed here, whatever the result; the
// outcome only tells the caller what happened.
void ConnectCoordinator::finishInPlace(const std::shared_ptr<ConnectRequest>& request, ConnectResult result,
                                       Workspace* workspace) {
    // A newer attempt on the tab, or its close, made this one stale: it let go of its own sessions.
    if (workspace == nullptr || !workspace->connectState()->isCurrent(request->generation)) {
        ConnectOutcome outcome = cancelledOutcome();
        // Lets the caller tell an attempt that was overtaken from one that was cancelled on a tab
        // still waiting for it.
        outcome.superseded = true;
        complete(request, outcome);
        return;
    }
    if (result.succeeded()) {
        complete(request, {.workspaceID = workspace->id(), .failure = std::nullopt, .cancelled = false});
        return;
    }
    // Passes on both the failure and the cancelled flag, together with the id, because the tab
    // still exists.
    complete(request,
             {.workspaceID = workspace->id(), .failure = result.failure, .cancelled = result.cancelled});
}

void ConnectCoordinator::complete(const std::shared_ptr<ConnectRequest>& request,
                                  const ConnectOutcome& outcome) {
    Diag::log([&] {
        return "connect outcome: " + std::string(outcome.succeeded() ? "connected"
                                                 : outcome.cancelled ? "cancelled"
                                                                     : "failed");
    });
    // The completion may close or remove tabs, so the tab is looked up by id again afterwards and
    // not carried across the call. For a new tab that failed, the lookup finds nothing.
    if (request->completion)
        request->completion(outcome);
    // After the outcome was told (and logged): what the connection meets next is told after it.
    if (request->workspaceID_) {
        if (Workspace* workspace = host.hostedWorkspace(*request->workspaceID_))
            workspace->connectAttemptReported(request->generation);
    }
}

void ConnectCoordinator::workspaceClosing(const Uuid& id) {
    // Closing the tab stops its attempt: the prompts it waits on close as well.
    for (const auto& entry : running) {
        // An id that is not yet set compares unequal to every tab. stop() leaves the list itself
        // unchanged, so calling it inside the loop is allowed.
        if (entry->request->workspaceID_ == id)
            entry->request->stop();
    }
}

void ConnectCoordinator::stopAll() {
    // Emptied before anything is stopped, so a late result finds no entry and finish() returns
    // without calling the completion. A second call, such as the destructor's after quitting,
    // finds an empty list and does nothing.
    std::vector<std::shared_ptr<Running>> stopping = std::move(running);
    running.clear();
    for (const auto& entry : stopping) {
        entry->request->stop();
        entry->request->finished = true;
        // Joined by the reaper, as a worker may need time to notice the cancellation.
        host.reaper().run(
            [worker = std::shared_ptr<std::jthread>(std::move(entry->worker))] { worker->join(); });
    }
}

}  // namespace velmora
