#pragma once

// How the remote panel starts transfers: the upload and download choosers, files dropped onto the
// panel (into the folder row under the pointer, else the shown folder), rows dragged out of it and
// dropped elsewhere; each asks about names already there and then hands the transfer to the tab's
// queue. Rows dragged from another tab's remote panel arrive fetched into the drag's cache folder
// and are moved into a staging folder of this drop, which lives as long as its upload can run.
//
// GUI thread only: existence checks and enqueueing run on the panel's worker, and an answer whose
// transfers part is gone changes nothing.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "VelmoraApp/FilePanels/TransferQueueController.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

class QMimeData;
class QWidget;

namespace velmora {

class RemotePanelContext;
class RemotePromiseDelegate;
class SerialExecutor;

class RemotePanelTransfers final : public QObject {
    Q_OBJECT

public:
    using DownloadEnd = TransferQueueController::DownloadEnd;
    /// The folder the choosers start in; the chooser's own choice when empty or none.
    using LocalFolder = std::function<std::optional<std::filesystem::path>()>;

    /// `dragSource`: the widget a drag of rows starts from.
    RemotePanelTransfers(RemotePanelContext& panel, SerialExecutor& worker, TransferQueueController& queue,
                         QWidget* dragSource, LocalFolder localFolder);
    ~RemotePanelTransfers() override;

    /// Asks for local items and uploads them into the shown folder.
    void upload();
    /// Asks for a local folder and downloads the selected rows into it.
    void download();
    /// Queues an upload of local items into `folder` after asking about names already there.
    void enqueueUpload(const std::vector<std::filesystem::path>& items, const RemotePath& folder);
    /// Queues a download of `entries` into `folder` after asking about names already there.
    void enqueueDownload(const std::vector<RemoteEntry>& entries, const std::filesystem::path& folder);
    /// When `data` is a drag of this panel's rows: downloads them into `folder` through the queue
    /// as the download action does, asking over `window` about names already there, and true.
    /// On the GUI thread, `queued` runs once the download is queued and `finished` once at its end.
    bool downloadDraggedRows(const QMimeData& data, const std::filesystem::path& folder, QWidget* window,
                             std::function<void()> queued, std::function<void(DownloadEnd)> finished);
    /// What a drag of the selected rows carries; null without a selection or a connection.
    [[nodiscard]] std::unique_ptr<QMimeData> makeDragData();
    /// Drags the selected rows out.
    void dragRows();
    /// Forgets the drags still out (the connection they fetch through is gone).
    void forgetDrags();

    /// The hint for a drop into the shown folder.
    [[nodiscard]] QString dropHint() const;
    /// The hint for a drop onto `row`; none unless it is a folder.
    [[nodiscard]] std::optional<QString> dropHint(int row) const;
    /// Uploads dropped files into the folder row `row`, else the shown folder.
    bool performDrop(const QMimeData& data, std::optional<int> row);

private:
    /// One upload batch to ask about and queue: the upload action's or a drop's.
    struct UploadBatch {
        std::vector<std::filesystem::path> items;
        RemotePath folder;
        /// A drop's staging folder, removed when the user declines.
        std::optional<std::filesystem::path> staging;
        bool isDrop = false;
    };
    /// One download batch: the download action's or a drag's, asked about over `window`.
    struct DownloadBatch {
        std::vector<RemoteEntry> entries;
        std::filesystem::path folder;
        QPointer<QWidget> window;
        std::function<void()> queued;
        std::function<void(DownloadEnd)> finished;
        /// The engine it was asked about on: it is queued there.
        std::shared_ptr<TransferEngine> engine;
    };
    using Finish = std::function<void(RemotePanelTransfers&)>;

    /// Asks about names already on the server, then queues the batch.
    void askAboutUpload(UploadBatch batch);
    /// Queues the batch once the user allowed overwriting (at once without a question).
    void confirmUpload(const UploadBatch& batch, const std::optional<TransferConflicts::Question>& question);
    void queueUpload(UploadBatch batch);
    /// Asks about names already in the local folder, then queues the batch.
    void askAboutDownload(DownloadBatch batch);
    void confirmDownload(const DownloadBatch& batch,
                         const std::optional<TransferConflicts::Question>& question);
    void queueDownload(DownloadBatch batch);
    /// The folder row `row` stands for, none for a file or outside the rows.
    [[nodiscard]] std::optional<RemotePath> folderAt(int row) const;
    /// Runs blocking work on the panel's worker; what it returns runs on the GUI thread if this
    /// part still exists.
    void runOperation(std::function<Finish()> work);

    RemotePanelContext& panel_;
    SerialExecutor& worker_;
    TransferQueueController& queue_;
    QPointer<QWidget> dragSource_;
    LocalFolder localFolder_;
    std::map<Uuid, std::shared_ptr<RemotePromiseDelegate>> promiseDelegates_;
};

}  // namespace velmora
