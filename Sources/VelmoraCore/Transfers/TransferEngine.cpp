#include "VelmoraCore/Transfers/TransferEngine.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

namespace {

// A number that the configuration could hold but that makes no engine: at least one slot.
int slotCount(std::optional<int> requested, const TransferEngineConfiguration& configuration) {
    const int wanted = std::max(1, requested.value_or(configuration.defaultMaxConcurrent));
    return std::max(1, std::min(configuration.maxConcurrentUpperBound, wanted));
}

// Our own words for a local file-system failure; the library's text names the call, not the
// user's problem.
std::string localFailureText(const std::filesystem::filesystem_error& error) {
    std::string text = "本地文件操作失败：";
    text += error.path1().empty() ? std::string("（未知路径）") : error.path1().string();
    text += "（" + error.code().message() + "）";
    return text;
}

// The client's failures may name a partial file ("/srv/.notes.txt.velmora-part"); the user
// knows it as "/srv/notes.txt".
std::string namingTargets(std::string text) {
    const std::string_view suffix = TransferStaging::suffix;
    std::size_t end = 0;
    while ((end = text.find(suffix, end)) != std::string::npos) {
        const std::size_t slash = text.rfind('/', end);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (start < end && text[start] == '.') {
            text.erase(end, suffix.size());
            text.erase(start, 1);
            end = start;
        } else {
            end += suffix.size();
        }
    }
    return text;
}

// The name a failed task is shown under when it failed before its first file began.
std::string firstItemName(const TransferRequest& request) {
    if (request.direction == TransferDirection::upload && !request.localURLs.empty()) {
        const std::filesystem::path& item = request.localURLs.front();
        return (item.has_filename() ? item : item.parent_path()).filename().string();
    }
    if (request.direction == TransferDirection::download && !request.remotePaths.empty())
        return request.remotePaths.front().lastComponent();
    return {};
}

}  // namespace

std::shared_ptr<TransferEngine> TransferEngine::create(std::shared_ptr<SFTPTransferring> client,
                                                       std::optional<int> maxConcurrent,
                                                       std::optional<std::string> endpointKey,
                                                       std::shared_ptr<TransferQueueStore> queueStore,
                                                       TransferEngineConfiguration configuration,
                                                       std::shared_ptr<TransferClock> clock) {
    return std::make_shared<TransferEngine>(Passkey{}, std::move(client), maxConcurrent,
                                            std::move(endpointKey), std::move(queueStore), configuration,
                                            std::move(clock));
}

TransferEngine::TransferEngine(Passkey, std::shared_ptr<SFTPTransferring> client,
                               std::optional<int> maxConcurrent, std::optional<std::string> endpointKey,
                               std::shared_ptr<TransferQueueStore> queueStore,
                               TransferEngineConfiguration configuration,
                               std::shared_ptr<TransferClock> clock)
    : client_(std::move(client)),
      clock_(clock ? std::move(clock) : TransferClock::system()),
      configuration_(configuration),
      maxConcurrent_(slotCount(maxConcurrent, configuration)),
      endpointKey_(std::move(endpointKey)),
      queueStore_(std::move(queueStore)),
      queueOwnerID_(Uuid::random()),
      queueOwnerToken_(endpointKey_ ? std::make_unique<TransferQueueOwnerToken>(queueOwnerID_) : nullptr),
      writer_(endpointKey_ && queueStore_ ? std::make_unique<TransferQueueWriter>(queueStore_) : nullptr) {}

TransferEngine::~TransferEngine() {
    close();
}

void TransferEngine::close() {
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(mutex_);
        isClosed_ = true;
        isSuspending_ = true;
        // The queue file keeps what it last said: the stopped runs stay in it, to be resumed.
        isRetired_ = true;
        requeueOnCancel_.clear();
        for (auto& [id, thread] : active_) {
            // A run the user already cancelled stays cancelled.
            if (const auto task = tasks_.find(id); task != tasks_.end() && isActive(task->second.state))
                suspendOnCancel_.insert(id);
            thread.request_stop();
            if (const auto gate = gates_.find(id); gate != gates_.end())
                gate->second->setPaused(false);
        }
        for (auto& [id, thread] : active_)
            threads.push_back(std::move(thread));
        active_.clear();
        for (auto& thread : finishedRuns_)
            threads.push_back(std::move(thread));
        finishedRuns_.clear();
    }
    for (auto& thread : threads) {
        // The last reference may be dropped by a transfer thread itself; it cannot join itself
        // and is at its very end anyway.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
            thread.detach();
    }
    threads.clear();
}

void TransferEngine::reapFinishedRuns() {
    std::vector<std::jthread> finished;
    {
        const std::lock_guard lock(mutex_);
        finished.swap(finishedRuns_);
    }
    for (auto& thread : finished) {
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
            thread.detach();
    }
}

Stream<TransferEngine::Snapshot> TransferEngine::updates() {
    auto [stream, continuation] = Stream<Snapshot>::make();
    const Uuid key = Uuid::random();
    {
        const std::lock_guard publishing(publishMutex_);
        Snapshot current;
        {
            const std::lock_guard lock(mutex_);
            continuations_.emplace(key, continuation);
            current = snapshotLocked();
        }
        continuation.yield(std::move(current));
    }
    continuation.setOnTermination([weak = weak_from_this(), key](StreamTermination) {
        if (const auto engine = weak.lock()) {
            const std::lock_guard lock(engine->mutex_);
            engine->continuations_.erase(key);
        }
    });
    return std::move(stream);
}

TransferEngine::Snapshot TransferEngine::snapshot() const {
    const std::lock_guard lock(mutex_);
    return snapshotLocked();
}

TransferEngine::Snapshot TransferEngine::snapshotLocked() const {
    Snapshot result;
    result.reserve(tasks_.size());
    for (const auto& [id, task] : tasks_)
        result.push_back(task);
    std::stable_sort(result.begin(), result.end(),
                     [](const TransferTask& a, const TransferTask& b) { return a.createdAt < b.createdAt; });
    return result;
}

void TransferEngine::setStateLocked(const TransferID& id, TransferState state) {
    if (const auto task = tasks_.find(id); task != tasks_.end()) {
        task->second.state = state;
        task->second.errorMessage.reset();
    }
}

TransferID TransferEngine::enqueue(TransferRequest request, bool persistent) {
    reapFinishedRuns();
    TransferID id;
    {
        const std::lock_guard lock(mutex_);
        id = enqueueLocked(std::move(request), persistent);
        persistLocked();
    }
    publish();
    pump();
    return id;
}

TransferID TransferEngine::enqueueLocked(TransferRequest request, bool persistent) {
    const TransferID id = TransferID::make();
    TransferTask task;
    task.id = id;
    task.direction = request.direction;
    task.state = TransferState::queued;
    task.createdAt = clock_->wallNow();
    tasks_.emplace(id, std::move(task));
    requests_.emplace(id, std::move(request));
    if (!persistent)
        nonPersistentIDs_.insert(id);
    pending_.push_back(id);
    return id;
}

std::vector<TransferID> TransferEngine::runningSlotsLocked() const {
    std::vector<TransferID> running;
    for (const auto& [id, thread] : active_) {
        if (!pausedIDs_.contains(id))
            running.push_back(id);
    }
    return running;
}

void TransferEngine::pump() {
    const std::lock_guard lock(mutex_);
    pumpLocked();
}

void TransferEngine::pumpLocked() {
    if (isSuspending_ || isClosed_)
        return;
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    while (runningSlotsLocked().size() < static_cast<std::size_t>(maxConcurrent_)) {
        const auto next = std::find_if(pending_.begin(), pending_.end(), [this](const TransferID& id) {
            const auto task = tasks_.find(id);
            return !pausedIDs_.contains(id) && task != tasks_.end() && isActive(task->second.state);
        });
        if (next == pending_.end())
            return;
        const TransferID id = *next;
        pending_.erase(next);
        const auto request = requests_.find(id);
        if (request == requests_.end())
            continue;
        auto gate = std::make_shared<TransferGate>();
        gates_[id] = gate;
        // The run holds the engine strongly, as a running transfer keeps its engine alive; the
        // destructor copes with the last reference going away on this very thread.
        active_.emplace(id, std::jthread([self = self, id, request = request->second,
                                          gate](std::stop_token stop) mutable {
                            std::exception_ptr failure;
                            try {
                                self->perform(id, request, *gate, stop);
                            } catch (...) {
                                failure = std::current_exception();
                            }
                            self->awaitCompletion(id, failure, stop.stop_requested());
                            self.reset();
                        }));
    }
}

void TransferEngine::awaitCompletion(const TransferID& id, const std::exception_ptr& failure,
                                     bool taskCancelled) {
    {
        const std::lock_guard lock(mutex_);
        const auto task = tasks_.find(id);
        const bool hasTask = task != tasks_.end();
        if (!failure) {
            requeueOnCancel_.erase(id);
            suspendOnCancel_.erase(id);
            if (hasTask && task->second.state != TransferState::cancelled) {
                auto& progress = task->second.progress;
                task->second.state = TransferState::completed;
                if (progress.bytesTotal)
                    progress.bytesDone = *progress.bytesTotal;
                progress.filesDone = progress.filesTotal;
                task->second.errorMessage.reset();
            }
            requests_.erase(id);
        } else if (taskCancelled || isCancellation(failure)) {
            if (requeueOnCancel_.erase(id) > 0) {
                if (hasTask) {
                    setStateLocked(id,
                                   pausedIDs_.contains(id) ? TransferState::paused : TransferState::queued);
                    pending_.push_back(id);
                }
            } else if (suspendOnCancel_.erase(id) > 0) {
                setStateLocked(id, TransferState::paused);
            } else {
                setStateLocked(id, TransferState::cancelled);
                requests_.erase(id);
            }
        } else if (hasTask && isConnectionLoss(failure)) {
            // The connection went away under the run: keep the task for the next engine (or the
            // user's resume) instead of failing it.
            setStateLocked(id, TransferState::paused);
            parkedIDs_.insert(id);
        } else if (hasTask) {
            task->second.state = TransferState::failed;
            task->second.errorMessage = message(failure);
            if (!task->second.progress.currentFile) {
                if (const auto request = requests_.find(id); request != requests_.end()) {
                    if (std::string name = firstItemName(request->second); !name.empty())
                        task->second.progress.currentFile = std::move(name);
                }
            }
        }

        if (const auto run = active_.find(id); run != active_.end()) {
            finishedRuns_.push_back(std::move(run->second));
            active_.erase(run);
        }
        gates_.erase(id);
        lastSample_.erase(id);
        if (const auto current = tasks_.find(id);
            current != tasks_.end() && !isActive(current->second.state)) {
            pausedIDs_.erase(id);
            parkedIDs_.erase(id);
        }
        if (!isRetired_)
            persistLocked();
        pruneFinishedTasksLocked();
    }
    publish();
    pump();
}

void TransferEngine::pause(const TransferID& id) {
    reapFinishedRuns();
    {
        const std::lock_guard lock(mutex_);
        const auto task = tasks_.find(id);
        if (task == tasks_.end() || !isActive(task->second.state))
            return;
        pausedIDs_.insert(id);
        if (parkedIDs_.erase(id) > 0)
            pending_.push_back(id);
        if (const auto gate = gates_.find(id); gate != gates_.end())
            gate->second->setPaused(true);
        setStateLocked(id, TransferState::paused);
        persistLocked();
    }
    publish();
    pump();
}

void TransferEngine::resume(const TransferID& id) {
    reapFinishedRuns();
    bool startMore = true;
    {
        const std::lock_guard lock(mutex_);
        if (parkedIDs_.erase(id) > 0) {
            setStateLocked(id, TransferState::queued);
            pending_.push_back(id);
            pausedIDs_.erase(id);
        } else if (pausedIDs_.erase(id) == 0) {
            return;
        }
        const auto gate = gates_.find(id);
        if (gate != gates_.end() && runningSlotsLocked().size() > static_cast<std::size_t>(maxConcurrent_)) {
            // No slot for it: stop the parked run; when it ends the task goes to the back of the queue.
            requeueOnCancel_.insert(id);
            if (const auto run = active_.find(id); run != active_.end())
                run->second.request_stop();
            gate->second->setPaused(false);
            if (const auto task = tasks_.find(id);
                task != tasks_.end() && task->second.state == TransferState::paused)
                setStateLocked(id, TransferState::queued);
            startMore = false;
        } else {
            if (gate != gates_.end())
                gate->second->setPaused(false);
            if (const auto task = tasks_.find(id);
                task != tasks_.end() && task->second.state == TransferState::paused)
                setStateLocked(id,
                               active_.contains(id) ? TransferState::transferring : TransferState::queued);
        }
        persistLocked();
    }
    publish();
    if (startMore)
        pump();
}

void TransferEngine::pauseAll() {
    std::vector<TransferID> ids;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, task] : tasks_) {
            if (isActive(task.state))
                ids.push_back(id);
        }
    }
    for (const auto& id : ids)
        pause(id);
}

void TransferEngine::resumeAll() {
    std::vector<TransferID> ids;
    {
        const std::lock_guard lock(mutex_);
        ids.assign(pausedIDs_.begin(), pausedIDs_.end());
        ids.insert(ids.end(), parkedIDs_.begin(), parkedIDs_.end());
    }
    for (const auto& id : ids)
        resume(id);
}

void TransferEngine::cancel(const TransferID& id) {
    reapFinishedRuns();
    {
        const std::lock_guard lock(mutex_);
        std::erase(pending_, id);
        pausedIDs_.erase(id);
        parkedIDs_.erase(id);
        suspendOnCancel_.erase(id);
        requeueOnCancel_.erase(id);
        // Stop first, then open the gate, so that a parked run wakes up already cancelled.
        if (const auto run = active_.find(id); run != active_.end())
            run->second.request_stop();
        if (const auto gate = gates_.find(id); gate != gates_.end())
            gate->second->setPaused(false);
        setStateLocked(id, TransferState::cancelled);
        requests_.erase(id);
        persistLocked();
    }
    publish();
}

std::optional<TransferID> TransferEngine::retry(const TransferID& id) {
    reapFinishedRuns();
    TransferID newID;
    {
        const std::lock_guard lock(mutex_);
        const auto task = tasks_.find(id);
        const auto request = requests_.find(id);
        if (task == tasks_.end() || task->second.state != TransferState::failed || request == requests_.end())
            return std::nullopt;
        const bool wasNonPersistent = nonPersistentIDs_.contains(id);
        TransferRequest again = std::move(request->second);
        tasks_.erase(task);
        requests_.erase(request);
        nonPersistentIDs_.erase(id);
        pausedIDs_.erase(id);
        gates_.erase(id);
        lastSample_.erase(id);
        newID = enqueueLocked(std::move(again), !wasNonPersistent);
        persistLocked();
    }
    publish();
    pump();
    return newID;
}

void TransferEngine::cancelAll() {
    reapFinishedRuns();
    {
        const std::lock_guard lock(mutex_);
        std::vector<TransferID> ids;
        for (const auto& [id, task] : tasks_) {
            if (isActive(task.state))
                ids.push_back(id);
        }
        pending_.clear();
        requeueOnCancel_.clear();
        for (const auto& id : ids) {
            pausedIDs_.erase(id);
            parkedIDs_.erase(id);
            suspendOnCancel_.erase(id);
            if (const auto run = active_.find(id); run != active_.end())
                run->second.request_stop();
            if (const auto gate = gates_.find(id); gate != gates_.end())
                gate->second->setPaused(false);
            setStateLocked(id, TransferState::cancelled);
            requests_.erase(id);
        }
        persistLocked();
    }
    publish();
}

void TransferEngine::suspendForDisconnect(bool discardOwned) {
    reapFinishedRuns();
    {
        const std::lock_guard lock(mutex_);
        isSuspending_ = true;
        requeueOnCancel_.clear();
        // Waiting tasks stay queued, so that the next engine for this server continues them
        // by itself; tasks the user paused stay paused.
        if (discardOwned)
            discardPersistedEntriesLocked();
        else
            persistLocked();
        isRetired_ = true;
        // From now on another engine may take over the entries this one wrote.
        if (queueOwnerToken_)
            queueOwnerToken_->unregister();
        for (const auto& [id, gate] : gates_) {
            // A run the user already cancelled must end cancelled, not come back paused.
            if (const auto task = tasks_.find(id); task != tasks_.end() && isActive(task->second.state))
                suspendOnCancel_.insert(id);
            if (const auto run = active_.find(id); run != active_.end())
                run->second.request_stop();
            gate->setPaused(false);
        }
    }
    publish();
}

bool TransferEngine::hasActiveTasks() const {
    const std::lock_guard lock(mutex_);
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const auto& entry) { return isActive(entry.second.state); });
}

bool TransferEngine::isConnectionLoss(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SSHError& failure) {
        return failure.kind() == SSHError::Kind::socket || failure.kind() == SSHError::Kind::timeout ||
               failure.kind() == SSHError::Kind::channel;
    } catch (const FileTransferError& failure) {
        // sftpUnavailable is what an SFTP failure without a status reply (a dead link) becomes.
        return failure.kind() == FileTransferError::Kind::notConnected ||
               failure.kind() == FileTransferError::Kind::sftpUnavailable;
    } catch (...) {
        return false;
    }
}

bool TransferEngine::isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& failure) {
        return failure.kind() == FileTransferError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

std::string TransferEngine::message(const std::exception_ptr& error) {
    return namingTargets(failureText(error));
}

std::string TransferEngine::failureText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& failure) {
        return failure.errorDescription();
    } catch (const SSHError& failure) {
        return failure.message();
    } catch (const RemotePathError& failure) {
        return failure.description();
    } catch (const std::filesystem::filesystem_error& failure) {
        return localFailureText(failure);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace velmora
