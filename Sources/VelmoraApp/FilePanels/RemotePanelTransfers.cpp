/*
 * Moves files between the remote panel and the local disk, for toolbar actions, drops onto the
 * panel and drags out of it. Uploads and downloads take the same three steps: a worker task looks
 * for destinations that exist, the GUI thread asks about overwriting, and a second worker task
 * enqueues the transfer. Worker tasks return a closure that runs back on the GUI thread, the place
 * where panel and queue are updated. A batch carries its items and target folder through the
 * steps, so browsing meanwhile does not redirect it. Rows dragged out stay in a map by id until
 * their drag is released or forgotten.
 */
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"

#include <QCoreApplication>
#include <QDrag>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QUrl>

#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"
#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

const QString uploadHintPrefix = QStringLiteral("释放即上传到 ");

void logTransfer(std::string_view message, const std::string& detail) {
    OperationLog::shared()->record(OperationCategory::transfer, message, detail,
                                   std::chrono::system_clock::now());
}

// Asks before overwriting; `proceed` runs only after "覆盖" (or at once without a question),
// `declined` after any other answer.
void confirmOverwrite(const std::optional<TransferConflicts::Question>& question, QWidget* window,
                      ThemeProviding* themeProvider, std::function<void()> proceed,
                      std::function<void()> declined = {}) {
    // No question means nothing is in the way. `proceed` then runs before this function returns,
    // while with a dialog it runs later.
    if (!question) {
        proceed();
        return;
    }
    // The order of the buttons matters: "覆盖" must stay first, because the handler takes the first
    // button's response as consent.
    auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative),
                                  {QStringLiteral("覆盖"), QStringLiteral("取消")}, nullptr, themeProvider);
    runAlert(alert, window, [proceed = std::move(proceed), declined = std::move(declined)](int response) {
        // `declined` may be empty, and calling an empty std::function throws, hence its own test.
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
    // Text that is not JSON gives an empty object and so an empty id string, not an error; the
    // parse of the id then decides.
    const QJsonObject payload =
        QJsonDocument::fromJson(data.data(QLatin1String(DropTargetView::remoteItemsMimeType))).object();
    return Uuid::fromString(toStdString(payload.value(QStringLiteral("id")).toString()));
}

// Compares path text only, without touching the disk or resolving links. For the folder /c/drag,
// /c/drag/a/x becomes "a/x" and is inside, while /c/other becomes "../other" and is not. Paths
// with no common root give an empty result, which counts as outside.
bool isInside(const fs::path& item, const fs::path& folder) {
    const fs::path relative = item.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// Moves items that a drag fetched into the program's own cache into a fresh staging folder of
// this drop, so their lifetime follows the upload and not the drag's sweep. Items elsewhere stay.
// Returns the staging folder, none when nothing needed it.
std::optional<fs::path> adoptFetchedItems(std::vector<fs::path>& items) {
    const fs::path dragOut = CacheFolder::root() / RemoteFilePromiseProvider::stagingPurpose;
    std::optional<fs::path> staging;
    for (fs::path& item : items) {
        if (!isInside(item, dragOut))
            continue;
        // Made at the first fetched item and shared by the rest, so a drop of ordinary local files
        // creates no folder. A failure here throws to performDrop, which shows it.
        if (!staging)
            staging = CacheFolder::makeStagingFolder(TransferQueueController::dropsPurpose);
        fs::path moved = *staging / item.filename();
        std::error_code error;
        // If the move fails, the item keeps its old path and is uploaded from there.
        fs::rename(item, moved, error);
        if (!error)
            item = std::move(moved);
    }
    return staging;
}

// The destinations already on the server. The one existence check of an upload before its first
// byte: the engine, told to overwrite after the user's answer, does not ask again.
std::vector<std::string> existingDestinations(SFTPClient& client, const std::vector<fs::path>& items,
                                              const RemotePath& folder) {
    std::vector<std::string> conflicts;
    for (const auto& destination : TransferConflicts::uploadDestinations(items, folder)) {
        if (!destination)
            continue;
        try {
            // Each check asks the server, so this function belongs on the worker.
            if (client.exists(*destination))
                conflicts.push_back(destination->raw());
        } catch (const std::exception&) {
            // An item that cannot be checked is still uploaded; the transfer reports its own failure.
        }
    }
    return conflicts;
}

}  // namespace

RemotePanelTransfers::RemotePanelTransfers(RemotePanelContext& panel, SerialExecutor& worker,
                                           TransferQueueController& queue, QWidget* dragSource,
                                           LocalFolder localFolder)
    : panel_(panel),
      worker_(worker),
      queue_(queue),
      dragSource_(dragSource),
      localFolder_(std::move(localFolder)) {}

RemotePanelTransfers::~RemotePanelTransfers() = default;

// `work` runs on the worker and should capture what it needs by value. Only the Finish it returns
// is given this object, on the GUI thread.
void RemotePanelTransfers::runOperation(std::function<Finish()> work) {
    runThenAnswer(worker_, this, std::move(work));
}

void RemotePanelTransfers::upload() {
    if (!panel_.currentPath() || !panel_.client() || !queue_.engine() || panel_.window() == nullptr)
        return;
    // Copied now, because the chooser answers later and the panel may show another folder by then.
    // The title and the upload both use this copy.
    const RemotePath folder = *panel_.currentPath();
    chooseFilesAndFolders(
        panel_.window(),
        QStringLiteral("选择要上传到 ") + displayPath(folder.raw()) + QStringLiteral(" 的文件或目录"),
        QStringLiteral("上传"), localFolder_ ? localFolder_() : std::nullopt,
        [self = QPointer<RemotePanelTransfers>(this), folder](std::vector<fs::path> items) {
            if (self && !items.empty())
                self->enqueueUpload(items, folder);
        });
}

void RemotePanelTransfers::enqueueUpload(const std::vector<fs::path>& items, const RemotePath& folder) {
    if (items.empty())
        return;
    // No staging folder: chosen files are the user's own, and nothing may be removed after the
    // upload.
    askAboutUpload(UploadBatch{items, folder, std::nullopt, false});
}

void RemotePanelTransfers::askAboutUpload(UploadBatch batch) {
    std::shared_ptr<SFTPClient> client = panel_.client();
    if (!client || !queue_.engine())
        return;
    // The task holds its own reference to the client, so a detach during the check does not
    // destroy it. The lambda is mutable so that the batch can be moved on into the answer.
    runOperation([client = std::move(client), batch = std::move(batch)]() mutable -> Finish {
        const std::vector<std::string> conflicts = existingDestinations(*client, batch.items, batch.folder);
        return [batch = std::move(batch), conflicts](RemotePanelTransfers& transfers) {
            transfers.confirmUpload(batch, batch.isDrop ? TransferConflicts::dropQuestion(conflicts)
                                                        : TransferConflicts::uploadQuestion(conflicts));
        };
    });
}

void RemotePanelTransfers::confirmUpload(const UploadBatch& batch,
                                         const std::optional<TransferConflicts::Question>& question) {
    confirmOverwrite(
        question, panel_.window(), panel_.themeProvider(),
        [self = QPointer<RemotePanelTransfers>(this), batch] {
            if (self)
                self->queueUpload(batch);
        },
        [staging = batch.staging] {
            // Files fetched for this drop have no further use once the user declines. The cleanup
            // needs no panel, so it runs even if the panel has gone.
            if (staging)
                TransferQueueController::removeStagingFolders({*staging});
        });
}

void RemotePanelTransfers::queueUpload(UploadBatch batch) {
    // Fetched again, since the queue's engine may have changed while the question was open.
    const std::shared_ptr<TransferEngine> engine = queue_.engine();
    if (!engine)
        return;
    // Announced on the GUI thread before the worker can enqueue; queued() below follows with the
    // id.
    queue_.expectQueued();
    runOperation([engine, batch = std::move(batch)]() -> Finish {
        const TransferID id = engine->enqueue(
            TransferRequest::upload(batch.items, batch.folder, TransferConflictPolicy::overwrite, true),
            true);
        // A drop is logged as a chosen upload is: it used to have no start line at all.
        return [id, batch, subject = TransferSubject::upload(batch.items, batch.folder)](
                   RemotePanelTransfers& transfers) {
            // Passes the staging folder on with the id, so the fetched copies stay until the queue
            // is done with them and are not removed here.
            transfers.queue_.queued(id, subject, batch.staging);
            transfers.panel_.showNotice(
                TransferNotice::Kind::message,
                batch.isDrop ? "已加入拖入上传队列：" + batch.folder.raw() : "已加入上传队列");
            transfers.panel_.updateButtons();
        };
    });
}

void RemotePanelTransfers::download() {
    // A snapshot of the selection: the rows named in the chooser's message are the rows
    // downloaded, whatever is selected when it answers.
    const std::vector<RemoteEntry> selected = panel_.selectedEntries();
    if (selected.empty() || !queue_.engine() || panel_.window() == nullptr)
        return;
    // One row is named, several are counted: three rows read "选择保存这 3 项的位置".
    const QString message =
        selected.size() == 1
            ? QStringLiteral("选择保存 ") + displayName(selected.front().listedName()) +
                  QStringLiteral(" 的位置")
            : QStringLiteral("选择保存这 ") + QString::number(selected.size()) + QStringLiteral(" 项的位置");
    chooseDownloadFolder(
        panel_.window(), message, QStringLiteral("下载到此处"), localFolder_ ? localFolder_() : std::nullopt,
        [self = QPointer<RemotePanelTransfers>(this), selected](std::optional<fs::path> folder) {
            if (self && folder)
                self->enqueueDownload(selected, *folder);
        });
}

void RemotePanelTransfers::enqueueDownload(const std::vector<RemoteEntry>& entries, const fs::path& folder) {
    // Starts without callbacks, since nobody waits for this download. The engine is filled in by
    // askAboutDownload.
    askAboutDownload(DownloadBatch{entries, folder, panel_.window(), {}, {}, nullptr});
}

// Takes a drop of this panel's rows onto a local folder. False means the data carries no id known
// here, or there is no engine, and neither callback will run. True means the request was taken,
// not that anything is queued yet: the user may still decline.
bool RemotePanelTransfers::downloadDraggedRows(const QMimeData& data, const fs::path& folder, QWidget* window,
                                               std::function<void()> queued,
                                               std::function<void(DownloadEnd)> finished) {
    const std::optional<Uuid> id = dragID(data);
    const auto found = id ? promiseDelegates_.find(*id) : promiseDelegates_.end();
    if (found == promiseDelegates_.end() || !queue_.engine())
        return false;
    // The rows come from the drag's own delegate, so a selection changed since the drag began
    // makes no difference.
    askAboutDownload(DownloadBatch{found->second->entries, folder, window, std::move(queued),
                                   std::move(finished), nullptr});
    return true;
}

void RemotePanelTransfers::askAboutDownload(DownloadBatch batch) {
    // Fixed for the whole batch: queueDownload uses this engine even if the queue has another by
    // the time the user answers.
    batch.engine = queue_.engine();
    if (!batch.engine || batch.entries.empty())
        return;
    // What is already there is a local question: asked on the worker, the disk may be slow and a
    // folder's files are counted. Every way a download starts comes through here.
    runOperation([batch = std::move(batch)]() mutable -> Finish {
        std::optional<TransferConflicts::Question> question = TransferConflicts::downloadQuestion(
            TransferConflicts::downloadConflicts(batch.entries, batch.folder));
        return [batch = std::move(batch), question = std::move(question)](RemotePanelTransfers& transfers) {
            transfers.confirmDownload(batch, question);
        };
    });
}

void RemotePanelTransfers::confirmDownload(const DownloadBatch& batch,
                                           const std::optional<TransferConflicts::Question>& question) {
    // The window the drop landed in may have closed during the check; the question then goes to
    // the panel's window.
    confirmOverwrite(
        question, batch.window ? batch.window.data() : panel_.window(), panel_.themeProvider(),
        [self = QPointer<RemotePanelTransfers>(this), batch] {
            // With the panel gone nothing can be queued, so a caller waiting for the end is told
            // "incomplete" here.
            if (self)
                self->queueDownload(batch);
            else if (batch.finished)
                batch.finished(DownloadEnd::incomplete);
        },
        [finished = batch.finished] {
            if (finished)
                finished(DownloadEnd::declined);
        });
}

void RemotePanelTransfers::queueDownload(DownloadBatch batch) {
    queue_.expectQueued();
    runOperation([batch = std::move(batch)]() -> Finish {
        // The engine needs only the paths; the full entries are kept for the subject and the count
        // shown afterwards.
        std::vector<RemotePath> paths;
        for (const RemoteEntry& entry : batch.entries)
            paths.push_back(entry.path);
        const TransferID id = batch.engine->enqueue(
            TransferRequest::download(paths, batch.folder, TransferConflictPolicy::overwrite, true), true);
        return [id, count = batch.entries.size(), queued = batch.queued, finished = batch.finished,
                subject =
                    TransferSubject::download(batch.entries, batch.folder)](RemotePanelTransfers& transfers) {
            transfers.queue_.queued(id, subject);
            transfers.panel_.showNotice(TransferNotice::Kind::message,
                                        TransferConflicts::downloadQueued(count));
            // Runs before the watch is set, so the caller hears that the download was queued
            // before it hears how it ended.
            if (queued)
                queued();
            if (finished)
                transfers.queue_.watchDownload(id, finished);
        };
    });
}

QString RemotePanelTransfers::dropHint() const {
    if (!panel_.currentPath())
        return QString::fromUtf8(DropTargetView::defaultHint);
    return uploadHintPrefix + toQString(panel_.currentPath()->raw());
}

// None for a file or for empty space, where performDrop falls back to the shown folder. With a
// folder /srv/logs at the row, the hint reads "释放即上传到 /srv/logs".
std::optional<QString> RemotePanelTransfers::dropHint(int row) const {
    const std::optional<RemotePath> folder = folderAt(row);
    if (!folder)
        return std::nullopt;
    return uploadHintPrefix + toQString(folder->raw());
}

std::optional<RemotePath> RemotePanelTransfers::folderAt(int row) const {
    const std::vector<RemoteEntry>& entries = panel_.entries();
    // The row comes from the view and may not match the entries held now. The sign is tested
    // before the cast, which would turn -1 into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size())
        return std::nullopt;
    const RemoteEntry& entry = entries[static_cast<std::size_t>(row)];
    if (!entry.isDirectory())
        return std::nullopt;
    return entry.path;
}

bool RemotePanelTransfers::performDrop(const QMimeData& data, std::optional<int> row) {
    // Tested before the URLs are read, so a drop that cannot be used does not make its source
    // fetch files.
    if (!panel_.currentPath() || !panel_.client() || !queue_.engine())
        return false;
    // This panel's own rows dropped back onto it would only be fetched and sent back again.
    if (const RemoteFilePromiseProvider* provider = RemoteFilePromiseProvider::fromMimeData(&data);
        provider != nullptr && promiseDelegates_.contains(provider->delegate()->id))
        return false;
    // Settled before the URLs are read, because the shown folder can change during that fetch.
    // With /srv shown, a drop on its folder logs goes to /srv/logs, and a drop on a file goes to
    // /srv.
    const RemotePath destination = (row ? folderAt(*row) : std::nullopt).value_or(*panel_.currentPath());

    // Asking for the URLs is what makes a lazy drag source (another tab's rows) fetch its files;
    // that may run a nested event loop, after which the panel may be detached or gone.
    const QPointer<RemotePanelTransfers> self(this);
    std::vector<fs::path> items;
    for (const QUrl& url : data.urls()) {
        // Links that are not local files are skipped, as an upload reads from the disk.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            items.push_back(toPath(url.toLocalFile()));
    }
    // `self` has to come first: the other two tests read members, which no longer exist if the
    // panel was destroyed meanwhile.
    if (!self || !panel_.client() || !queue_.engine())
        return false;
    // Nothing to send, yet the drop counts as handled.
    if (items.empty())
        return true;

    std::optional<fs::path> staging;
    try {
        staging = adoptFetchedItems(items);
    } catch (const std::exception& error) {
        panel_.showNotice(TransferNotice::Kind::failed, RemoteFolderModel::describe(error));
        return true;
    }
    // The batch now carries the staging folder: declining removes it, and queueing passes it to
    // the queue. The final true selects the drop's wording for the question and the notice.
    askAboutUpload(UploadBatch{std::move(items), destination, std::move(staging), true});
    return true;
}

std::unique_ptr<QMimeData> RemotePanelTransfers::makeDragData() {
    const std::vector<RemoteEntry> rows = panel_.selectedEntries();
    const std::shared_ptr<SFTPClient> client = panel_.client();
    if (rows.empty() || !client)
        return nullptr;
    const QPointer<RemotePanelTransfers> self(this);
    // Joined now for a later failure's log line, for example "a.txt, b.txt", so that the log needs
    // neither the rows nor the panel.
    std::string names;
    for (const RemoteEntry& row : rows)
        names += (names.empty() ? "" : ", ") + FileNameDisplay::visible(row.name);
    RemoteFilePromise promise = makeRemoteFilePromiseProvider(
        rows, *client,
        [self, names](const std::string& message) {
            // Called on the GUI thread too: the log writes to disk under its lock, so not from here.
            BackgroundReaper::shared().run(
                [names, message] { logTransfer("拖出失败", names + "｜" + message); });
            // Posted to the application object, which is there even when the panel is not; `self`
            // is then tested on the GUI thread, where the panel lives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, message] {
                    if (self)
                        self->panel_.showNotice(TransferNotice::Kind::failed, "拖出失败：" + message);
                },
                Qt::QueuedConnection);
        },
        [self](const Uuid& id) {
            // Posted even when already on the GUI thread, so the map lets go of the delegate only
            // after this callback has returned.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id] {
                    if (self)
                        self->promiseDelegates_.erase(id);
                },
                Qt::QueuedConnection);
        });
    // Recorded before the drag starts, so that performDrop can recognise the panel's own rows and
    // downloadDraggedRows can find them by id.
    promiseDelegates_[promise.delegate->id] = promise.delegate;
    return std::move(promise.provider);
}

void RemotePanelTransfers::dragRows() {
    std::unique_ptr<QMimeData> data = makeDragData();
    if (!data)
        return;
    auto* drag = new QDrag(dragSource_);
    // The drag takes ownership of the data, hence the release.
    drag->setMimeData(data.release());
    // Returns when the drag ends, with other events handled meanwhile, so no member is used after
    // it. Only copying is offered: the rows stay on the server.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// After this, downloadDraggedRows returns false for ids handed out earlier, even if such a drag is
// still under way.
void RemotePanelTransfers::forgetDrags() {
    promiseDelegates_.clear();
}

}  // namespace velmora
