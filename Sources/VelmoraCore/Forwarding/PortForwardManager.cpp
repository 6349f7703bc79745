/*
 * Carries TCP connections between local sockets and channels of one SSH session, by rules that can
 * be started and stopped at run time. Local and dynamic rules take clients from a
 * LocalForwardListener, while a remote rule runs an accept loop on a worker thread and connects
 * its channels to a local target. A connection within its rule's limit is served on its own worker
 * thread, where pump() moves the bytes. The rule table, the failed starts and the stopped flag
 * share one mutex; session calls, listener stops and observers run outside it. Closing ends the
 * rules first, then stops and joins the workers.
 */
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include <unistd.h>

#include "VelmoraCore/Forwarding/LocalForwardListener.hpp"
#include "VelmoraCore/Forwarding/Socks5.hpp"
#include "VelmoraCore/SSH/ChannelPump.hpp"
#include "VelmoraCore/SSH/ForwardChannel.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/SocketTransport.hpp"
#include "VelmoraCore/Support/StopWake.hpp"

namespace velmora {

namespace {

// The pump asks for short idle waits; the session raises them to its one-second floor.
constexpr double kPumpIdleWaitSeconds = 0.25;
// The remote accept loop's idle wait on the session socket (raised to the same floor).
constexpr double kAcceptIdleWaitSeconds = 0.5;
// How long the local target of a remote rule may take to accept.
constexpr double kTargetConnectSeconds = 10;

// Closes a client socket on every way out.
class ClientSocket final {
public:
    // Takes ownership of `fd`: nobody else may close it afterwards, or a number already reused by
    // another thread could be closed. A negative value is tolerated and closes nothing.
    explicit ClientSocket(int fd) : fd_(fd) {}
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    ~ClientSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// The threads that serve connections and run accept loops. Each runs to its own end; finished
// ones are joined when the next one starts, and `closeAndJoin()` stops and joins the rest.
class Workers final {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { closeAndJoin(); }

    /// Starts `body` on a new thread; nullopt when closed or when no thread could be made.
    std::optional<std::stop_source> spawn(std::function<void(std::stop_token)> body) {
        // Declared before the guard, so it is destroyed after it. The jthread destructors join
        // here, and a join under `lock_` would hold up other callers of spawn() and
        // closeAndJoin().
        std::list<Worker> finished;
        const std::lock_guard guard(lock_);
        if (closed_)
            return std::nullopt;
        for (auto it = list_.begin(); it != list_.end();) {
            // Fetched before the splice: afterwards `it` belongs to `finished`, and its successor
            // there is no longer the next worker of `list_`.
            const auto next = std::next(it);
            if (it->done->load())
                finished.splice(finished.end(), list_, it);
            it = next;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // `done` is set once `body` has returned, so a body that itself calls spawn(), as the
            // remote accept loop does, never finds its own thread among the finished and never
            // joins itself. An exception leaving `body` would end the process, so bodies handle
            // their failures themselves.
            list_.push_back(Worker{std::jthread([body = std::move(body), done](std::stop_token stop) {
                                       body(std::move(stop));
                                       done->store(true);
                                   }),
                                   done});
        } catch (const std::system_error&) {
            // `body` is dropped without having run. What it was meant to release, such as a raw
            // descriptor it holds as a plain number, is still the caller's to close.
            return std::nullopt;
        }
        // `finished` joins its threads on the way out, after the lock was given back.
        return list_.back().thread.get_stop_source();
    }

    void closeAndJoin() {
        // The list is emptied under the lock but joined outside it. A worker may be waiting for
        // `lock_` in spawn() at this moment, and joining it with the lock held would deadlock.
        // `closed_` makes that spawn() return nullopt, so no thread can slip in after the swap,
        // and a second call finds nothing to do.
        std::list<Worker> all;
        {
            const std::lock_guard guard(lock_);
            closed_ = true;
            all.swap(list_);
        }
        // All are asked to stop before the first join, so they wind down side by side and the wait
        // is about that of the slowest, not the sum.
        for (auto& worker : all)
            worker.thread.request_stop();
        for (auto& worker : all) {
            if (worker.thread.get_id() == std::this_thread::get_id())
                worker.thread.detach();  // closing from one of our own threads: it ends right after
            else if (worker.thread.joinable())
                worker.thread.join();
        }
    }

private:
    struct Worker {
        std::jthread thread;
        // Shared with the thread, which may still write it after being detached and after this
        // Worker is gone.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock_;
    bool closed_ = false;
    std::list<Worker> list_;
};

}  // namespace

// The state behind the manager, held by shared_ptr because worker threads use it too. Worker
// bodies hold a strong reference and so keep it alive until they return; listener callbacks hold a
// weak one, since a strong one would form a cycle through `actives_` and the listener.
class PortForwardManager::Shared final : public std::enable_shared_from_this<Shared> {
public:
    Shared(std::shared_ptr<SSHSession> session, FailureObserver onFailure,
           FailedStartsObserver onFailedStartsChanged)
        : session_(std::move(session)),
          onFailure_(std::move(onFailure)),
          onFailedStartsChanged_(std::move(onFailedStartsChanged)) {}

    Uuid start(const PortForwardSpec& spec);
    void stop(const Uuid& id);
    void stopAll();
    std::vector<PortForwardRule> rules() const;
    std::vector<PortForwardFailedStart> failedStarts() const;
    void forgetFailedStart(const PortForwardSpec& spec);
    void close();
    [[nodiscard]] const std::shared_ptr<SSHSession>& session() const { return session_; }

private:
    // One running rule. Local and dynamic rules have `listener` set; remote rules have `remote`,
    // and `acceptTask` once their accept loop has been spawned. Being in `actives_` is what makes
    // a rule run: whoever takes the entry out also shuts down what it holds.
    struct Active {
        PortForwardSpec spec;
        std::shared_ptr<LocalForwardListener> listener;
        std::shared_ptr<RemoteListenerHandle> remote;
        std::optional<std::stop_source> acceptTask;
        // Connections reserved and not yet given back, including those still negotiating or
        // connecting.
        std::int64_t connections = 0;
        std::int64_t refused = 0;  // clients closed at once for want of a free connection
        // The latest failure; a later connection that succeeds does not clear it.
        std::optional<std::string> lastError;
    };

    /// The start after the refusals of throwIfRefusedLocked().
    Uuid startChecked(const PortForwardSpec& spec);
    Active* findLocked(const Uuid& id);
    [[nodiscard]] bool runs(const Uuid& id);
    [[nodiscard]] std::optional<PortForwardSpec> specOf(const Uuid& id);
    /// Refuses a rule once `stopAll()` ran, and a second copy of a running rule.
    void throwIfRefusedLocked(const PortForwardSpec& spec) const;
    void adjustConnections(const Uuid& id, std::int64_t delta);
    /// Counts one more connection of a running rule; false (and the refusal counted) when the rule
    /// is gone or already serves its limit.
    [[nodiscard]] bool reserveConnection(const Uuid& id);
    /// Tells the observer, outside the lock.
    void failedStartsChanged() const;
    void recordFailure(const Uuid& id, const std::exception& failure);
    void recordFailure(const Uuid& id, const std::string& text);
    void accept(const Uuid& id, int clientFD);
    void handleConnection(const Uuid& id, int clientFD, std::stop_token stop);
    void runRemoteAcceptLoop(const Uuid& id, const std::shared_ptr<RemoteListenerHandle>& listener,
                             std::stop_token stop);
    void endRemoteRule(const Uuid& id, const std::shared_ptr<RemoteListenerHandle>& listener);
    void handleRemoteChannel(const Uuid& id, const std::shared_ptr<ForwardChannelHandle>& channel,
                             std::stop_token stop);
    void pump(int localFD, ForwardChannelHandle& channel, std::stop_token stop);

    const std::shared_ptr<SSHSession> session_;
    const FailureObserver onFailure_;
    const FailedStartsObserver onFailedStartsChanged_;
    Workers workers_;
    // Not recursive: the functions ending in Locked expect the caller to hold it, while the others
    // lock it themselves and must not be called with it held.
    mutable std::mutex mutex_;  // guards actives_
    // In the order the rules started, so that listing is stable among equal bind ports.
    std::vector<std::pair<Uuid, Active>> actives_;
    // Set by stopAll(): a start still under way then leaves nothing running.
    bool stopped_ = false;
    // By canonical line, oldest first; guarded by mutex_.
    std::vector<PortForwardFailedStart> failedStarts_;
};

// The pointer is good only while `mutex_` stays held: adding or erasing any rule may move the
// entries of the vector.
PortForwardManager::Shared::Active* PortForwardManager::Shared::findLocked(const Uuid& id) {
    const auto it =
        std::find_if(actives_.begin(), actives_.end(), [&](const auto& entry) { return entry.first == id; });
    return it == actives_.end() ? nullptr : &it->second;
}

bool PortForwardManager::Shared::runs(const Uuid& id) {
    const std::lock_guard guard(mutex_);
    return findLocked(id) != nullptr;
}

// Returns a copy, so a connection can go on using its target after the rule was stopped and its
// entry erased.
std::optional<PortForwardSpec> PortForwardManager::Shared::specOf(const Uuid& id) {
    const std::lock_guard guard(mutex_);
    const Active* active = findLocked(id);
    return active ? std::optional(active->spec) : std::nullopt;
}

void PortForwardManager::Shared::throwIfRefusedLocked(const PortForwardSpec& spec) const {
    if (stopped_)
        throw PortForwardSpecError("端口转发已停止，不再开启新规则");
    for (const auto& [id, active] : actives_)
        if (active.spec == spec)
            throw PortForwardSpecError("规则已存在：" + spec.displayText());
}

// Refuses early, then lets startChecked() do the slow part without the lock and keeps the failed
// starts up to date. The early refusal is thrown outside the try block, so asking for a rule that
// already runs leaves no failed start behind.
Uuid PortForwardManager::Shared::start(const PortForwardSpec& spec) {
    {
        const std::lock_guard guard(mutex_);
        throwIfRefusedLocked(spec);
    }
    // Failed starts are matched by display text, the same key that failedStart() and
    // forgetFailedStart() use; the three must agree or an entry could not be found again.
    const auto sameRule = [line = spec.displayText()](const PortForwardFailedStart& failed) {
        return failed.spec.displayText() == line;
    };
    try {
        const Uuid id = startChecked(spec);
        bool changed = false;
        {
            const std::lock_guard guard(mutex_);
            changed = std::erase_if(failedStarts_, sameRule) > 0;
        }
        if (changed)
            failedStartsChanged();
        return id;
    } catch (const std::exception& failure) {
        bool changed = false;
        {
            const std::lock_guard guard(mutex_);
            if (!stopped_) {
                // Erasing before adding keeps one entry per rule and moves a repeated failure to
                // the end: after A, B and A again the list reads B, A.
                std::erase_if(failedStarts_, sameRule);
                failedStarts_.push_back({spec, forwardFailureText(failure)});
                changed = true;
            }
        }
        if (changed)
            failedStartsChanged();
        // The caller still gets the original exception; the stored text is an extra for later
        // listing.
        throw;
    }
}

// Must be called without `mutex_`, as the observer may well ask for failedStarts() at once, which
// locks it.
void PortForwardManager::Shared::failedStartsChanged() const {
    if (onFailedStartsChanged_)
        onFailedStartsChanged_();
}

std::vector<PortForwardFailedStart> PortForwardManager::Shared::failedStarts() const {
    const std::lock_guard guard(mutex_);
    return failedStarts_;
}

void PortForwardManager::Shared::forgetFailedStart(const PortForwardSpec& spec) {
    bool changed = false;
    {
        const std::lock_guard guard(mutex_);
        changed =
            std::erase_if(failedStarts_, [line = spec.displayText()](const PortForwardFailedStart& failed) {
                return failed.spec.displayText() == line;
            }) > 0;
    }
    if (changed)
        failedStartsChanged();
}

// Opens the listener first and enters the rule in the table afterwards, repeating the refusal
// check there because the lock was free in between. Each way out after the opening must release
// the listener again.
Uuid PortForwardManager::Shared::startChecked(const PortForwardSpec& spec) {
    if (session_->state() != SessionState::ready)
        throw PortForwardSpecError("SSH 会话尚未就绪，无法开启端口转发");
    const Uuid id = Uuid::random();

    if (spec.kind == PortForwardKind::remote) {
        if (!spec.targetHost || !spec.targetPort)
            throw PortForwardSpecError("远端转发缺少本地目标，示例：R 9000:localhost:3000");
        const auto listener = session_->forwarding().openRemoteListener(spec.bindHost, spec.bindPort);
        // Carries the refusal out of the locked block, because cancelling the listener calls into
        // the session and must not happen under `mutex_`.
        std::optional<std::string> refusal;
        {
            const std::lock_guard guard(mutex_);
            try {
                // stopAll() or a second start of the same rule may have won while the server was
                // asked.
                throwIfRefusedLocked(spec);
                Active active;
                active.spec = spec;
                active.remote = listener;
                actives_.emplace_back(id, std::move(active));
            } catch (const PortForwardSpecError& error) {
                refusal = error.message;
            }
        }
        if (refusal) {
            session_->forwarding().cancelRemoteListener(*listener);
            throw PortForwardSpecError(*refusal);
        }
        // The rule has to be in the table by now: the loop looks itself up on its first turn and
        // ends when it finds nothing.
        const auto task = workers_.spawn([self = shared_from_this(), id, listener](std::stop_token stop) {
            self->runRemoteAcceptLoop(id, listener, std::move(stop));
        });
        if (!task) {
            // stop() may have taken the rule out already and cancelled the listener;
            // endRemoteRule() cancels only if the entry is still there.
            endRemoteRule(id, listener);
            throw PortForwardSpecError("无法启动远端转发：线程不足");
        }
        // The loop has been running since spawn(), and stop() may have passed before `acceptTask`
        // was stored, thus without a stop source to signal. In that case the request is made here,
        // on a copy that shares the same stop state.
        const std::lock_guard guard(mutex_);
        if (Active* active = findLocked(id))
            active->acceptTask = task;
        else
            std::stop_source(*task).request_stop();  // stopped while the loop was starting
        return id;
    }

    const std::weak_ptr<Shared> weak = weak_from_this();
    // The constructor already binds and listens, so a port in use throws here, before anything is
    // entered in the table. Clients that connect from now on wait in the backlog until start().
    auto listener = std::make_shared<LocalForwardListener>(
        spec.bindHost, spec.bindPort,
        [weak, id](int clientFD) {
            if (const auto self = weak.lock())
                self->accept(id, clientFD);
            else
                ::close(clientFD);
        },
        [weak, id](const std::string& text) {
            if (const auto self = weak.lock())
                self->recordFailure(id, text);
        });
    {
        const std::lock_guard guard(mutex_);
        throwIfRefusedLocked(spec);  // the listener closes as it goes out of scope
        Active active;
        active.spec = spec;
        active.listener = listener;
        actives_.emplace_back(id, std::move(active));
    }
    // Only after the rule is in the table: accept() closes clients whose rule it cannot find. If
    // stop() came in between, the listener is already stopped and start() does nothing.
    listener->start();
    return id;
}

// Ends the accepting, not the connections: those already being served get no stop request here and
// run on until they end or closeAndJoin() stops them. An unknown or already stopped id is ignored.
void PortForwardManager::Shared::stop(const Uuid& id) {
    std::optional<Active> active;
    {
        const std::lock_guard guard(mutex_);
        const auto it = std::find_if(actives_.begin(), actives_.end(),
                                     [&](const auto& entry) { return entry.first == id; });
        if (it == actives_.end())
            return;
        // Moved out so that the shutdown runs without the lock. The listener's stop() joins its
        // accept thread, which may be waiting for `mutex_` in reserveConnection(); holding the
        // lock would deadlock.
        active = std::move(it->second);
        actives_.erase(it);
    }
    if (active->listener)
        active->listener->stop();
    if (active->acceptTask)
        active->acceptTask->request_stop();
    // Taken out of the table above, so the accept loop can no longer cancel it: one owner.
    if (active->remote)
        session_->forwarding().cancelRemoteListener(*active->remote);
}

void PortForwardManager::Shared::stopAll() {
    std::vector<Uuid> ids;
    {
        const std::lock_guard guard(mutex_);
        // Set together with taking the ids, so a rule is either in the list below or refused by
        // throwIfRefusedLocked(). Nothing resets it: no rule can start on this object again.
        stopped_ = true;
        for (const auto& [id, active] : actives_)
            ids.push_back(id);
    }
    // stop() locks for itself and erases from the table, hence the copied ids. A rule that ended
    // meanwhile is simply not found.
    for (const auto& id : ids)
        stop(id);
}

std::vector<PortForwardRule> PortForwardManager::Shared::rules() const {
    std::vector<PortForwardRule> result;
    {
        const std::lock_guard guard(mutex_);
        for (const auto& [id, active] : actives_)
            result.push_back({id, active.spec, active.connections, active.lastError});
    }
    // Sorted by bind port, with equal ports left in starting order: rules started as 8080, 3000,
    // 8080 are listed as 3000, then the first 8080, then the second.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.spec.bindPort < b.spec.bindPort; });
    return result;
}

// Rules go first so that the sources of new connections dry up before the workers are joined. A
// repeated call finds no rules and no workers.
void PortForwardManager::Shared::close() {
    stopAll();
    workers_.closeAndJoin();
}

// Does nothing when the rule is gone, which is normal for a connection that outlives it.
void PortForwardManager::Shared::adjustConnections(const Uuid& id, std::int64_t delta) {
    const std::lock_guard guard(mutex_);
    if (Active* active = findLocked(id))
        active->connections = std::max<std::int64_t>(0, active->connections + delta);
}

// Checks and counts under one lock, so two clients arriving together cannot both take the last
// free place. Each success must be matched by one adjustConnections(id, -1).
bool PortForwardManager::Shared::reserveConnection(const Uuid& id) {
    const std::lock_guard guard(mutex_);
    Active* active = findLocked(id);
    if (!active)
        return false;
    if (active->connections >= PortForwardManager::connectionLimit) {
        // `refused` only grows, so the text gives the total since the rule started. The error is
        // written directly and not through recordFailure(), so a flood of clients does not call
        // the failure observer for each one.
        ++active->refused;
        active->lastError = "同时连接数已达上限 " + std::to_string(PortForwardManager::connectionLimit) +
                            "，已拒绝 " + std::to_string(active->refused) + " 个连接";
        return false;
    }
    ++active->connections;
    return true;
}

void PortForwardManager::Shared::recordFailure(const Uuid& id, const std::exception& failure) {
    recordFailure(id, forwardFailureText(failure));
}

// Copies the spec under the lock and calls the observer after it, so the observer may call back
// into the manager. Failures of a rule that is no longer in the table are dropped.
void PortForwardManager::Shared::recordFailure(const Uuid& id, const std::string& text) {
    std::optional<PortForwardSpec> spec;
    {
        const std::lock_guard guard(mutex_);
        if (Active* active = findLocked(id)) {
            active->lastError = text;
            spec = active->spec;
        }
    }
    if (spec && onFailure_)
        onFailure_(*spec, text);
}

// Runs on the listener's accept thread and owns `clientFD` until a worker takes over. It only
// counts and spawns, leaving negotiation and connecting to the worker, so a slow client does not
// hold up the next.
void PortForwardManager::Shared::accept(const Uuid& id, int clientFD) {
    // Counted before its thread starts, so that a flood of clients meets the limit at once.
    if (!reserveConnection(id)) {
        ::close(clientFD);
        return;
    }
    const auto spawned = workers_.spawn([self = shared_from_this(), id, clientFD](std::stop_token stop) {
        self->handleConnection(id, clientFD, std::move(stop));
    });
    // The worker never ran, so neither its ClientSocket nor its decrement will happen; both are
    // made up for here.
    if (!spawned) {
        ::close(clientFD);
        adjustConnections(id, -1);
    }
}

// Serves one client in two stages: finding the target and opening the channel, then pumping. A
// failure in the first can still be answered in SOCKS; in the second it cannot, because the stream
// then belongs to the two ends.
void PortForwardManager::Shared::handleConnection(const Uuid& id, int clientFD, std::stop_token stop) {
    const ClientSocket client(clientFD);
    // When the rule is gone its count went with it, so there is nothing to give back; `client`
    // closes the socket.
    const auto spec = specOf(id);
    if (!spec)
        return;
    const bool dynamic = spec->kind == PortForwardKind::dynamic;
    std::shared_ptr<ForwardChannelHandle> channel;
    try {
        Socks5::Target target;
        if (dynamic) {
            target = Socks5::negotiateSocks(client.get(), {}, stop);
        } else {
            if (!spec->targetHost || !spec->targetPort)
                throw PortForwardSpecError("规则缺少目标地址");
            target = {*spec->targetHost, *spec->targetPort};
        }
        channel = session_->forwarding().openForwardChannel(target.host, target.port);
        // Success is reported only once the channel is open, since the client may send its data as
        // soon as it reads the reply. If the reply cannot be written, the channel is closed before
        // the throw, because the handler below does not close it.
        if (dynamic && !Socks5::writeAll(client.get(), Socks5::connectReply(0))) {
            session_->forwarding().closeForwardChannel(*channel);
            throw Socks5::ConnectFailure(Socks5::ConnectFailure::Kind::general);
        }
    } catch (const std::exception& failure) {
        // A connect reply answers a SOCKS5 request, which comes after the greeting, so a greeting
        // failure gets none. Clients of a local rule do not speak SOCKS and must not receive these
        // bytes. The write result is ignored, as the client is being dropped anyway.
        if (dynamic && dynamic_cast<const Socks5::GreetingFailure*>(&failure) == nullptr)
            (void)Socks5::writeAll(client.get(), Socks5::connectReply(Socks5::replyCode(failure)));
        recordFailure(id, failure);
        adjustConnections(id, -1);
        return;
    }
    try {
        pump(client.get(), *channel, stop);
    } catch (const std::exception& failure) {
        recordFailure(id, failure);
    }
    // Reached after both a normal end and a failed pump, so the channel and the reserved place are
    // given back exactly once.
    session_->forwarding().closeForwardChannel(*channel);
    adjustConnections(id, -1);
}

// Alternates between taking a waiting channel and sleeping on the session socket. It ends on a
// stop request, when its rule has left the table, or when accepting fails.
void PortForwardManager::Shared::runRemoteAcceptLoop(const Uuid& id,
                                                     const std::shared_ptr<RemoteListenerHandle>& listener,
                                                     std::stop_token stop) {
    // Gives the wait below a descriptor tied to the stop token, so that a stop request need not
    // sit out the idle time.
    const StopWake wake(stop);
    while (!stop.stop_requested()) {
        {
            const std::lock_guard guard(mutex_);
            const Active* active = findLocked(id);
            if (active == nullptr || active->remote != listener)
                return;
        }
        std::shared_ptr<ForwardChannelHandle> channel;
        try {
            // Refuses a listener that was cancelled meanwhile, under the session's lock.
            channel = session_->forwarding().acceptForward(*listener);
        } catch (const SSHError&) {
            endRemoteRule(id, listener);
            return;
        }
        // No channel is waiting. The wait is bounded, so the table is looked at again even without
        // any activity.
        if (!channel) {
            session_->forwarding().waitForwardSocket(kAcceptIdleWaitSeconds, wake.fd());
            continue;
        }
        // The rule may have been stopped while the accept was under way. The channel just taken
        // belongs to nobody else yet and has to be closed here.
        if (!runs(id)) {
            session_->forwarding().closeForwardChannel(*channel);
            return;
        }
        // Over the limit only this channel is turned away; the loop goes on, and places come free
        // as connections end.
        if (!reserveConnection(id)) {
            session_->forwarding().closeForwardChannel(*channel);
            continue;
        }
        const auto spawned = workers_.spawn([self = shared_from_this(), id, channel](std::stop_token stop) {
            self->handleRemoteChannel(id, channel, std::move(stop));
        });
        if (!spawned) {
            session_->forwarding().closeForwardChannel(*channel);
            adjustConnections(id, -1);
        }
    }
}

// Ends a remote rule from the loop's side or after a failed spawn. stop() may be doing the same,
// so the one that removes the entry under the lock cancels the listener, and the other does
// nothing.
void PortForwardManager::Shared::endRemoteRule(const Uuid& id,
                                               const std::shared_ptr<RemoteListenerHandle>& listener) {
    bool owned = false;
    {
        const std::lock_guard guard(mutex_);
        const auto it = std::find_if(actives_.begin(), actives_.end(),
                                     [&](const auto& entry) { return entry.first == id; });
        if (it != actives_.end() && it->second.remote == listener) {
            owned = true;
            actives_.erase(it);
        }
    }
    if (owned)
        session_->forwarding().cancelRemoteListener(*listener);
}

// The counterpart of handleConnection() for remote rules: the channel exists already and the local
// socket is connected here. Each way out closes the channel and gives the reserved place back.
void PortForwardManager::Shared::handleRemoteChannel(const Uuid& id,
                                                     const std::shared_ptr<ForwardChannelHandle>& channel,
                                                     std::stop_token stop) {
    const auto spec = specOf(id);
    if (!spec || !spec->targetHost || !spec->targetPort) {
        session_->forwarding().closeForwardChannel(*channel);
        adjustConnections(id, -1);
        return;
    }
    std::shared_ptr<SocketTransport> target;
    try {
        target = SocketTransport::connect(*spec->targetHost, *spec->targetPort, kTargetConnectSeconds);
        pump(target->fileDescriptor(), *channel, stop);
    } catch (const std::exception& failure) {
        // `target` is still null when the connect itself failed, and set when the failure came
        // from the pump.
        if (target)
            target->close();
        recordFailure(id, failure);
        session_->forwarding().closeForwardChannel(*channel);
        adjustConnections(id, -1);
        return;
    }
    target->close();
    session_->forwarding().closeForwardChannel(*channel);
    adjustConnections(id, -1);
}

// Shared by both directions: `localFD` is the accepted client of a local or dynamic rule, or the
// socket to the target of a remote one. It closes neither end; that stays with the callers.
void PortForwardManager::Shared::pump(int localFD, ForwardChannelHandle& channel, std::stop_token stop) {
    SSHSession& session = *session_;
    // The operations refer to `channel`, `session` and the local variables by reference. That
    // holds because run() is called in this same frame, so they must not be kept beyond it.
    ChannelPump::Operations operations;
    operations.readRemote = [&] { return session.forwarding().readForward(channel); };
    operations.writeRemote = [&](std::span<const std::uint8_t> bytes) {
        return session.forwarding().writeForwardSome(channel, bytes);
    };
    operations.sendEOFToRemote = [&] { session.forwarding().sendForwardEOF(channel); };
    const std::shared_ptr<InboundNotice> notice = session.makeInboundNotice();
    operations.waitForActivity = [&](const ChannelPump::Wait& wait) {
        session.forwarding().waitForwardActivity(localFD, wait, kPumpIdleWaitSeconds, &channel, notice.get());
    };
    ChannelPump::run(localFD, operations, std::move(stop));
}

// For SSH errors, joins context and message with a space only after an ASCII ending: "connect"
// gives "connect 失败：…", while a context ending in a Chinese character gets no space. In UTF-8 the
// last byte of such a character is 0x80 or above; the cast matters because a signed char would be
// negative and pass as ASCII.
std::string forwardFailureText(const std::exception& failure) {
    if (const auto* ssh = dynamic_cast<const SSHError*>(&failure)) {
        const std::string& context = ssh->context();
        const bool latinEnd = !context.empty() && static_cast<unsigned char>(context.back()) < 0x80;
        return context + (latinEnd ? " " : "") + "失败：" + ssh->message();
    }
    // PortForwardSpecError holds its message, the SOCKS5 failures their case names.
    return failure.what();
}

PortForwardManager::PortForwardManager(std::shared_ptr<SSHSession> session, FailureObserver onFailure,
                                       FailedStartsObserver onFailedStartsChanged)
    : shared_(std::make_shared<Shared>(std::move(session), std::move(onFailure),
                                       std::move(onFailedStartsChanged))) {}

// Dropping `shared_` alone would not be enough, because running workers hold their own references
// to it. close() stops and joins them; if it runs on one of those workers, that one is detached
// and finishes by itself.
PortForwardManager::~PortForwardManager() {
    close();
}

Uuid PortForwardManager::start(const PortForwardSpec& spec) {
    return shared_->start(spec);
}

void PortForwardManager::stop(const Uuid& id) {
    shared_->stop(id);
}

void PortForwardManager::stopAll() {
    shared_->stopAll();
}

std::vector<PortForwardRule> PortForwardManager::rules() const {
    return shared_->rules();
}

std::vector<PortForwardFailedStart> PortForwardManager::failedStarts() const {
    return shared_->failedStarts();
}

// Searches a snapshot, so the lock is not held during the comparison. Returns nullopt if the rule
// never failed, has started since, or was forgotten.
std::optional<std::string> PortForwardManager::failedStart(const PortForwardSpec& spec) const {
    for (const PortForwardFailedStart& failed : shared_->failedStarts())
        if (failed.spec.displayText() == spec.displayText())
            return failed.text;
    return std::nullopt;
}

void PortForwardManager::forgetFailedStart(const PortForwardSpec& spec) {
    shared_->forgetFailedStart(spec);
}

void PortForwardManager::close() {
    shared_->close();
}

const std::shared_ptr<SSHSession>& PortForwardManager::session() const {
    return shared_->session();
}

}  // namespace velmora
