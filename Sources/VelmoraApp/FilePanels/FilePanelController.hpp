#pragma once

// The remote file panel beside a remote tab's terminal: one server folder at a time in a sortable
// three-column table under a header with the breadcrumb bar and the toolbar, a status strip, and the
// tab's transfers. `attach` binds it to a signed-in session (the home folder is listed and the
// transfer queue restored); `detach` unbinds it and returns the suspension of its transfers. While
// attached it follows the folder the terminal's shell reports until the user browses away.
//
// It composes its parts: the folder (RemoteFolderModel: path, generations, hidden files, order,
// following), the frame both panels share (FilePanelFrame: header, table, drops, the File menu's
// dispatch, the status strip and progress bar), the transfers (TransferQueueController), how they
// are started (RemotePanelTransfers: choosers, drops, drags), the file operations
// (RemoteFileOperations: new folder, rename, delete, permissions, paths), the menus
// (RemotePanelMenuController), following the terminal (RemotePanelFollow: its timer and button)
// and the listings (RemotePanelListing: asking, answers, the breadcrumb). What is left here is
// navigation, sorting and the wiring; the parts reach the panel through RemotePanelContext.
//
// Lives on the GUI thread and never waits there for the network: the home lookup, every listing,
// every remote operation and the queuing of transfers run on the tab's one serial executor, which
// the panel owns and lends its parts, and their answers come back in order; an answer to a listing
// that a newer one (or a detach) replaced changes nothing. The transfer queue's buttons and its
// hand-over between engines run on executors of the queue's own, so a listing that waits for a
// silent server never holds a pause or a cancel up.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/FilePanels/TransferQueueController.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/Interface/FilePanels/RemotePanelMenus.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

class QLabel;
class QMenu;
class QMimeData;

namespace velmora {

class FilePanelStatusView;
class RemoteEntryTableModel;
class RemoteFileOperations;
class RemotePanelFollow;
class RemotePanelListing;
class RemotePanelMenuController;
class RemotePanelTransfers;
class SFTPClient;
class SerialExecutor;
class SSHSession;

class FilePanelController final : public QObject, private FilePanelFrame::Panel, private RemotePanelContext {
    Q_OBJECT

public:
    using SortKey = FileSortKey;
    using DownloadEnd = TransferQueueController::DownloadEnd;

    struct Options : TransferQueueController::Options {
        /// The folder the local panel shows, where the upload and download choosers start;
        /// the chooser's own choice when empty or none.
        std::function<std::optional<std::filesystem::path>()> localFolder;
    };
    /// The toolbar's buttons.
    struct Buttons {
        ChromeButton* follow = nullptr;
        ChromeButton* up = nullptr;
        ChromeButton* refresh = nullptr;
        ChromeButton* upload = nullptr;
        ChromeButton* download = nullptr;
        ChromeButton* hidden = nullptr;
        ChromeButton* more = nullptr;
    };

    /// The panel's view is made with `parent` (none: the panel owns it until someone adopts it).
    FilePanelController(QWidget* parent, Options options);
    explicit FilePanelController(QWidget* parent = nullptr) : FilePanelController(parent, Options{}) {}
    /// Lets go of its executor off the GUI thread.
    ~FilePanelController() override;

    /// What the panel shows while no session is attached.
    [[nodiscard]] static QString unconnectedText();
    /// What it shows while its tab connects.
    [[nodiscard]] static QString connectingText() { return QStringLiteral("正在连接服务器…"); }
    /// The tab started or stopped connecting: while no session is attached, the panel says so.
    void showConnecting(bool connecting);

    // Set by the workspace.
    std::function<void()> onFocus;
    std::function<void(const TransferNotice&)> statusSink;
    /// Asks the terminal's shell for a report of its folder; false when it cannot be asked now (the
    /// tab says why).
    std::function<bool()> onSyncTerminalDirectory;

    /// Binds the panel to a connected, signed-in session; `queueKey` names its persisted queue.
    void attach(std::shared_ptr<SSHSession> session, std::optional<std::string> queueKey);
    /// Unbinds it. The result is ready once the engine's queue is written (or, with `discardQueue`,
    /// its entries removed); a tab's close waits for it off the GUI thread.
    TransferQueueLifecycle::Suspension detach(bool discardQueue);

    /// Lists `path`; `causedByFollow` when it follows the terminal (its failure then stops following).
    void load(const RemotePath& path, bool causedByFollow) override;
    void refresh();
    void toggleHidden();
    void goUp();
    /// Every navigation the user starts: stops following the terminal.
    void detachFollow() override;
    /// Sorts by a column as a click on its header does, keeping the selection.
    void sortBy(FileSortOrder order);
    void applyTheme();

    // Parts and views.
    [[nodiscard]] FilePanelFrame& frame() const { return *frame_; }
    [[nodiscard]] const RemoteFolderModel& folder() const { return folder_; }
    [[nodiscard]] TransferQueueController& queue() const { return *queue_; }
    /// How transfers start: the choosers, drops and drags.
    [[nodiscard]] RemotePanelTransfers& transfers() const { return *transfers_; }
    /// New folder, rename, delete, permissions, copying paths, going to a typed path.
    [[nodiscard]] RemoteFileOperations& operations() const { return *operations_; }
    /// The "更多操作" and row menus.
    [[nodiscard]] RemotePanelMenuController& menus() const { return *menus_; }
    /// Following the folder the terminal's shell reports.
    [[nodiscard]] RemotePanelFollow& follow() const { return *follow_; }
    [[nodiscard]] DropTargetView* view() const { return frame_->dropTarget(); }
    [[nodiscard]] RemoteFileTableView* tableView() const { return tableView_; }
    [[nodiscard]] FilePanelStatusView* statusView() const { return frame_->statusView(); }
    [[nodiscard]] QLabel* emptyLabel() const { return emptyLabel_; }
    [[nodiscard]] const Buttons& buttons() const { return buttons_; }

    // State.
    [[nodiscard]] const std::vector<RemoteEntry>& entries() const override;
    [[nodiscard]] std::vector<RemoteEntry> selectedEntries() const override;
    [[nodiscard]] const std::optional<RemotePath>& currentPath() const override {
        return folder_.currentPath();
    }
    [[nodiscard]] const std::optional<std::string>& queueKey() const { return queueKey_; }
    [[nodiscard]] bool isLoading() const { return folder_.isLoading(); }
    [[nodiscard]] bool isAttached() const { return folder_.isAttached(); }

signals:
    /// A listing's answer (success or failure) has been shown.
    void loadFinished(const QString& path, bool succeeded);

private:
    // FilePanelFrame::Panel.
    [[nodiscard]] bool canPerformFileAction() const override;
    void createFolder() override;
    void renameEntry() override;
    void deleteEntry() override;
    void editPermissions() override;
    void goToPath() override;
    [[nodiscard]] bool canAcceptDrop() const override;
    [[nodiscard]] QString dropHint() const override;
    [[nodiscard]] std::optional<QString> dropHint(int row) const override;
    bool performDrop(const QMimeData& data, std::optional<int> row) override;

    // RemotePanelContext.
    [[nodiscard]] std::shared_ptr<SFTPClient> client() const override { return client_; }
    [[nodiscard]] QWidget* window() const override;
    [[nodiscard]] ThemeProviding* themeProvider() const override { return themeProvider_; }
    void showNotice(TransferNotice::Kind kind, const std::string& headline) override;
    void showActionError(const QString& title, const QString& message) override;
    void updateButtons() override;
    void loadThenShow(const RemotePath& folder, TransferNotice notice) override;

    void buildInterface();
    void buildTable();
    void layoutViews();
    void wireQueue();
    void showEmptyLabel(const QString& text);
    void showUnconnectedLook(const QString& subtitle);
    void applyHiddenState();
    void activateRow(int row);
    void openClickedEntry();
    [[nodiscard]] RemotePanelMenus::PanelState menuState() const;
    void performMenuAction(RemotePanelMenus::Action action);

    QPointer<ThemeProviding> themeProvider_;
    /// The tab's serial executor: first, so that every part that queues on it is made after it.
    std::unique_ptr<SerialExecutor> worker_;
    RemoteFileTableView* tableView_;
    std::unique_ptr<FilePanelFrame> frame_;
    QLabel* emptyLabel_;
    RemoteEntryTableModel* model_;
    Buttons buttons_;
    TransferQueueController::Views queueViews_;

    std::optional<std::string> queueKey_;
    RemoteFolderModel folder_;
    std::shared_ptr<SFTPClient> client_;
    std::unique_ptr<TransferQueueController> queue_;
    std::unique_ptr<RemotePanelTransfers> transfers_;
    std::unique_ptr<RemoteFileOperations> operations_;
    std::unique_ptr<RemotePanelMenuController> menus_;
    std::unique_ptr<RemotePanelFollow> follow_;
    std::unique_ptr<RemotePanelListing> listing_;
};

}  // namespace velmora
