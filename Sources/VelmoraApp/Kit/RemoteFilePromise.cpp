#include "VelmoraApp/Kit/RemoteFilePromise.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace fs = std::filesystem;

// What a drag's fetch keeps apart from the provider, which the drag may delete while the fetch
// waits in its nested event loop. GUI thread only.
struct RemoteFilePromiseProvider::DragState {
    explicit DragState(std::chrono::milliseconds lifetime) : stagedFilesLifetime(lifetime) {}

    const std::chrono::milliseconds stagedFilesLifetime;
    /// The answer, once a fetch has given one (empty after a failure or a cancel).
    std::optional<QList<QUrl>> urls;
    /// The answered fetch's staging folder.
    std::optional<fs::path> staging;
    bool fetching = false;
    /// The provider is gone: the drag has ended.
    bool ended = false;
    /// The running fetch's worker and wait, for the provider's end to stop them.
    std::stop_source stop{std::nostopstate};
    QPointer<QEventLoop> loop;
};

namespace {

constexpr const char* uriListType = "text/uri-list";
// Small drags finish before a dialog would be noticed; show it only when fetching takes longer.
constexpr int dialogDelayMilliseconds = 400;
// How often the dialog reads the worker's progress and checks for its end.
constexpr int pollMilliseconds = 50;

// What the fetching worker shares with the waiting GUI thread.
struct FetchProgress {
    std::mutex mutex;
    DropMaterializer::TreeDownloadProgress progress;  // guarded by mutex
    std::vector<fs::path> written;                    // guarded by mutex, read after `done`
    std::atomic<bool> failed = false;
    std::atomic<bool> done = false;
};

QByteArray itemsPayload(const RemotePromiseDelegate& delegate) {
    QJsonArray paths;
    for (const RemoteEntry& entry : delegate.entries)
        paths.append(toQString(entry.path.raw()));
    QJsonObject payload;
    payload["version"] = 1;
    payload["id"] = toQString(delegate.id.toString());
    payload["paths"] = paths;
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

// In the units the panel's size column uses.
QString sizeText(std::uint64_t bytes) {
    return toQString(TransferPlanner::formattedBytes(bytes));
}

QString progressText(const DropMaterializer::TreeDownloadProgress& progress,
                     std::optional<std::uint64_t> total) {
    if (progress.currentFile.empty())
        return QStringLiteral("正在准备拖出的文件…");
    const QString name = toQString(progress.currentFile.string());
    if (total)
        return QStringLiteral("正在下载“%1”（已下载 %2，共 %3）")
            .arg(name, sizeText(progress.bytesWritten), sizeText(*total));
    return QStringLiteral("正在下载“%1”（已下载 %2）").arg(name, sizeText(progress.bytesWritten));
}

int percentOf(std::uint64_t bytes, std::uint64_t total) {
    if (bytes >= total)
        return 100;
    return static_cast<int>(100.0 * static_cast<double>(bytes) / static_cast<double>(total));
}

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Off the GUI thread, once the target has had its time to copy the files.
void removeStagedFilesLater(fs::path staging, std::chrono::milliseconds after) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;  // quitting: the sweep of a later drag takes them
    QTimer::singleShot(after, application, [staging = std::move(staging)] {
        BackgroundReaper::shared().run([staging] { removeFolder(staging); });
    });
}

QByteArray uriListBytes(const QList<QUrl>& urls) {
    QByteArray list;
    for (const QUrl& url : urls)
        list += url.toEncoded() + "\r\n";
    return list;
}

}  // namespace

void RemoteFilePromiseProvider::fetch(std::shared_ptr<DragState> state,
                                      std::shared_ptr<RemotePromiseDelegate> delegate) {
    fs::path staging;
    try {
        staging = CacheFolder::makeStagingFolder(RemoteFilePromiseProvider::stagingPurpose);
    } catch (...) {
        if (delegate->onError)
            delegate->onError(DropMaterializer::describe(std::current_exception()));
        if (delegate->onFinish)
            delegate->onFinish(delegate->id);
        state->urls.emplace();
        return;
    }

    const auto progress = std::make_shared<FetchProgress>();
    std::jthread worker([delegate, staging, progress](std::stop_token stop) {
        // Earlier drags' files are swept here, off the GUI thread, once their targets have long copied them.
        DropMaterializer::removeStaleStagingFolders(staging.parent_path());
        try {
            auto written =
                delegate->write(staging, stop, [&](const DropMaterializer::TreeDownloadProgress& step) {
                    const std::lock_guard lock(progress->mutex);
                    progress->progress = step;
                });
            const std::lock_guard lock(progress->mutex);
            progress->written = std::move(written);
        } catch (...) {
            // Reported through the delegate's onError, unless our own stop ended it (then the
            // drag's end says why); the drop target gets no files.
            progress->failed = !stop.stop_requested();
        }
        progress->done = true;
    });
    state->stop = worker.get_stop_source();

    const std::optional<std::uint64_t> total = DropMaterializer::knownTotalBytes(delegate->entries);
    // Made for the active window, which may close while this waits: held weakly.
    const QPointer<QProgressDialog> dialog = new QProgressDialog(
        QStringLiteral("正在准备拖出的文件…"), QStringLiteral("取消"), 0, 0, QApplication::activeWindow());
    // A bar of our own: QProgressDialog::setValue would run a nested event loop of its own in here.
    const QPointer<QProgressBar> bar = new QProgressBar(dialog);
    dialog->setBar(bar);
    bar->setRange(0, total ? 100 : 0);
    bar->setValue(0);
    dialog->setWindowTitle(QStringLiteral("拖出文件"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(std::numeric_limits<int>::max());  // shown by the poll below instead

    QEventLoop loop;
    bool cancelled = false;
    QObject::connect(dialog, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        worker.request_stop();
        if (dialog)
            dialog->setLabelText(QStringLiteral("正在取消…"));
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress->done || state->ended) {
            loop.quit();
            return;
        }
        if (cancelled || !dialog)
            return;
        {
            const std::lock_guard lock(progress->mutex);
            dialog->setLabelText(progressText(progress->progress, total));
            if (total && bar)
                bar->setValue(percentOf(progress->progress.bytesWritten, *total));
        }
        if (!dialog->isVisible() && elapsed.elapsed() >= dialogDelayMilliseconds)
            dialog->show();
    });
    poll.start(pollMilliseconds);
    state->loop = &loop;
    state->fetching = true;
    if (!progress->done && !state->ended)
        loop.exec();
    state->fetching = false;
    state->loop = nullptr;
    poll.stop();
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }

    if (state->ended) {
        // The target stopped waiting: nobody takes these files. Unless the fetch had already failed
        // (and said so) or the user had cancelled it, say why it ends.
        if (!progress->failed && !cancelled && delegate->onError)
            delegate->onError(DropMaterializer::targetStoppedWaitingMessage);
        // The worker ends at its next chunk; waiting for that here would freeze the window for as
        // long as a stalled connection takes to fail.
        BackgroundReaper::shared().run([worker = std::make_shared<std::jthread>(std::move(worker)), staging] {
            worker->join();
            removeFolder(staging);
        });
        return;
    }

    worker.join();
    QList<QUrl> urls;
    {
        const std::lock_guard lock(progress->mutex);
        for (const fs::path& item : progress->written)
            urls.append(QUrl::fromLocalFile(toQString(item.string())));
    }
    state->urls = std::move(urls);
    if (!progress->failed && !cancelled)
        state->staging = staging;
}

RemoteFilePromiseProvider::RemoteFilePromiseProvider(std::shared_ptr<RemotePromiseDelegate> delegate,
                                                     std::chrono::milliseconds stagedFilesLifetime)
    : delegate_(std::move(delegate)), state_(std::make_shared<DragState>(stagedFilesLifetime)) {}

RemoteFilePromiseProvider::~RemoteFilePromiseProvider() {
    state_->ended = true;
    if (state_->fetching) {
        // The target gave up while the files were still coming: the waiting fetch ends now and
        // cleans up after itself.
        state_->stop.request_stop();
        if (state_->loop)
            state_->loop->quit();
        return;
    }
    if (state_->staging)
        removeStagedFilesLater(*state_->staging, state_->stagedFilesLifetime);
}

const RemoteFilePromiseProvider* RemoteFilePromiseProvider::fromMimeData(const QMimeData* data) {
    return qobject_cast<const RemoteFilePromiseProvider*>(data);
}

QStringList RemoteFilePromiseProvider::formats() const {
    return {QString::fromLatin1(DropTargetView::remoteItemsMimeType), QString::fromLatin1(uriListType)};
}

bool RemoteFilePromiseProvider::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant RemoteFilePromiseProvider::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(DropTargetView::remoteItemsMimeType))
        return itemsPayload(*delegate_);
    if (mimeType != QLatin1String(uriListType))
        return {};
    // Copied: fetching runs an event loop in which the drag may delete this provider.
    const std::shared_ptr<DragState> state = state_;
    if (!state->urls) {
        // A second ask while the first still fetches (the nested loop lets one in) gets nothing.
        if (state->fetching)
            return {};
        fetch(state, delegate_);
        if (state->ended)
            return {};  // this provider is gone: nothing of it may be touched
    }
    if (type.id() == QMetaType::QByteArray)
        return uriListBytes(*state->urls);
    QVariantList list;
    for (const QUrl& url : *state->urls)
        list.append(url);
    return list;
}

RemoteFilePromise makeRemoteFilePromiseProvider(std::vector<RemoteEntry> entries, SFTPClient client,
                                                RemotePromiseDelegate::ErrorCallback onError,
                                                RemotePromiseDelegate::FinishCallback onFinish,
                                                std::chrono::milliseconds stagedFilesLifetime) {
    auto delegate = RemotePromiseDelegate::make(std::move(entries), std::move(client), std::move(onError),
                                                std::move(onFinish));
    return {std::make_unique<RemoteFilePromiseProvider>(delegate, stagedFilesLifetime), delegate};
}

}  // namespace velmora
