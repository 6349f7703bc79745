#pragma once

// The remote panel's transfers: the tab's transfer engine between an attach and a detach (a fresh
// engine restores the endpoint's persisted queue once the previous engine has finished
// suspending), the thread that reads its snapshots and how each is shown (the queue list, the
// progress bar, the toolbar's cancel and pause, the outcome notice), previews that open when their
// download completes, watchers of dragged downloads, the staging folders of drops, and what the
// operation log and the desktop's notices say of its transfers (TransferLogBook). GUI thread only.
// Its work runs on three serial executors of its own, none behind the tab's listings: the buttons'
// engine calls (pause, cancel, retry), which never wait on the network and must act at once; the
// queue's hand-over between engines, whose suspension may wait for an engine's last transfer to
// end; and deletions of partial files, which may wait for a cancelled transfer's last chunk. Their
// threads end when they have nothing to do.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/FilePanels/DropStagingFolders.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferLogBook.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/Transfers/TransferQueueLifecycle.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

class QTimer;
class QWidget;

namespace velmora {

class ChromeButton;
class ChromeProgressBar;
class SerialExecutor;
class DesktopNotifications;
class SFTPClient;
class TransferEngine;
class TransferQueuePanel;
class TransferQueueStore;

class TransferQueueController final : public QObject {
    Q_OBJECT

public:
    struct Options {
        ThemeProviding* themeProvider = nullptr;
        /// The persisted transfer queue; TransferQueueStore::defaultFileURL() when null.
        std::shared_ptr<TransferQueueStore> queueStore;
        /// Where transfers that finish in the background are announced; the shared one when null.
        DesktopNotifications* notifications = nullptr;
        /// Whether the program is the active one; the application's state when empty.
        std::function<bool()> isApplicationActive;
    };
    /// The panel's widgets it draws into; they outlive it.
    struct Views {
        TransferQueuePanel* queuePanel = nullptr;
        ChromeProgressBar* progressBar = nullptr;
        ChromeButton* cancelButton = nullptr;
        ChromeButton* pauseButton = nullptr;
    };
    /// How a watched download ended: completed; incomplete (failed, cancelled, or the panel let go
    /// of its connection first); declined (the user kept the files already there).
    enum class DownloadEnd { completed, incomplete, declined };
    /// A preview waiting for its download: where the copy lands, its own folder, its origin.
    struct PendingPreview {
        std::filesystem::path target;
        std::filesystem::path folder;
        std::string originURL;
    };

    /// The cache folder's purpose that holds the preview copies.
    static constexpr const char* previewsPurpose = "Previews";
    /// The cache folder's purpose that holds the staging folders of drops.
    static constexpr const char* dropsPurpose = "Drops";
    /// How long the progress bar stays after the last transfer completed.
    static constexpr std::chrono::milliseconds progressHideDelay{1400};
    /// The preview cache: one folder per preview, named by a fresh UUID.
    [[nodiscard]] static std::filesystem::path previewRoot();
    /// Deletes folders off the GUI thread, ignoring failures.
    static void removeStagingFolders(std::vector<std::filesystem::path> folders);

    TransferQueueController(Views views, Options options, QObject* parent = nullptr);
    /// Lets go of any engine still suspending off the GUI thread.
    ~TransferQueueController() override;

    /// A plain status line (no announcement).
    std::function<void(TransferNotice::Kind kind, const std::string& headline)> showNotice;
    /// An alert with one button "好".
    std::function<void(const QString& title, const QString& message)> showError;
    /// A transfer's outcome; `reload` when the shown folder changed under it.
    std::function<void(const TransferNotice& notice, bool reload)> onOutcome;

    /// A fresh engine on `client`; `queueKey` names its persisted queue.
    void attach(std::shared_ptr<SFTPClient> client, const std::optional<std::string>& queueKey);
    /// Lets go of the engine; the result is ready once its queue is written (or, with
    /// `discardQueue`, its entries removed).
    TransferQueueLifecycle::Suspension detach(bool discardQueue);

    [[nodiscard]] const Views& views() const { return views_; }
    [[nodiscard]] const std::shared_ptr<TransferEngine>& engine() const { return engine_; }
    /// The task the toolbar's cancel and pause buttons stand for.
    [[nodiscard]] const std::optional<TransferID>& batchID() const { return batchID_; }
    [[nodiscard]] const std::map<TransferID, PendingPreview>& previewPending() const {
        return previewPending_;
    }
    /// The staging folders of drops whose upload can still run.
    [[nodiscard]] const DropStagingFolders& dropStaging() const { return dropStaging_; }

    /// The panel is about to queue a batch: `queued` follows with its id. Until then the log
    /// waits, so that every line names what its transfer moves.
    void expectQueued();
    /// A batch the panel queued, moving `subject`: the log says so; the toolbar's buttons stand for
    /// it; a drop's staging folder follows it.
    void queued(const TransferID& id, const TransferSubject& subject,
                const std::optional<std::filesystem::path>& staging = std::nullopt);
    /// Tells `finished` once the download `id` has ended.
    void watchDownload(const TransferID& id, std::function<void(DownloadEnd)> finished);
    /// Downloads a private copy of a remote file and opens it with the desktop's default
    /// application once its transfer completes.
    void preview(const RemoteEntry& entry);
    /// Retries a failed transfer; a drop's staging folder follows it to the new task.
    void retryTransfer(const TransferID& id);
    /// The queue row's close button: cancels a running transfer; for a cancelled transfer that
    /// left a partial file (on the server or on this computer), asks whether to delete that file
    /// and clears the row.
    void closeQueueRow(const TransferID& id);
    void cancelAll();
    void togglePause();

private:
    using Finish = std::function<void(TransferQueueController&)>;

    void runOperation(std::function<Finish()> work);
    /// Takes a row off the queue list for good.
    void clearRow(const TransferID& id);
    /// Deletes the partial file the cancelled transfer `id` left, through the engine, which
    /// refuses while another transfer may write it.
    void removeLeftPartial(const TransferID& id, const std::string& partial, const std::string& name,
                           bool upload);
    void onEngine(std::function<void(TransferEngine&)> call);
    /// Reads the engine's snapshots on a thread of its own and shows each on the GUI thread.
    void subscribe(const std::shared_ptr<TransferEngine>& engine);
    void unsubscribe();
    void renderSnapshot(std::uint64_t attachGeneration, const std::vector<TransferTask>& tasks);
    void renderProgress(const std::vector<TransferTask>& tasks);
    /// The tasks the queue list shows: all but the cleared rows.
    [[nodiscard]] std::vector<TransferTask> listedTasks(const std::vector<TransferTask>& tasks) const;
    void finishDownloadWatches(const std::vector<TransferTask>& tasks);
    void openFinishedPreviews(const std::vector<TransferTask>& tasks);
    void openPreview(const PendingPreview& pending);
    /// Writes what the log book says and posts its notices.
    void say(const TransferLogBook::Said& said);
    [[nodiscard]] QWidget* window() const;
    /// Once per run: deletes staging and preview folders left behind by earlier runs.
    static void pruneCachesOnce();

    Views views_;
    QPointer<ThemeProviding> themeProvider_;
    std::shared_ptr<TransferQueueStore> queueStore_;
    QPointer<DesktopNotifications> notifications_;
    std::function<bool()> isApplicationActive_;
    /// Hides the progress bar a moment after the last transfer completed.
    QTimer* progressHideTimer_;
    /// The transfers' lines in the operation log and the notices of those that finish in the
    /// background. Spans attaches: a task is announced once.
    TransferLogBook logBook_;
    std::shared_ptr<SFTPClient> client_;
    std::shared_ptr<TransferEngine> engine_;
    std::optional<TransferID> batchID_;
    /// What the progress display keeps between snapshots (which transfer finished last).
    TransferProgressRender::Memory progressMemory_;
    /// Counts attaches; snapshots of an earlier engine are dropped.
    std::uint64_t attachGeneration_ = 0;
    DropStagingFolders dropStaging_;
    std::map<TransferID, PendingPreview> previewPending_;
    std::map<TransferID, std::function<void(DownloadEnd)>> downloadWatches_;
    /// The tasks of the last snapshot shown.
    std::vector<TransferTask> lastTasks_;
    /// Cancelled uploads whose rows the user cleared.
    std::vector<TransferID> clearedRows_;
    /// The buttons' calls into the engine.
    std::unique_ptr<SerialExecutor> engineCalls_;
    /// The queue's hand-over: restores and suspensions.
    std::unique_ptr<SerialExecutor> handOver_;
    std::unique_ptr<TransferQueueLifecycle> queueLifecycle_;
    /// Deletes partial files the user let go of.
    std::unique_ptr<SerialExecutor> partialRemovals_;
    std::jthread updatesThread_;  // last: stopped first; it only waits for snapshots
};

}  // namespace velmora
