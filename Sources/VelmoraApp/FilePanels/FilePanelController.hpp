#pragma once

// The remote file panel beside a remote tab's terminal: one server folder at a time in a sortable
// three-column table under a header with the breadcrumb bar and the toolbar, a status strip, and the
// tab's transfer engine. `attach` binds it to a signed-in session (a fresh engine restores the
// endpoint's persisted queue once the previous engine has finished suspending, and the home folder
// is listed); `detach` unbinds it and returns the suspension of its engine. While attached it
// follows the folder the terminal's shell reports until the user browses away.
//
// Lives on the GUI thread and never waits there for the network: the home lookup and every listing
// run on a worker of the panel, and each answer carries the generation of the request it answers,
// so an answer to a request that a newer one (or a detach) replaced changes nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraCore/Interface/FilePanelAction.hpp"
#include "VelmoraCore/Interface/FilePanels/DirectoryFollowMachine.hpp"
#include "VelmoraCore/Interface/FilePanels/DropStagingFolders.hpp"
#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"
#include "VelmoraCore/Interface/FilePanels/RemotePanelMenus.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferQueueLifecycle.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

class QLabel;
class QMenu;
class QMimeData;
class QTimer;

namespace velmora {

class BackgroundReaper;
class ChromeButton;
class ChromeProgressBar;
class DesktopNotifications;
class FilePanelStatusView;
class PanelHeaderView;
class RemoteEntryTableModel;
class RemotePromiseDelegate;
class SFTPClient;
class SSHSession;
class ThemeProviding;
class TransferEngine;
class TransferQueuePanel;
class TransferQueueStore;

class FilePanelController final : public QObject, public FileDropTarget, public FilePanelActionTarget {
    Q_OBJECT

public:
    using SortKey = FileSortKey;

    struct Options {
        ThemeProviding* themeProvider = nullptr;
        /// The persisted transfer queue; TransferQueueStore::defaultFileURL() when null.
        std::shared_ptr<TransferQueueStore> queueStore;
        /// Where transfers that finish in the background are announced; the shared one when null.
        DesktopNotifications* notifications = nullptr;
        /// Whether the program is the active one; the application's state when empty.
        std::function<bool()> isApplicationActive;
        /// The folder the local panel shows, where the upload and download choosers start;
        /// the chooser's own choice when empty or none.
        std::function<std::optional<std::filesystem::path>()> localFolder;
    };

    /// The panel's view is made with `parent` (none: the panel owns it until someone adopts it).
    FilePanelController(QWidget* parent, Options options);
    explicit FilePanelController(QWidget* parent = nullptr) : FilePanelController(parent, Options{}) {}
    /// Lets go of its workers and of any engine still suspending off the GUI thread.
    ~FilePanelController() override;

    /// The cache folder's purpose that holds the preview copies.
    static constexpr const char* previewsPurpose = "Previews";
    /// The preview cache: one folder per preview, named by a fresh UUID.
    [[nodiscard]] static std::filesystem::path previewRoot();
    /// The cache folder's purpose that holds the staging folders of drops.
    static constexpr const char* dropsPurpose = "Drops";
    /// How long the progress bar stays after the last transfer completed.
    static constexpr std::chrono::milliseconds progressHideDelay{1400};
    /// What the panel shows while no session is attached.
    [[nodiscard]] static QString unconnectedText();
    /// The text a failure shows: the program's own errors give theirs, an SSH failure its message.
    [[nodiscard]] static std::string describe(const std::exception& error);

    // Set by the workspace.
    std::function<void()> onFocus;
    std::function<void(const TransferNotice&)> statusSink;
    std::function<void()> onSyncTerminalDirectory;

    /// Binds the panel to a connected, signed-in session; `queueKey` names its persisted queue.
    void attach(std::shared_ptr<SSHSession> session, std::optional<std::string> queueKey);
    /// Unbinds it. The result is ready once the engine's queue is written (or, with `discardQueue`,
    /// its entries removed); a tab's close waits for it off the GUI thread.
    TransferQueueLifecycle::Suspension detach(bool discardQueue);
    /// A folder the terminal's shell reported.
    void reportTerminalDirectory(const RemotePath& path);

    /// Lists `path`; `causedByFollow` when it follows the terminal (its failure then stops following).
    void load(const RemotePath& path, bool causedByFollow);
    void refresh();
    void toggleHidden();
    void goUp();
    void resumeFollow();
    void syncTerminalDirectory();
    /// Every navigation the user starts: stops following the terminal.
    void detachFollow();
    void showMoreMenu();

    // Actions on the remote folder and the queue; each checks its own preconditions.
    void createFolder();
    void renameEntry();
    void deleteEntry();
    void editPermissions();
    void copyPaths();
    void goToPath();
    /// Goes to a folder typed by the user (trimmed; an invalid path is reported, not loaded).
    void goToTypedPath(const QString& typed);
    void openClickedEntry();
    /// Downloads a private copy of a remote file and opens it with the desktop's default
    /// application once its transfer completes.
    void preview(const RemoteEntry& entry);
    void upload();
    void download();
    void cancelTransfer();
    void togglePause();
    /// Queues an upload of local items into `folder` after asking about names already there.
    void enqueueUpload(const std::vector<std::filesystem::path>& items, const RemotePath& folder);
    /// Queues a download of `entries` into `folder` after asking about names already there.
    void enqueueDownload(const std::vector<RemoteEntry>& entries, const std::filesystem::path& folder);
    /// How a download of dragged rows ended.
    enum class DownloadEnd { completed, incomplete, declined };
    /// When `data` is a drag of this panel's rows: downloads them into `folder` through the queue
    /// as the download action does, asking over `window` about names already there, and true.
    /// `finished` runs once on the GUI thread: completed; incomplete (failed, cancelled, or the
    /// panel let go of its connection first); declined (the user kept the files already there).
    bool downloadDraggedRows(const QMimeData& data, const std::filesystem::path& folder, QWidget* window,
                             std::function<void(DownloadEnd)> finished);
    /// What a drag of the selected rows carries; null without a selection or a connection.
    [[nodiscard]] std::unique_ptr<QMimeData> makeDragData();
    /// An alert with one button "好" over the panel's window.
    void showActionError(const QString& title, const QString& message);
    /// A notice of `kind` with only a headline in the status strip.
    void showNotice(TransferNotice::Kind kind, const std::string& headline);
    /// Lists `folder` and then shows `notice` in place of the listing's count, so an operation's
    /// outcome is not overwritten by the reload it causes.
    void loadThenShow(const RemotePath& folder, TransferNotice notice);

    // Views.
    [[nodiscard]] DropTargetView* view() const { return view_; }
    [[nodiscard]] PanelHeaderView* header() const { return header_; }
    [[nodiscard]] FilePanelStatusView* statusView() const { return statusView_; }
    [[nodiscard]] QLabel* emptyLabel() const { return emptyLabel_; }
    [[nodiscard]] FocusReportingTableView* tableView() const { return tableView_; }
    [[nodiscard]] ChromeButton* followButton() const { return followButton_; }
    [[nodiscard]] ChromeButton* upButton() const { return upButton_; }
    [[nodiscard]] ChromeButton* refreshButton() const { return refreshButton_; }
    [[nodiscard]] ChromeButton* uploadButton() const { return uploadButton_; }
    [[nodiscard]] ChromeButton* downloadButton() const { return downloadButton_; }
    [[nodiscard]] ChromeButton* hiddenButton() const { return hiddenButton_; }
    [[nodiscard]] ChromeButton* moreButton() const { return moreButton_; }
    [[nodiscard]] ChromeButton* cancelButton() const { return cancelButton_; }
    [[nodiscard]] ChromeButton* pauseButton() const { return pauseButton_; }
    [[nodiscard]] TransferQueuePanel* queuePanel() const { return queuePanel_; }
    [[nodiscard]] ChromeProgressBar* progressBar() const { return progressBar_; }
    /// The last "更多操作" menu built.
    [[nodiscard]] QMenu* moreMenu() const;
    /// The last row menu built.
    [[nodiscard]] QMenu* rowMenu() const;
    /// Builds and opens the row menu for a click at `position` (table viewport coordinates).
    void openRowMenu(const QPoint& position) { showRowMenu(position); }
    /// The task the toolbar's cancel and pause buttons stand for.
    [[nodiscard]] const std::optional<TransferID>& batchID() const { return batchID_; }

    // State.
    [[nodiscard]] const std::vector<RemoteEntry>& entries() const;
    [[nodiscard]] const std::optional<RemotePath>& currentPath() const { return currentPath_; }
    [[nodiscard]] const std::optional<std::string>& queueKey() const { return queueKey_; }
    [[nodiscard]] bool includeHidden() const { return includeHidden_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] bool isAttached() const { return client_ != nullptr; }
    [[nodiscard]] FileSortOrder sortOrder() const { return sortOrder_; }
    [[nodiscard]] const TerminalDirectoryFollower& follower() const { return follower_; }
    [[nodiscard]] const std::shared_ptr<TransferEngine>& engine() const { return engine_; }
    [[nodiscard]] std::vector<RemoteEntry> selectedEntries() const;
    /// Counts every listing and home lookup asked for; answers of older ones are dropped.
    [[nodiscard]] std::uint64_t loadGeneration() const { return loadGeneration_; }

    /// Sorts by a column as a click on its header does, keeping the selection.
    void sortBy(FileSortOrder order);
    void applyTheme();

    /// The folder row under a window point, none elsewhere.
    [[nodiscard]] std::optional<RemotePath> dropDirectory(const QPoint& windowPoint) const;
    /// Retries a failed transfer; a drop's staging folder follows it to the new task.
    void retryTransfer(const TransferID& id);
    /// The queue row's close button: cancels a running transfer; for a cancelled upload that
    /// left a partial file, asks whether to delete that file and clears the row.
    void closeQueueRow(const TransferID& id);
    /// A preview waiting for its download: where the copy lands, its own folder, its origin.
    struct PendingPreview {
        std::filesystem::path target;
        std::filesystem::path folder;
        std::string originURL;
    };
    [[nodiscard]] const std::map<TransferID, PendingPreview>& previewPending() const {
        return previewPending_;
    }
    /// The staging folders of drops whose upload can still run.
    [[nodiscard]] const DropStagingFolders& dropStaging() const { return dropStaging_; }

    // FileDropTarget: files dropped here upload into the folder under the pointer, else the shown one.
    [[nodiscard]] bool canAcceptDrop() const override;
    [[nodiscard]] QString dropHint() const override;
    [[nodiscard]] std::optional<QString> dropHint(const QPoint& windowPoint) const override;
    bool performDrop(const QMimeData* data) override;

    // FilePanelActionTarget.
    [[nodiscard]] bool canPerformFileAction() const override;
    [[nodiscard]] bool hasFileSelection() const override;
    [[nodiscard]] bool hasSingleFileSelection() const override;
    void perform(FilePanelAction action) override;

signals:
    /// A listing's answer (success or failure) has been shown.
    void loadFinished(const QString& path, bool succeeded);

private:
    void buildInterface();
    void buildTable();
    void layoutViews();
    void showEmptyLabel(const QString& text);
    void showUnconnectedLook(const QString& subtitle);
    void updateButtons();
    void applyHiddenState();
    void applyFollowState();
    void scheduleFollowTimer();
    void followTimerFired();
    void handleDoubleClick(const QModelIndex& index);
    void sortIndicatorChanged(int column, Qt::SortOrder order);
    void segmentChosen(const std::string& fullPath);
    void homeResolved(std::uint64_t generation, const std::optional<RemotePath>& home,
                      const std::string& error);
    void listingArrived(std::uint64_t generation, const RemotePath& path, bool causedByFollow,
                        std::vector<RemoteEntry> entries);
    void showNoticeAfterLoad(std::uint64_t generation);
    void listingFailed(std::uint64_t generation, bool causedByFollow, const std::string& error);
    /// Runs a blocking job on the panel's worker unless its generation is already stale there.
    void runOnWorker(std::uint64_t generation, std::function<void()> job);
    void dragRows();
    void queueDownload(const std::vector<RemoteEntry>& entries, const std::filesystem::path& folder,
                       QWidget* window, std::function<void(DownloadEnd)> finished);
    /// Tells the watchers of downloads that have ended.
    void finishDownloadWatches(const std::vector<TransferTask>& tasks);
    /// Runs blocking remote work on the worker; what it returns runs on the GUI thread if the
    /// panel still exists.
    void runOperation(std::function<std::function<void(FilePanelController&)>()> work);
    [[nodiscard]] RemotePanelMenus::PanelState menuState() const;
    void fillMenu(QMenu* menu, const std::vector<RemotePanelMenus::Item>& items);
    void showRowMenu(const QPoint& position);
    /// Reads the engine's snapshots on a thread of its own and shows each on the GUI thread.
    void subscribe(const std::shared_ptr<TransferEngine>& engine);
    void unsubscribe();
    void renderSnapshot(std::uint64_t attachGeneration, const std::vector<TransferTask>& tasks);
    void openFinishedPreviews(const std::vector<TransferTask>& tasks);
    void openPreview(const PendingPreview& pending);
    /// Logs and announces the transfers that finished while the program was in the background.
    void announceFinished(const std::vector<TransferTask>& tasks);
    /// Asks about names already there, then queues one upload of a drop.
    void queueDrop(std::vector<std::filesystem::path> items, const RemotePath& folder,
                   std::optional<std::filesystem::path> staging);
    /// Deletes folders off the GUI thread, ignoring failures.
    static void removeStagingFolders(std::vector<std::filesystem::path> folders);
    /// Once per run, when the first panel is made: deletes staging and preview folders left behind
    /// by earlier runs that nothing can use any more.
    static void pruneCachesOnce();
    /// Runs an engine call for one transfer off the GUI thread.
    void onEngine(std::function<void(TransferEngine&)> call);

    QPointer<ThemeProviding> themeProvider_;
    QPointer<DropTargetView> view_;
    PanelHeaderView* header_;
    FilePanelStatusView* statusView_;
    QLabel* emptyLabel_;
    RemoteFileTableView* tableView_;
    RemoteEntryTableModel* model_;
    ChromeProgressBar* progressBar_;
    ChromeButton* followButton_;
    ChromeButton* upButton_;
    ChromeButton* refreshButton_;
    ChromeButton* uploadButton_;
    ChromeButton* downloadButton_;
    ChromeButton* hiddenButton_;
    ChromeButton* moreButton_;
    ChromeButton* cancelButton_;
    ChromeButton* pauseButton_;
    QPointer<QMenu> moreMenu_;
    QPointer<QMenu> rowMenu_;
    /// The row a menu was opened on, -1 for empty space.
    int menuRow_ = -1;
    TransferQueuePanel* queuePanel_;
    QTimer* followTimer_;
    /// Hides the progress bar a moment after the last transfer completed.
    QTimer* progressHideTimer_;

    std::shared_ptr<TransferQueueStore> queueStore_;
    QPointer<DesktopNotifications> notifications_;
    std::function<bool()> isApplicationActive_;
    std::function<std::optional<std::filesystem::path>()> localFolder_;
    /// Spans attaches: a task is announced once.
    TransferNotifier finishedTransfers_;
    std::optional<std::string> queueKey_;
    bool includeHidden_ = true;
    FileSortOrder sortOrder_;
    std::optional<RemotePath> currentPath_;
    std::shared_ptr<SFTPClient> client_;
    std::shared_ptr<TransferEngine> engine_;
    bool isLoading_ = false;
    std::uint64_t loadGeneration_ = 0;
    /// The newest generation, read by the worker to skip requests that are already stale.
    std::shared_ptr<std::atomic<std::uint64_t>> latestGeneration_;
    std::optional<TransferID> batchID_;
    /// The completed upload the listing was last reloaded for.
    std::optional<TransferID> lastCompletedID_;
    /// Counts attaches; snapshots of an earlier engine are dropped.
    std::uint64_t attachGeneration_ = 0;
    /// A notice waiting for the listing of this generation to finish.
    std::optional<std::pair<std::uint64_t, TransferNotice>> noticeAfterLoad_;
    std::map<Uuid, std::shared_ptr<RemotePromiseDelegate>> promiseDelegates_;
    DropStagingFolders dropStaging_;
    std::map<TransferID, PendingPreview> previewPending_;
    /// Downloads of dragged rows whose end someone waits for.
    std::map<TransferID, std::function<void(DownloadEnd)>> downloadWatches_;
    /// The tasks of the last snapshot shown.
    std::vector<TransferTask> lastTasks_;
    /// Cancelled uploads whose rows the user cleared.
    std::vector<TransferID> clearedRows_;
    /// The tasks the queue list shows: all but the cleared rows.
    [[nodiscard]] std::vector<TransferTask> listedTasks(const std::vector<TransferTask>& tasks) const;
    /// Where the last drag hovered (window coordinates), for the drop that follows.
    mutable std::optional<QPoint> lastDragPoint_;
    TerminalDirectoryFollower follower_;
    std::unique_ptr<TransferQueueLifecycle> queueLifecycle_;
    std::unique_ptr<BackgroundReaper> worker_;
    std::jthread updatesThread_;  // last: stopped first; it only waits for snapshots
};

}  // namespace velmora
