#pragma once

// The local file panel at the left of the main window: a sidebar of places (LocalPlacesSidebar),
// a header with back, forward, up and refresh and the breadcrumb of the shown folder, the sortable
// table of its entries with a context menu, the operation buttons and a status line
// (LocalPanelStatus). Drops and new folder, rename, permissions and move to the trash are
// LocalPanelOperations'. The folder shown, its history, order, listing generations and what the
// status line says are the LocalFolderModel's; every listing and every change to the disk runs on
// the panel's serial executors (LocalPanelJobs), and an answer to a listing that a newer one
// replaced changes nothing. GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"
#include "VelmoraApp/FilePanels/LocalPanelOperations.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalFolderModel.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"
#include "VelmoraCore/Support/DirectoryWatch.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

class QLabel;
class QSocketNotifier;
class QTimer;
class QMenu;
class QMimeData;
class QUrl;

namespace velmora {

class BackgroundReaper;
class ChromeButton;
class DeferredLayoutView;
class FocusReportingTableView;
class LocalFileTableModel;
class LocalPanelJobs;
class LocalPanelStatus;
class LocalPlacesSidebar;
class ThemedSplitView;
class ThemeProviding;

class LocalFilePanelController final : public QObject,
                                       private FilePanelFrame::Panel,
                                       private LocalPanelOperations::Host {
    Q_OBJECT

public:
    /// How a download of dropped remote rows ended.
    using RemoteDropEnd = LocalPanelOperations::RemoteDropEnd;
    /// Asks a remote panel to download its dragged rows (the panels' own MIME data) into a local
    /// folder through its transfer queue; false when no panel owns them. On the GUI thread,
    /// `queued` runs once the download is queued, `finished` when it has ended or was declined.
    using RemoteDropHandler =
        std::function<bool(const QMimeData& data, const std::filesystem::path& folder,
                           std::function<void()> queued, std::function<void(RemoteDropEnd)> finished)>;
    using PermissionsEditor = LocalPanelOperations::PermissionsEditor;

    /// What the panel works with; defaults are the desktop's own (tests give their own).
    struct Environment {
        ThemeProviding* themeProvider = nullptr;
        BackgroundReaper* reaper = nullptr;
        /// The sidebar's folders; the desktop's XDG user folders when absent.
        std::optional<UserFolders> folders;
        /// Opens a file with its default application (QDesktopServices when absent).
        std::function<bool(const QUrl&)> openFile;
        /// Shows items in the file manager (its D-Bus interface, else the folder, when absent).
        std::function<void(const std::vector<std::filesystem::path>&)> reveal;
        /// Moves one item to the trash; throws on failure (the freedesktop trash when absent).
        LocalPanelOperations::Trasher moveToTrash;
        /// Asks for new permission bits (as octal text when absent).
        PermissionsEditor editPermissions;
    };

    /// On the desktop's own folders, trash and file manager.
    LocalFilePanelController();
    explicit LocalFilePanelController(Environment environment, QObject* parent = nullptr);
    ~LocalFilePanelController() override;

    /// The header's and the operation row's buttons.
    struct Buttons {
        ChromeButton* back = nullptr;
        ChromeButton* forward = nullptr;
        ChromeButton* up = nullptr;
        ChromeButton* refresh = nullptr;
        ChromeButton* newFolder = nullptr;
        ChromeButton* rename = nullptr;
        ChromeButton* permissions = nullptr;
        ChromeButton* remove = nullptr;
    };

    // Views. The header, the file table and its drop target are the frame's.
    [[nodiscard]] FilePanelFrame& frame() const { return *frame_; }
    [[nodiscard]] DeferredLayoutView* view() const { return view_; }
    [[nodiscard]] FocusReportingTableView* sidebar() const;
    [[nodiscard]] FocusReportingTableView* fileTable() const { return fileTable_; }
    [[nodiscard]] ThemedSplitView* splitView() const;
    [[nodiscard]] QLabel* statusLabel() const;
    [[nodiscard]] const Buttons& buttons() const { return buttons_; }

    /// Called when the sidebar or the file table takes the keyboard focus.
    std::function<void()> onFocus;
    /// Where remote rows dropped here go; without one such a drop is refused with a status.
    RemoteDropHandler onRemoteDrop;
    /// Uploads local items to the active remote panel's folder; false when there is none. The
    /// context menu offers it only while set.
    std::function<bool(const std::vector<std::filesystem::path>&)> onUpload;

    // State.
    [[nodiscard]] const std::filesystem::path& currentURL() const { return folder_.shownFolder(); }
    [[nodiscard]] const std::vector<LocalEntry>& entries() const;
    [[nodiscard]] const std::vector<LocalPlace>& places() const;
    [[nodiscard]] const LocalHistory& history() const { return folder_.history(); }
    [[nodiscard]] FileSortKey sortKey() const { return folder_.sortOrder().key; }
    [[nodiscard]] bool sortAscending() const { return folder_.sortOrder().ascending; }
    [[nodiscard]] bool statusIsError() const;
    /// The selected entries, in row order.
    [[nodiscard]] std::vector<LocalEntry> selectedEntries() const;
    /// True while a listing is on its way.
    [[nodiscard]] bool isLoading() const { return folder_.isLoading(); }

    // Browsing.
    void navigate(const std::filesystem::path& folder);
    void goBack();
    void goForward();
    void goUp();
    void refresh();
    /// Opens a row: a folder is shown, a file opens in its default application.
    void openRow(int row);
    void revealInFileManager();
    void copyLocalPaths();
    /// Hands the selected entries to `onUpload`.
    void uploadSelection();
    void sortBy(FileSortKey key, bool ascending);
    /// Lists the shown folder again; then the status shows `status` (or the count).
    void readEntries(const std::optional<QString>& status = std::nullopt, bool isError = false);
    void setStatus(const QString& text, bool isError);
    /// The tab now shown: its own last message comes back; another tab's gives way to the count.
    void showTab(const Uuid& tab);
    /// Tabs not in `open` are gone: their messages with them.
    void keepTabs(const std::vector<Uuid>& open);
    /// The context menu as it would open for a click on `row` (-1: the empty area).
    [[nodiscard]] std::unique_ptr<QMenu> buildRowMenu(int row);
    void applyTheme();

private:
    // FilePanelFrame::Panel: the file operations and drops onto the file table go to operations_.
    [[nodiscard]] bool canPerformFileAction() const override { return folder_.isWritable(); }
    void createFolder() override { operations_->createFolder(); }
    void renameEntry() override { operations_->renameEntry(); }
    void editPermissions() override { operations_->editPermissions(); }
    void deleteEntry() override { operations_->deleteEntry(); }
    void goToPath() override;
    [[nodiscard]] bool canAcceptDrop() const override { return folder_.isWritable(); }
    [[nodiscard]] QString dropHint() const override { return operations_->dropHint(); }
    [[nodiscard]] std::optional<QString> dropHint(int row) const override {
        return operations_->dropHint(row);
    }
    bool performDrop(const QMimeData& data, std::optional<int> row) override {
        return operations_->performDrop(data, row);
    }

    // LocalPanelOperations::Host.
    [[nodiscard]] const std::filesystem::path& shownFolder() const override { return folder_.shownFolder(); }
    [[nodiscard]] bool shownFolderIsWritable() const override { return folder_.isWritable(); }
    [[nodiscard]] const std::vector<LocalEntry>& rows() const override { return entries(); }
    [[nodiscard]] std::vector<LocalEntry> selectedRows() const override { return selectedEntries(); }
    void relist(const std::optional<QString>& status, bool isError) override { readEntries(status, isError); }
    void say(const QString& text, bool isError) override { setStatus(text, isError); }
    void sayForTab(const QString& text, bool isError) override;
    [[nodiscard]] bool dropRemote(const QMimeData& data, const std::filesystem::path& folder,
                                  std::function<void()> queued,
                                  std::function<void(RemoteDropEnd)> finished) override {
        return onRemoteDrop && onRemoteDrop(data, folder, std::move(queued), std::move(finished));
    }
    [[nodiscard]] QWidget* window() const override;

    void buildInterface(std::vector<LocalPlace> places);
    void show(const std::filesystem::path& folder, bool appendHistory);
    /// Reads the folder `request` names on the listing lane; its answer goes to the model.
    void read(const LocalFolderModel::Request& request);
    /// Watches the shown folder (nothing when it cannot be watched).
    void watchShownFolder();
    /// The watched folder changed: a reload is due soon (sooner for its entries than for files
    /// being written), and the watch is not read again until then.
    void folderChanged();
    /// Reads the folder again for a change on disk: an operation's outcome said since the last
    /// listing, or while this one reads, stays on the status line.
    void reloadForChange();
    void applyListing(const LocalFolderModel::Request& request, LocalFolderModel::Listing listing);
    /// Selects exactly the rows whose paths are given.
    void reselect(const std::unordered_set<std::string>& paths);
    void updateButtons();
    void updateActionButtons();
    /// The status of a listing with nothing else to say: its count.
    [[nodiscard]] QString countStatus() const;
    void makeButtons();
    /// Returns the width the table needs for names, sizes and times side by side.
    [[nodiscard]] int buildFileTable();
    void showRowMenu(const QPoint& position);

    Environment environment_;
    ThemeProviding* themeProvider_;
    std::unique_ptr<LocalPanelJobs> jobs_;

    DeferredLayoutView* view_ = nullptr;
    QPointer<QWidget> viewGuard_;
    FocusReportingTableView* fileTable_ = nullptr;
    std::unique_ptr<FilePanelFrame> frame_;
    std::unique_ptr<LocalPlacesSidebar> sidebar_;
    std::unique_ptr<LocalPanelStatus> status_;
    std::unique_ptr<LocalPanelOperations> operations_;
    Buttons buttons_;
    LocalFileTableModel* model_ = nullptr;

    std::filesystem::path home_;
    LocalFolderModel folder_;
    /// Watches the shown folder; its changes reload the listing through changeReload_. Absent
    /// when the system gives no watch (the folder is then read on refresh only).
    std::unique_ptr<DirectoryWatch> watch_;
    QSocketNotifier* watchNotifier_ = nullptr;
    QTimer* changeReload_ = nullptr;
    std::stop_source listingStop_;
};

}  // namespace velmora
