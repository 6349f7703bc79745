#include "VelmoraApp/Kit/RemoteFilePromise.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>

#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* uriListType = "text/uri-list";
// Small drags finish before a dialog would be noticed; show it only when fetching takes longer.
constexpr int dialogDelayMilliseconds = 400;
// How often the dialog reads the worker's progress and checks for its end.
constexpr int pollMilliseconds = 50;

// What the fetching worker shares with the waiting GUI thread.
struct FetchState {
    std::mutex mutex;
    DropMaterializer::TreeDownloadProgress progress;  // guarded by mutex
    std::vector<fs::path> written;                    // guarded by mutex, read after `done`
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

QString progressText(const DropMaterializer::TreeDownloadProgress& progress) {
    const QString size = QLocale().formattedDataSize(static_cast<qint64>(progress.bytesWritten));
    if (progress.currentFile.empty())
        return QStringLiteral("正在准备拖出的文件…");
    return QStringLiteral("正在下载“%1”（已下载 %2）").arg(toQString(progress.currentFile.string()), size);
}

}  // namespace

RemoteFilePromiseProvider::RemoteFilePromiseProvider(std::shared_ptr<RemotePromiseDelegate> delegate)
    : delegate_(std::move(delegate)) {}

RemoteFilePromiseProvider::~RemoteFilePromiseProvider() = default;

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
    if (!urls_) {
        // A second ask while the first still fetches (the nested loop lets one in) gets nothing.
        if (materialising_)
            return {};
        materialising_ = true;
        urls_ = materialise();
        materialising_ = false;
    }
    if (type.id() == QMetaType::QByteArray) {
        QByteArray list;
        for (const QUrl& url : *urls_)
            list += url.toEncoded() + "\r\n";
        return list;
    }
    QVariantList list;
    for (const QUrl& url : *urls_)
        list.append(url);
    return list;
}

QList<QUrl> RemoteFilePromiseProvider::materialise() const {
    fs::path staging;
    try {
        staging = CacheFolder::makeStagingFolder(stagingPurpose);
    } catch (...) {
        if (delegate_->onError)
            delegate_->onError(DropMaterializer::describe(std::current_exception()));
        if (delegate_->onFinish)
            delegate_->onFinish(delegate_->id);
        return {};
    }

    const auto state = std::make_shared<FetchState>();
    std::jthread worker([delegate = delegate_, staging, state](std::stop_token stop) {
        // Earlier drags' files are swept here, off the GUI thread, once their targets have long copied them.
        DropMaterializer::removeStaleStagingFolders(staging.parent_path());
        try {
            auto written =
                delegate->write(staging, stop, [&](const DropMaterializer::TreeDownloadProgress& step) {
                    const std::lock_guard lock(state->mutex);
                    state->progress = step;
                });
            const std::lock_guard lock(state->mutex);
            state->written = std::move(written);
        } catch (...) {
            // Reported through the delegate's onError; the drop target gets no files.
        }
        state->done = true;
    });

    QProgressDialog dialog(QStringLiteral("正在准备拖出的文件…"), QStringLiteral("取消"), 0, 0,
                           QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("拖出文件"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(std::numeric_limits<int>::max());  // shown by the poll below instead
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        worker.request_stop();
        dialog.setLabelText(QStringLiteral("正在取消…"));
    });

    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (state->done) {
            loop.quit();
            return;
        }
        if (worker.get_stop_token().stop_requested())
            return;
        {
            const std::lock_guard lock(state->mutex);
            dialog.setLabelText(progressText(state->progress));
        }
        if (!dialog.isVisible() && elapsed.elapsed() >= dialogDelayMilliseconds)
            dialog.show();
    });
    poll.start(pollMilliseconds);
    if (!state->done)
        loop.exec();
    poll.stop();
    worker.join();
    dialog.hide();

    QList<QUrl> urls;
    const std::lock_guard lock(state->mutex);
    for (const fs::path& item : state->written)
        urls.append(QUrl::fromLocalFile(toQString(item.string())));
    return urls;
}

RemoteFilePromise makeRemoteFilePromiseProvider(std::vector<RemoteEntry> entries, SFTPClient client,
                                                RemotePromiseDelegate::ErrorCallback onError,
                                                RemotePromiseDelegate::FinishCallback onFinish) {
    auto delegate = RemotePromiseDelegate::make(std::move(entries), std::move(client), std::move(onError),
                                                std::move(onFinish));
    return {std::make_unique<RemoteFilePromiseProvider>(delegate), delegate};
}

}  // namespace velmora
