/*
 * Connects one tab's transfer engine, which works on threads of its own, with the widgets, log and
 * notifications on the GUI thread. A reader thread posts each engine snapshot to the GUI thread,
 * where one pass updates the queue panel, log book, staging folders, previews, download watches
 * and progress bar. Calls in the other direction run on serial workers, and their answers return
 * to the GUI thread to change the shared state. attach and detach move a generation counter on, so
 * snapshots still on their way from an earlier engine are dropped. Teardown and staging cleanup go
 * to a background reaper rather than holding up the window.
 */
#include "VelmoraApp/FilePanels/TransferQueueController.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/DesktopNotifications.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"
#include "VelmoraCore/Interface/FilePanels/PreviewPolicy.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFileOperationText.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferQueueModel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Support/SerialExecutor.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// What the controller lets go of off the GUI thread when it goes.
struct Leftovers {
    // The destructor lets these four go one by one, in this order.
    std::unique_ptr<SerialExecutor> removals;
    std::unique_ptr<SerialExecutor> engineCalls;
    // Works through handOver, so it has to go before it.
    std::unique_ptr<TransferQueueLifecycle> lifecycle;
    std::unique_ptr<SerialExecutor> handOver;
    // Engine and client are not reset by hand: they are released with the struct, once the workers
    // above are gone.
    std::shared_ptr<TransferEngine> engine;
    std::shared_ptr<SFTPClient> client;
};

// Also called from the worker that deletes partial files, so it uses nothing of the controller.
void logFile(std::string_view message, const std::string& detail) {
    OperationLog::shared()->record(OperationCategory::file, message, detail,
                                   std::chrono::system_clock::now());
}

}  // namespace

// Options left empty fall back to the shared theme, notifications and default queue file.
// queueLifecycle_ is given *handOver_, so handOver_ must be constructed first; that follows from
// the members' declaration order, not from this list. The widgets in `views` are used at once and
// must not be null.
TransferQueueController::TransferQueueController(Views views, Options options, QObject* parent)
    : QObject(parent),
      views_(views),
      themeProvider_(options.themeProvider != nullptr ? options.themeProvider : &ThemeManager::shared()),
      queueStore_(options.queueStore
                      ? std::move(options.queueStore)
                      : std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL())),
      notifications_(options.notifications != nullptr ? options.notifications
                                                      : &DesktopNotifications::shared()),
      isApplicationActive_(options.isApplicationActive
                               ? std::move(options.isApplicationActive)
                               : [] { return DesktopNotifications::isApplicationActive(); }),
      progressHideTimer_(new QTimer(this)),
      engineCalls_(std::make_unique<SerialExecutor>(SerialExecutor::Idle::endsThread)),
      handOver_(std::make_unique<SerialExecutor>(SerialExecutor::Idle::endsThread)),
      queueLifecycle_(std::make_unique<TransferQueueLifecycle>(*handOver_)),
      partialRemovals_(std::make_unique<SerialExecutor>(SerialExecutor::Idle::endsThread)) {
    // Fires once per start; renderProgress starts it when a finished bar may linger and stops it
    // when there is something new to show.
    progressHideTimer_->setSingleShot(true);
    progressHideTimer_->setInterval(progressHideDelay);
    connect(progressHideTimer_, &QTimer::timeout, this, [this] { views_.progressBar->hide(); });
    // Nothing is under way yet; renderProgress shows the controls once a snapshot asks for them.
    views_.cancelButton->hide();
    views_.pauseButton->hide();
    views_.progressBar->hide();
    connect(views_.cancelButton, &QAbstractButton::clicked, this, &TransferQueueController::cancelAll);
    connect(views_.pauseButton, &QAbstractButton::clicked, this, &TransferQueueController::togglePause);
    // Pause and resume go straight to the engine. Cancel and retry take a detour through the
    // controller, because closing a row may need a question about its partial file and a retry
    // gives the task a new id.
    views_.queuePanel->onPause = [this](const TransferID& id) {
        onEngine([id](TransferEngine& e) { e.pause(id); });
    };
    views_.queuePanel->onResume = [this](const TransferID& id) {
        onEngine([id](TransferEngine& e) { e.resume(id); });
    };
    views_.queuePanel->onCancel = [this](const TransferID& id) { closeQueueRow(id); };
    views_.queuePanel->onRetry = [this](const TransferID& id) { retryTransfer(id); };
    pruneCachesOnce();
}

// The reader thread is joined first, so no further snapshot is posted while the members are moved
// out.
TransferQueueController::~TransferQueueController() {
    unsubscribe();
    // The engine may be mid-suspension and a deletion mid-call: they end off the GUI thread.
    auto leftovers = std::make_shared<Leftovers>(
        Leftovers{std::move(partialRemovals_), std::move(engineCalls_), std::move(queueLifecycle_),
                  std::move(handOver_), std::move(engine_), std::move(client_)});
    BackgroundReaper::shared().run([leftovers = std::move(leftovers)] {
        // The deletions and calls first: their last jobs may still use the engine.
        leftovers->removals.reset();
        leftovers->engineCalls.reset();
        // The lifecycle goes before the worker it hands its jobs to.
        leftovers->lifecycle.reset();
        leftovers->handOver.reset();
    });
}

QWidget* TransferQueueController::window() const {
    return views_.queuePanel->window();
}

// May follow a detach or replace a connection directly. Client and engine are set first, since the
// subscription and the lifecycle both work on the new engine.
void TransferQueueController::attach(std::shared_ptr<SFTPClient> client,
                                     const std::optional<std::string>& queueKey) {
    client_ = std::move(client);
    engine_ = TransferEngine::create(client_, std::nullopt, queueKey, queueStore_,
                                     TransferEngineConfiguration::fromProcessEnvironment());
    // Ends the reader of a previous engine if one still runs; after a detach there is none and
    // only the generation moves on.
    unsubscribe();
    // Subscribed before the lifecycle takes the engine over, so the reader is already listening
    // when the stored queue comes in.
    subscribe(engine_);
    // The new engine reads the queue file only after the previous engine has written it.
    queueLifecycle_->attach(queueLifecycleEngine(engine_));
}

// Silences the old engine first, then hands it to the lifecycle, then empties what the GUI side
// remembers about its tasks. With `discardQueue` the staging folders of dropped files go too,
// since no stored upload will need them again. The returned suspension stands for the engine's
// winding down, which may still be going on.
TransferQueueLifecycle::Suspension TransferQueueController::detach(bool discardQueue) {
    unsubscribe();
    // What was under way is given up with the tab, or waits in the queue for the next connection.
    say(logBook_.detached(discardQueue));
    client_.reset();
    TransferQueueLifecycle::Suspension suspension = queueLifecycle_->detach(discardQueue);
    // Kept staging folders serve the persisted uploads when the queue is restored.
    if (discardQueue)
        removeStagingFolders(dropStaging_.discardAll());
    // The lifecycle holds the engine until its suspension is over; the last reference then goes
    // on its worker, where joining the engine's threads keeps nobody waiting.
    engine_.reset();
    batchID_.reset();
    // Previews still downloading are forgotten, so they will not open by surprise after a
    // reconnect.
    previewPending_.clear();
    lastTasks_.clear();
    // What was not downloaded yet waits in the queue for the next connection.
    for (auto& [id, finished] : std::exchange(downloadWatches_, {}))
        finished(DownloadEnd::incomplete);
    progressHideTimer_->stop();
    views_.progressBar->hide();
    views_.cancelButton->hide();
    views_.pauseButton->hide();
    // Emptied by hand, because late snapshots of the old engine are ignored and would not do it.
    views_.queuePanel->update({});
    // Forgotten so that the next engine's first snapshot is not measured against the old one's
    // transfers.
    progressMemory_ = {};
    return suspension;
}

// For callers that enqueue on a worker of their own: called before the enqueueing, with `queued`
// following once the id is known.
void TransferQueueController::expectQueued() {
    logBook_.expectBegin();
}

// The staging folder is filed under the transfer's id, so that it can be removed when a snapshot
// shows that transfer ended.
void TransferQueueController::queued(const TransferID& id, const TransferSubject& subject,
                                     const std::optional<fs::path>& staging) {
    say(logBook_.began(id, subject));
    if (staging)
        dropStaging_.record(id, *staging);
    batchID_ = id;
}

// `finished` is called once: at once from here if the last snapshot already shows the end,
// otherwise from a later snapshot, or as incomplete from detach. A second watch on the same id
// replaces the first callback.
void TransferQueueController::watchDownload(const TransferID& id, std::function<void(DownloadEnd)> finished) {
    downloadWatches_[id] = std::move(finished);
    // Its end may have been shown before the panel heard of its id.
    finishDownloadWatches(lastTasks_);
}

// The thread only waits for snapshots and passes them on. It takes its generation by value, so
// each posted snapshot carries the number of the subscription it came from.
void TransferQueueController::subscribe(const std::shared_ptr<TransferEngine>& engine) {
    const std::uint64_t generation = ++attachGeneration_;
    updatesThread_ = std::jthread([stream = engine->updates(), self = QPointer<TransferQueueController>(this),
                                   generation](std::stop_token stop) mutable {
        // Ends the loop when next returns nothing, as it does after a stop request.
        while (auto snapshot = stream.next(stop)) {
            // Posted to the application object and never waited for: unsubscribe joins this thread
            // from the GUI thread, so a blocking call here would deadlock. The QPointer is tested
            // only on the GUI thread, where the controller lives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, tasks = std::move(*snapshot)] {
                    if (self)
                        self->renderSnapshot(generation, tasks);
                },
                Qt::QueuedConnection);
        }
    });
}

// The number moves on before the join because snapshots may already sit in the event queue: one
// posted under generation 4 finds 5 and is dropped. Calling this twice does no harm, as the second
// call finds no thread to join.
void TransferQueueController::unsubscribe() {
    ++attachGeneration_;
    if (updatesThread_.joinable()) {
        updatesThread_.request_stop();
        updatesThread_.join();  // it only waits for the next snapshot, which the stop ends
    }
}

// Leaves out rows the user cleared. The engine still knows those tasks, so this list is for
// display only.
std::vector<TransferTask> TransferQueueController::listedTasks(const std::vector<TransferTask>& tasks) const {
    std::vector<TransferTask> listed;
    std::ranges::copy_if(tasks, std::back_inserter(listed), [this](const TransferTask& task) {
        return std::ranges::find(clearedRows_, task.id) == clearedRows_.end();
    });
    return listed;
}

// One pass per snapshot on the GUI thread. Log book, staging, previews and watches get the full
// list, because a cleared row's transfer still has to be accounted for; the panel and the progress
// bar get the filtered one.
void TransferQueueController::renderSnapshot(std::uint64_t attachGeneration,
                                             const std::vector<TransferTask>& tasks) {
    // Drops snapshots of an earlier subscription, and any that arrive after detach.
    if (attachGeneration != attachGeneration_ || !engine_)
        return;
    views_.queuePanel->update(listedTasks(tasks));
    // Notifications are made ready while a transfer is still active, ahead of the moment its end
    // is to be announced.
    if (notifications_ &&
        std::any_of(tasks.begin(), tasks.end(), [](const TransferTask& t) { return isActive(t.state); }))
        notifications_->prepare();
    say(logBook_.handle(tasks, isApplicationActive_()));
    removeStagingFolders(dropStaging_.finished(tasks));
    openFinishedPreviews(tasks);
    // Stored before the watches run, so a callback that starts another watch is checked against
    // this snapshot and not the one before.
    lastTasks_ = tasks;
    finishDownloadWatches(tasks);
    // A row the user cleared says nothing more: a later snapshot would otherwise put its "kept
    // on the server" back over the news that its partial file was deleted.
    renderProgress(listedTasks(tasks));
}

// progressMemory_ carries what was shown from one call to the next. When the result changes
// nothing, the widgets and a running hide timer are left alone.
void TransferQueueController::renderProgress(const std::vector<TransferTask>& tasks) {
    const TransferProgressRender::Result result = TransferProgressRender::render(tasks, progressMemory_);
    if (!result.changesDisplay)
        return;
    batchID_ = result.batchID;
    ChromeButton* cancel = views_.cancelButton;
    ChromeButton* pause = views_.pauseButton;
    cancel->setVisible(result.controlsShown);
    pause->setVisible(result.controlsShown);
    cancel->setEnabled(result.controlsShown);
    pause->setEnabled(result.controlsShown);
    // With the controls hidden, the pause button keeps its old symbol and tooltip until it is
    // shown again.
    if (result.controlsShown) {
        const QString tooltip = toQString(TransferProgressRender::pauseTooltip(result.pauseResumes));
        pause->setToolTip(tooltip);
        pause->setAccessibleDescription(tooltip);
        pause->setSymbol(TransferProgressRender::pauseSymbol(result.pauseResumes));
    }
    // A timer started for the previous batch would otherwise hide the bar in the middle of a new
    // transfer.
    progressHideTimer_->stop();
    ChromeProgressBar* bar = views_.progressBar;
    // Without a fraction the share done is unknown, and the bar shows activity instead of a value.
    if (result.bar.fraction) {
        bar->setIndeterminate(false);
        bar->setProgress(*result.bar.fraction);
    } else {
        bar->setIndeterminate(true);
    }
    bar->setVisible(result.bar.visible);
    // The bar stays visible for progressHideDelay, unless a newer result stops the timer first.
    if (result.bar.hideLater)
        progressHideTimer_->start();
    if (result.notice && onOutcome)
        onOutcome(*result.notice, result.reload);
}

// Tasks that are still active or that nobody watches are skipped. Failed and cancelled downloads
// both end as incomplete.
void TransferQueueController::finishDownloadWatches(const std::vector<TransferTask>& tasks) {
    for (const TransferTask& task : tasks) {
        if (isActive(task.state))
            continue;
        const auto found = downloadWatches_.find(task.id);
        if (found == downloadWatches_.end())
            continue;
        // Moved out and erased before the call: the callback may add a watch itself, and a
        // repeated look at the same snapshot must not call it again.
        const auto finished = std::move(found->second);
        downloadWatches_.erase(found);
        finished(task.state == TransferState::completed ? DownloadEnd::completed : DownloadEnd::incomplete);
    }
}

// The lines of one event share a single time, so they stay together in the log. They are recorded
// even when there is nothing to post notifications through.
void TransferQueueController::say(const TransferLogBook::Said& said) {
    const auto now = std::chrono::system_clock::now();
    for (const TransferLogBook::Line& line : said.lines)
        OperationLog::shared()->record(OperationCategory::transfer, line.message, line.detail, now);
    if (notifications_) {
        for (const TransferLogBook::Notice& notice : said.notices)
            notifications_->post(toQString(notice.title), toQString(notice.body));
    }
}

// Shares its worker with onEngine, so calls reach the engine in the order they were made: a pause
// clicked after a retry is carried out after it.
void TransferQueueController::runOperation(std::function<Finish()> work) {
    runThenAnswer(*engineCalls_, this, std::move(work));
}

// For calls without an answer: their effect shows in the next snapshot. The job holds a reference
// to the engine, which therefore outlives a detach until the call is done.
void TransferQueueController::onEngine(std::function<void(TransferEngine&)> call) {
    if (!engine_)
        return;
    engineCalls_->run([engine = engine_, call = std::move(call)] { call(*engine); });
}

void TransferQueueController::cancelAll() {
    onEngine([](TransferEngine& engine) { engine.cancelAll(); });
}

// Decided on the worker from a fresh snapshot, not from lastTasks_: calls queued earlier, such as
// a first click on the same button, have taken effect by then, so two quick clicks do not both
// pause.
void TransferQueueController::togglePause() {
    onEngine([](TransferEngine& engine) {
        if (RemoteFileOperationText::queueToggle(engine.snapshot()) ==
            RemoteFileOperationText::QueueToggle::resumeAll)
            engine.resumeAll();
        else
            engine.pauseAll();
    });
}

// The log book is told to expect a start before the engine is asked; the answer settles that with
// either the new id or beginFailed.
void TransferQueueController::retryTransfer(const TransferID& id) {
    if (!engine_)
        return;
    logBook_.expectBegin();
    runOperation([engine = engine_, id]() -> Finish {
        // A retry yields a new task with its own id, or nothing when the engine did not start one.
        const std::optional<TransferID> replacement = engine->retry(id);
        if (!replacement)
            return [](TransferQueueController& queue) { queue.say(queue.logBook_.beginFailed()); };
        // The new task may have finished before this answer arrives: look at it once more here.
        return
            [id, replacement = *replacement, snapshot = engine->snapshot()](TransferQueueController& queue) {
                queue.say(queue.logBook_.retried(id, replacement));
                // The folder has to move to the new id before the snapshot is checked: filed under
                // the old id, it would not be matched with a retry that has already finished.
                queue.dropStaging_.retried(id, replacement);
                removeStagingFolders(queue.dropStaging_.finished(snapshot));
            };
    });
}

// Works from the last snapshot, which is what the user was looking at. A row without a partial
// file, or one not listed there, is simply cancelled; one whose partial file now belongs to a
// later transfer is only cleared; otherwise the user chooses between keeping and deleting the
// file.
void TransferQueueController::closeQueueRow(const TransferID& id) {
    const auto task = std::ranges::find(lastTasks_, id, &TransferTask::id);
    if (task == lastTasks_.end() || !TransferQueueModel::keepsPartialFile(*task)) {
        onEngine([id](TransferEngine& e) { e.cancel(id); });
        return;
    }
    // A later transfer has taken the partial file over: it is not this row's to offer.
    if (!TransferQueueModel::ownsPartialFile(*task)) {
        clearRow(id);
        return;
    }
    // Relies on ownsPartialFile holding only for tasks that name a partial file.
    const std::string partial = *task->progress.partialFile;
    const bool upload = task->direction == TransferDirection::upload;
    // Only ever the engine's own partial file, never a name the user chose.
    const std::string partName =
        upload ? RemotePath(partial).lastComponent() : fs::path(partial).filename().string();
    // Without the staging suffix nothing is asked or deleted, and the row stays.
    if (!partName.ends_with(TransferStaging::suffix))
        return;
    // Shows the file being transferred; the partial file's own name serves only when that is
    // unknown.
    const std::string name = task->progress.currentFile.value_or(partName);
    const QString kept = QStringLiteral("」") + toQString(TransferQueueModel::keptPartialText(*task));
    auto* alert = new AlertDialog(
        QStringLiteral("清除这一条？"),
        QStringLiteral("「") + displayName(name) + kept + QStringLiteral("也可以现在删除它：") +
            displayPath(partial),
        {QStringLiteral("保留并清除"),
         upload ? QStringLiteral("删除已传部分") : QStringLiteral("删除已下载部分"), QStringLiteral("取消")},
        nullptr, themeProvider_);
    // The dialog may outlast both the controller and the snapshot, hence the QPointer and the
    // copied values.
    runAlert(alert, window(),
             [self = QPointer<TransferQueueController>(this), id, partial, name, upload](int response) {
                 // The buttons count up from firstButtonResponse: +0 keeps the file, +1 deletes
                 // it, +2 cancels. Both of the first two clear the row.
                 if (!self || response > AlertDialog::firstButtonResponse + 1)
                     return;
                 // Cleared before the deletion starts, so that the row's own text cannot cover the
                 // news of how it went.
                 self->clearRow(id);
                 if (response == AlertDialog::firstButtonResponse + 1)
                     self->removeLeftPartial(id, partial, name, upload);
             });
}

// Only hides the row. It redraws from the last snapshot at once, since a finished transfer may not
// bring another soon.
void TransferQueueController::clearRow(const TransferID& id) {
    clearedRows_.push_back(id);
    views_.queuePanel->update(listedTasks(lastTasks_));
}

// The engine decides whether the file may go and calls back to delete it: through the client for
// an upload, on the local disk for a download. Whatever the outcome, it comes back as a notice.
void TransferQueueController::removeLeftPartial(const TransferID& id, const std::string& partial,
                                                const std::string& name, bool upload) {
    if (!engine_)
        return;
    if (upload && !client_) {
        showNotice(TransferNotice::Kind::failed, "未连接，「" + name + "」的已传部分仍在服务器上");
        return;
    }
    const std::string part = upload ? "已传部分" : "已下载部分";
    const std::string where = upload ? "在服务器上的" : "在本机的";
    // On a thread of its own: a deletion may wait for the cancelled transfer's last chunk, and
    // the queue's other buttons must not wait behind it.
    runThenAnswer<TransferQueueController>(
        *partialRemovals_, this,
        [engine = engine_, client = client_, id, partial, name, upload, part, where]() -> Finish {
            // The engine deletes it only while no transfer may write it, and never one a later
            // transfer has taken over.
            const auto remove = [&](const std::string& path) {
                if (upload) {
                    client->removeFile(RemotePath(path));
                    return;
                }
                // The error_code form returns false without an error for a missing file, so only a
                // real failure is thrown.
                std::error_code error;
                // A partial file already gone is what was asked for.
                if (!fs::remove(fs::path(path), error) && error)
                    throw fs::filesystem_error("remove", fs::path(path), error);
            };
            const std::string shown = FileNameDisplay::visiblePath(partial);
            TransferEngine::PartialFileRemoval outcome{};
            try {
                // `remove` refers to locals of this job and must not be kept beyond this call.
                // What it throws is caught below together with the engine's own errors.
                outcome = engine->removeLeftPartialFile(id, remove);
            } catch (const std::exception& error) {
                // Described right here because std::current_exception names the error only while
                // it is being handled; the answer runs too late for that.
                const std::string text = upload ? RemoteFolderModel::describe(error)
                                                : LocalFileOperations::describe(std::current_exception());
                logFile("删除" + part + "失败", shown + "｜" + text);
                return [text = "无法删除「" + name + "」的" + part + "：" +
                               text](TransferQueueController& queue) {
                    queue.showNotice(TransferNotice::Kind::failed, text);
                };
            }
            std::string text;
            // Only `removed` means the file is gone. The other two leave it in place and are told
            // as plain messages, not as failures.
            switch (outcome) {
                case TransferEngine::PartialFileRemoval::removed:
                    logFile("删除" + part, shown);
                    text = "已删除「" + name + "」" + where + part;
                    break;
                case TransferEngine::PartialFileRemoval::takenOver:
                    text = "「" + name + "」的" + part + "已由新的传输接续，没有删除";
                    logFile("没有删除" + part, shown + "｜已由新的传输接续");
                    break;
                case TransferEngine::PartialFileRemoval::inUse:
                    text = "「" + name + "」的" + part + "正由另一条传输使用，没有删除";
                    logFile("没有删除" + part, shown + "｜正由另一条传输使用");
                    break;
            }
            return [text](TransferQueueController& queue) {
                queue.showNotice(TransferNotice::Kind::message, text);
            };
        });
}

// Deleting a large folder takes time, so it runs on the reaper. Errors are ignored: what is left
// behind can still be found by the pruning of a later run.
void TransferQueueController::removeStagingFolders(std::vector<fs::path> folders) {
    if (folders.empty())
        return;
    BackgroundReaper::shared().run([folders = std::move(folders)] {
        for (const fs::path& folder : folders) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    });
}

// Runs once per process, although each controller calls it.
void TransferQueueController::pruneCachesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto drops = CacheFolder::root() / dropsPurpose;
        // Drop folders may serve uploads stored in the queue file, so they are kept as long as a
        // stored entry may be, and only older ones count as orphans.
        const auto age = std::chrono::seconds(static_cast<std::int64_t>(
            TransferEngineConfiguration::fromProcessEnvironment().persistedEntryMaxAge));
        BackgroundReaper::shared().run([drops, age, previews = previewRoot()] {
            DropStagingFolders::pruneOrphans(drops, age);
            // Previews are never stored in the queue, so they go by a lifetime of their own.
            DropStagingFolders::pruneOrphans(previews, PreviewPolicy::cacheLifetime);
        });
    });
}

}  // namespace velmora
