// Uploads and downloads from the remote panel: choose, ask about names already taken, queue.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"
#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace {

using Finish = std::function<void(FilePanelController&)>;

// Called from worker closures right after enqueue, so a record means that the batch was queued,
// not that it finished.
void logTransfer(std::string_view message, const std::string& detail) {
    OperationLog::shared()->record(OperationCategory::transfer, message, detail,
                                   std::chrono::system_clock::now());
}

// Asks before overwriting; `proceed` runs only after "覆盖" (or at once without a question),
// `declined` after any other answer.
void confirmOverwrite(const std::optional<TransferConflicts::Question>& question, QWidget* window,
                      ThemeProviding* themeProvider, std::function<void()> proceed,
                      std::function<void()> declined = {}) {
    // Without a question `proceed` runs before this function returns, so callers must not count on
    // a pause between the call and the action.
    if (!question) {
        proceed();
        return;
    }
    auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative),
                                  {QStringLiteral("覆盖"), QStringLiteral("取消")}, nullptr, themeProvider);
    // "覆盖" is the first button above, which is why firstButtonResponse means consent. `declined`
    // is tested first because calling an empty std::function throws.
    runAlert(alert, window, [proceed = std::move(proceed), declined = std::move(declined)](int response) {
        if (response == AlertDialog::firstButtonResponse)
            proceed();
        else if (declined)
            declined();
    });
}

// The id a drag of remote rows carries; none for any other data.
std::optional<Uuid> dragID(const QMimeData& data) {
    if (!data.hasFormat(QLatin1String(DropTargetView::remoteItemsMimeType)))
        return std::nullopt;
    // Qt turns broken JSON into an empty object and a missing or non-string id into an empty
    // string, so bad data reaches Uuid::fromString as empty text and does not throw on the way
    // there.
    const QJsonObject payload =
        QJsonDocument::fromJson(data.data(QLatin1String(DropTargetView::remoteItemsMimeType))).object();
    return Uuid::fromString(toStdString(payload.value(QStringLiteral("id")).toString()));
}

}  // namespace

void FilePanelController::upload() {
    if (!currentPath_ || !client_ || !engine_ || view_->window() == nullptr)
        return;
    // Copied before the chooser opens: the files go to the folder named in its title, even if the
    // panel has moved on by the time the user picks them.
    const RemotePath folder = *currentPath_;
    chooseFilesAndFolders(
        view_->window(),
        QStringLiteral("选择要上传到 ") + displayName(folder.raw()) + QStringLiteral(" 的文件或目录"),
        QStringLiteral("上传"), localFolder_ ? localFolder_() : std::nullopt,
        [self = QPointer<FilePanelController>(this), folder](std::vector<std::filesystem::path> items) {
            if (self && !items.empty())
                self->enqueueUpload(items, folder);
        });
}

// Takes four steps: the worker looks for names already taken, the panel asks about them, the
// worker queues the batch, and the panel shows the result. The preconditions are tested again
// because the chooser may have stayed open while the session ended.
void FilePanelController::enqueueUpload(const std::vector<std::filesystem::path>& items,
                                        const RemotePath& folder) {
    if (!client_ || !engine_ || items.empty())
        return;
    runOperation([client = client_, engine = engine_, items, folder]() -> Finish {
        std::vector<std::string> conflicts;
        for (const auto& destination : TransferConflicts::uploadDestinations(items, folder)) {
            // An item without a destination has nothing to look up. It is left out of the check
            // only; the full `items` list is still what gets queued.
            if (!destination)
                continue;
            try {
                if (client->exists(*destination))
                    conflicts.push_back(destination->raw());
            } catch (const std::exception&) {
                // An item that cannot be checked is still uploaded; the transfer reports its own failure.
            }
        }
        // The question is worked out here on the worker, as the closure is made; the Finish only
        // has to show it.
        return [engine, items, folder,
                question = TransferConflicts::uploadQuestion(conflicts)](FilePanelController& panel) {
            // The engine is the one captured at the start, so a session attached while the
            // question is open does not receive this batch.
            confirmOverwrite(
                question, panel.view_->window(), panel.themeProvider_,
                [self = QPointer<FilePanelController>(&panel), engine, items, folder] {
                    if (!self)
                        return;
                    self->runOperation([engine, items, folder]() -> Finish {
                        // The overwrite policy fits because the user has by now agreed, or no
                        // taken name was found. It also covers names that appear on the server
                        // after the check.
                        const TransferID id = engine->enqueue(
                            TransferRequest::upload(items, folder, TransferConflictPolicy::overwrite, true),
                            true);
                        logTransfer("发起上传", TransferConflicts::uploadLogDetail(items, folder));
                        // batchID_ and the buttons belong to the panel, so they are set in the
                        // Finish and not where the id was made.
                        return [id](FilePanelController& panel) {
                            panel.batchID_ = id;
                            panel.showNotice(TransferNotice::Kind::message, "已加入上传队列");
                            panel.updateButtons();
                        };
                    });
                });
        };
    });
}

void FilePanelController::download() {
    const std::vector<RemoteEntry> selected = selectedEntries();
    if (selected.empty() || !engine_ || view_->window() == nullptr)
        return;
    // One entry is named in the title, several are counted: three entries give "选择保存这 3 项的位置".
    const QString message =
        selected.size() == 1
            ? QStringLiteral("选择保存 ") + displayName(selected.front().name) + QStringLiteral(" 的位置")
            : QStringLiteral("选择保存这 ") + QString::number(selected.size()) + QStringLiteral(" 项的位置");
    chooseDownloadFolder(
        view_->window(), message, QStringLiteral("下载到此处"), localFolder_ ? localFolder_() : std::nullopt,
        [self = QPointer<FilePanelController>(this), selected](std::optional<std::filesystem::path> folder) {
            if (self && folder)
                self->enqueueDownload(selected, *folder);
        });
}

void FilePanelController::enqueueDownload(const std::vector<RemoteEntry>& entries,
                                          const std::filesystem::path& folder) {
    queueDownload(entries, folder, view_->window(), {});
}

// Returns false, without calling `finished`, when the data has no known drag id or there is no
// engine. True means only that the request was passed on: the user may still decline to overwrite,
// which `finished` reports.
bool FilePanelController::downloadDraggedRows(const QMimeData& data, const std::filesystem::path& folder,
                                              QWidget* window, std::function<void(DownloadEnd)> finished) {
    const std::optional<Uuid> id = dragID(data);
    // A missing id and an unknown one both end up as end(), so the single test below covers the
    // two.
    const auto found = id ? promiseDelegates_.find(*id) : promiseDelegates_.end();
    if (found == promiseDelegates_.end() || !engine_)
        return false;
    // The entries are those recorded for the drag, not the present selection, which may have
    // changed since the drag began.
    queueDownload(found->second->entries, folder, window, std::move(finished));
    return true;
}

void FilePanelController::queueDownload(const std::vector<RemoteEntry>& entries,
                                        const std::filesystem::path& folder, QWidget* window,
                                        std::function<void(DownloadEnd)> finished) {
    if (!engine_ || entries.empty())
        return;
    // The window is held by a QPointer, since it can close while the worker looks for conflicts.
    // The closure is mutable so that `finished` can be moved on into the Finish.
    runOperation([engine = engine_, entries, folder, window = QPointer<QWidget>(window),
                  finished = std::move(finished)]() mutable -> Finish {
        std::vector<std::string> conflicts;
        for (const std::filesystem::path& path : TransferConflicts::downloadConflicts(entries, folder))
            conflicts.push_back(path.string());
        return [engine, entries, folder, window, finished = std::move(finished),
                question = TransferConflicts::downloadQuestion(conflicts)](FilePanelController& panel) {
            const auto declined = [finished] {
                if (finished)
                    finished(DownloadEnd::declined);
            };
            // Asks over the window the rows were dropped on, or over the panel's own if that one
            // has closed.
            confirmOverwrite(
                question, window ? window.data() : panel.view_->window(), panel.themeProvider_,
                [self = QPointer<FilePanelController>(&panel), engine, entries, folder, finished] {
                    if (!self) {
                        // The panel went away while the question was open, so nothing is queued.
                        // The receiver of the drop is still told, as it would otherwise wait for
                        // an end that cannot come.
                        if (finished)
                            finished(DownloadEnd::incomplete);
                        return;
                    }
                    self->runOperation([engine, entries, folder, finished]() -> Finish {
                        std::vector<RemotePath> paths;
                        for (const RemoteEntry& entry : entries)
                            paths.push_back(entry.path);
                        const TransferID id = engine->enqueue(
                            TransferRequest::download(paths, folder, TransferConflictPolicy::overwrite, true),
                            true);
                        logTransfer("发起下载", TransferConflicts::downloadLogDetail(entries, folder));
                        return [id, count = entries.size(), finished](FilePanelController& panel) {
                            panel.batchID_ = id;
                            panel.showNotice(TransferNotice::Kind::message,
                                             TransferConflicts::downloadQueued(count));
                            if (!finished)
                                return;
                            // The watch is registered by id in the panel's Finish, because the id
                            // does not exist until the engine has taken the batch.
                            panel.downloadWatches_[id] = finished;
                            // Its end may have been shown before this answer arrived.
                            panel.finishDownloadWatches(panel.lastTasks_);
                        };
                    });
                },
                declined);
        };
    });
}

// Called with a list of tasks, it reports the watched ones that have ended. Tasks that are still
// active or have no watch are passed over, so the same list can be given repeatedly and each watch
// fires once.
void FilePanelController::finishDownloadWatches(const std::vector<TransferTask>& tasks) {
    for (const TransferTask& task : tasks) {
        if (isActive(task.state))
            continue;
        const auto found = downloadWatches_.find(task.id);
        if (found == downloadWatches_.end())
            continue;
        // The callback is moved out and its entry erased before the call, so a callback that
        // starts another download can change the map without touching an iterator still in use.
        const auto finished = std::move(found->second);
        downloadWatches_.erase(found);
        // Of the states that are no longer active, completed alone counts as success; each other
        // one is reported as incomplete.
        finished(task.state == TransferState::completed ? DownloadEnd::completed : DownloadEnd::incomplete);
    }
}

}  // namespace velmora
