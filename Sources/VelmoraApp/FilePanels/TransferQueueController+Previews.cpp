// Previewing a remote file: a private copy is downloaded through the tab's engine into its own
// folder of the preview cache, made owner-only and marked with its origin, then handed to the
// desktop's default application, unless it is of a kind the desktop would run or install.

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QUrl>

#include "VelmoraApp/FilePanels/TransferQueueController.hpp"
#include "VelmoraApp/Kit/FileManagerReveal.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FilePanels/PreviewPolicy.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

QString originURL(const SFTPClient& client, const RemotePath& path) {
    QUrl url;
    url.setScheme(QStringLiteral("sftp"));
    if (const auto& session = client.session()) {
        url.setUserName(toQString(session->username()));
        url.setHost(toQString(session->host()));
        url.setPort(session->port());
    }
    url.setPath(toQString(path.raw()));
    return url.toString(QUrl::FullyEncoded);
}

// Looks at name and content, so the file must already be on disk. Ancestors and aliases are listed
// after the type's own name so that a rule written for a parent type or another spelling still
// matches: a shell script is also listed under its parent types, not just as a script.
std::vector<std::string> mimeTypes(const fs::path& file) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(pathToQString(file));
    std::vector<std::string> names{toStdString(type.name())};
    for (const QString& ancestor : type.allAncestors())
        names.push_back(toStdString(ancestor));
    for (const QString& alias : type.aliases())
        names.push_back(toStdString(alias));
    return names;
}

}  // namespace

fs::path TransferQueueController::previewRoot() {
    return CacheFolder::root() / previewsPurpose;
}

// Directories and a tab without a connection are passed over silently. The folder and the pending
// record are made here on the GUI thread, where client_ may be read; the worker only enqueues.
void TransferQueueController::preview(const RemoteEntry& entry) {
    if (entry.isDirectory() || !engine_ || !client_)
        return;
    // A fresh random folder per preview keeps two files of the same name apart, and a second
    // preview of one file never overwrites a copy that is still open.
    const fs::path folder = previewRoot() / Uuid::random().toString();
    try {
        CacheFolder::ensurePrivate(folder);
    } catch (const std::exception& error) {
        showNotice(TransferNotice::Kind::failed, "无法创建预览目录：" + RemoteFolderModel::describe(error));
        return;
    }
    // The target lies in the same folder the request below downloads into; openPreview later opens
    // exactly this path.
    PendingPreview pending{PreviewPolicy::previewTarget(folder, entry.path), folder,
                           toStdString(originURL(*client_, entry.path))};
    logBook_.expectBegin();
    // The job holds its own reference to the engine and copies of the rest, so a detach meanwhile
    // cannot pull them away. The controller's state is touched only in the returned answer.
    runOperation([engine = engine_, entry, folder, pending = std::move(pending),
                  name = entry.listedName()]() -> Finish {
        // Never persisted: a preview does not outlive the run.
        const TransferID id = engine->enqueue(
            TransferRequest::download({entry.path}, folder, TransferConflictPolicy::overwrite, true), false);
        return [id, entry, pending, name](TransferQueueController& queue) {
            // Said as what it is for: the cache folder's name would mean nothing to the user.
            TransferSubject subject = TransferSubject::download({entry}, {});
            subject.destination = "预览";
            queue.say(queue.logBook_.began(id, subject));
            queue.previewPending_[id] = pending;
            queue.batchID_ = id;
            queue.showNotice(TransferNotice::Kind::message, "正在准备预览：" + name);
        };
    });
}

// Runs for every snapshot, and finished tasks can be listed in several. A preview that failed or
// was cancelled is forgotten without opening anything.
void TransferQueueController::openFinishedPreviews(const std::vector<TransferTask>& tasks) {
    for (const TransferTask& task : tasks) {
        if (isActive(task.state))
            continue;
        const auto found = previewPending_.find(task.id);
        if (found == previewPending_.end())
            continue;
        // Copied before the erase destroys the entry, and erased before opening, so a later
        // snapshot with the same finished task opens nothing twice.
        const PendingPreview pending = found->second;
        previewPending_.erase(found);
        if (task.state == TransferState::completed)
            openPreview(pending);
    }
}

void TransferQueueController::openPreview(const PendingPreview& pending) {
    const QString name = displayName(pending.target.filename());
    try {
        // Has to succeed before anything is opened: when it throws, the error is shown and the
        // downloaded copy stays closed.
        PreviewPolicy::prepareForOpening(pending.target, pending.folder, pending.originURL);
    } catch (const std::exception& error) {
        showError(QStringLiteral("预览已下载，但没有打开"), toQString(RemoteFolderModel::describe(error)));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(pathToQString(pending.target));
    // Judged by file name and by MIME types together, on the finished copy.
    if (PreviewPolicy::shouldAutoOpen(pending.target.filename().string(), mimeTypes(pending.target))) {
        // The desktop's own launcher, with the file as a plain argument: no shell sees the name.
        if (!QDesktopServices::openUrl(url))
            showError(QStringLiteral("没有能打开「") + name + QStringLiteral("」的应用"),
                      QStringLiteral("文件已下载到缓存目录，可以在文件管理器中选择打开方式。"));
        return;
    }
    auto* alert = new AlertDialog(
        QStringLiteral("「") + name + QStringLiteral("」不会自动打开"),
        QStringLiteral("这类文件交给系统后会直接执行或安装。预览副本已下载到缓存目录，并已标记为来自互联网、"
                       "去掉了可执行位。"
                       "\n\n确实要运行的话，请用工具栏的「下载」保存到本机后再打开。"),
        {QStringLiteral("好"), QStringLiteral("在文件管理器中显示")}, nullptr, themeProvider_);
    // The answer keeps its own copy of the path and needs nothing from the controller. The second
    // button, firstButtonResponse + 1, shows the file; other responses just close the dialog.
    runAlert(alert, window(), [target = pending.target](int response) {
        if (response == AlertDialog::firstButtonResponse + 1)
            revealInFileManager({target});
    });
}

}  // namespace velmora
