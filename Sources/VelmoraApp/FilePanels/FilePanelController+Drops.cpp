// Files dropped onto the remote panel (or its tab's terminal pane): one upload batch into the folder
// under the pointer, after asking about names already there. Local files upload from where they
// are; rows dragged from another tab's remote panel arrive fetched into the drag's cache folder and
// are moved into a staging folder of this drop, which lives as long as its upload can still run.

#include <mutex>

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/DropMaterializer.hpp"
#include "VelmoraCore/Interface/FilePanels/PreviewPolicy.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

using Finish = std::function<void(FilePanelController&)>;

const QString uploadHintPrefix = QStringLiteral("释放即上传到 ");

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
        if (!staging)
            staging = CacheFolder::makeStagingFolder(FilePanelController::dropsPurpose);
        fs::path moved = *staging / item.filename();
        std::error_code error;
        fs::rename(item, moved, error);
        if (!error)
            item = std::move(moved);
    }
    return staging;
}

}  // namespace

void FilePanelController::removeStagingFolders(std::vector<fs::path> folders) {
    if (folders.empty())
        return;
    BackgroundReaper::shared().run([folders = std::move(folders)] {
        for (const fs::path& folder : folders) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    });
}

bool FilePanelController::canAcceptDrop() const {
    return client_ != nullptr && currentPath_.has_value();
}

QString FilePanelController::dropHint() const {
    if (!currentPath_)
        return QString::fromUtf8(DropTargetView::defaultHint);
    return uploadHintPrefix + toQString(currentPath_->raw());
}

std::optional<QString> FilePanelController::dropHint(const QPoint& windowPoint) const {
    lastDragPoint_ = windowPoint;
    const std::optional<RemotePath> folder = dropDirectory(windowPoint);
    if (!folder)
        return std::nullopt;
    return uploadHintPrefix + toQString(folder->raw());
}

std::optional<RemotePath> FilePanelController::dropDirectory(const QPoint& windowPoint) const {
    QWidget* viewport = tableView_->viewport();
    if (viewport->window() == nullptr)
        return std::nullopt;
    const QPoint point = viewport->mapFrom(viewport->window(), windowPoint);
    if (!viewport->rect().contains(point))
        return std::nullopt;
    const int row = tableView_->rowAt(point.y());
    if (row < 0 || static_cast<std::size_t>(row) >= entries().size())
        return std::nullopt;
    const RemoteEntry& entry = entries()[static_cast<std::size_t>(row)];
    if (!entry.isDirectory())
        return std::nullopt;
    return entry.path;
}

bool FilePanelController::performDrop(const QMimeData* data) {
    const std::optional<QPoint> point = std::exchange(lastDragPoint_, std::nullopt);
    if (data == nullptr || !currentPath_ || !client_ || !engine_)
        return false;
    // This panel's own rows dropped back onto it would only be fetched and sent back again.
    if (const RemoteFilePromiseProvider* provider = RemoteFilePromiseProvider::fromMimeData(data);
        provider != nullptr && promiseDelegates_.contains(provider->delegate()->id))
        return false;
    const RemotePath destination = (point ? dropDirectory(*point) : std::nullopt).value_or(*currentPath_);

    // Asking for the URLs is what makes a lazy drag source (another tab's rows) fetch its files;
    // that may run a nested event loop, after which the panel may be detached.
    const QPointer<FilePanelController> self(this);
    std::vector<fs::path> items;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            items.push_back(toPath(url.toLocalFile()));
    }
    if (!self || !client_ || !engine_)
        return false;
    if (items.empty())
        return true;

    std::optional<fs::path> staging;
    try {
        staging = adoptFetchedItems(items);
    } catch (const std::exception& error) {
        showNotice(TransferNotice::Kind::failed, describe(error));
        return true;
    }
    queueDrop(std::move(items), destination, std::move(staging));
    return true;
}

void FilePanelController::queueDrop(std::vector<fs::path> items, const RemotePath& folder,
                                    std::optional<fs::path> staging) {
    runOperation([client = client_, engine = engine_, items = std::move(items), folder,
                  staging = std::move(staging)]() -> Finish {
        std::vector<std::string> conflicts;
        for (const auto& target : TransferConflicts::uploadDestinations(items, folder)) {
            if (!target)
                continue;
            try {
                if (client->exists(*target))
                    conflicts.push_back(target->raw());
            } catch (const std::exception&) {
                // An item that cannot be checked is still uploaded; the transfer reports its own failure.
            }
        }
        return [engine, items, folder, staging,
                question = TransferConflicts::dropQuestion(conflicts)](FilePanelController& panel) {
            const auto enqueue = [self = QPointer<FilePanelController>(&panel), engine, items, folder,
                                  staging] {
                if (!self)
                    return;
                self->runOperation([engine, items, folder, staging]() -> Finish {
                    const TransferID id = engine->enqueue(
                        TransferRequest::upload(items, folder, TransferConflictPolicy::overwrite, true),
                        true);
                    return [id, folder, staging](FilePanelController& panel) {
                        if (staging)
                            panel.dropStaging_.record(id, *staging);
                        panel.batchID_ = id;
                        panel.showNotice(TransferNotice::Kind::message,
                                         "已加入拖入上传队列：" + folder.raw());
                    };
                });
            };
            if (!question) {
                enqueue();
                return;
            }
            auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative),
                                          {QStringLiteral("覆盖"), QStringLiteral("取消")}, nullptr,
                                          panel.themeProvider_);
            runAlert(alert, panel.view_->window(), [enqueue, staging](int response) {
                if (response == AlertDialog::firstButtonResponse)
                    enqueue();
                else if (staging)
                    removeStagingFolders({*staging});
            });
        };
    });
}

void FilePanelController::retryTransfer(const TransferID& id) {
    if (!engine_)
        return;
    runOperation([engine = engine_, id]() -> Finish {
        const std::optional<TransferID> replacement = engine->retry(id);
        if (!replacement)
            return {};
        // The new task may have finished before this answer arrives: look at it once more here.
        return [id, replacement = *replacement, snapshot = engine->snapshot()](FilePanelController& panel) {
            panel.dropStaging_.retried(id, replacement);
            removeStagingFolders(panel.dropStaging_.finished(snapshot));
        };
    });
}

void FilePanelController::pruneCachesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto drops = CacheFolder::root() / dropsPurpose;
        const auto age = std::chrono::seconds(static_cast<std::int64_t>(
            TransferEngineConfiguration::fromProcessEnvironment().persistedEntryMaxAge));
        BackgroundReaper::shared().run([drops, age, previews = previewRoot()] {
            DropStagingFolders::pruneOrphans(drops, age);
            DropStagingFolders::pruneOrphans(previews, PreviewPolicy::cacheLifetime);
        });
    });
}

}  // namespace velmora
