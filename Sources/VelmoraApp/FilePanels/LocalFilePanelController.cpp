/*
 * Runs the local file panel: it builds the views, follows the user through folders and keeps the
 * table in step with the disk. Navigation goes through show, which gets a request from folder_;
 * read lists that folder in a background job, and applyListing puts an accepted result into
 * model_. Changes on disk wake a socket notifier, wait on a timer and then join the same path at
 * read. Row numbers of the table index entries(), so code that replaces the entries collects the
 * selected paths first and selects them again afterwards.
 */
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/FilePanels/LocalFileTableModel.hpp"
#include "VelmoraApp/FilePanels/LocalPanelJobs.hpp"
#include "VelmoraApp/FilePanels/LocalPanelStatus.hpp"
#include "VelmoraApp/FilePanels/LocalPlacesSidebar.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FileManagerReveal.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The file area keeps room for names of about 24 characters with whole sizes and times (else the
// sidebar gives way to a rail of icons).
constexpr int fileAreaMinimum = 280;
constexpr int fileAreaSideMargin = 4;
// Wide enough for "1023.9 MB" with the cells' insets.
constexpr int sizeColumnWidth = 84;
// Below room for names of about 24 characters (with the icon) beside sizes and times, the table
// drops its time column.
constexpr int nameColumnRoom = 196;
// Changes on disk (a download landing here, another program's work) reload the listing at most
// about four times a second, however busy the folder is; a file being written shows its growing
// size once a second, which is as often as a reader can follow it.
constexpr std::chrono::milliseconds changeReloadDelay{250};
constexpr std::chrono::milliseconds contentReloadDelay{1000};

// Gives nullopt when Qt knows no such folder, so that an empty path does not pass for a place.
std::optional<fs::path> standardFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty())
        return std::nullopt;
    return toPath(folder);
}

UserFolders desktopFolders() {
    UserFolders folders;
    folders.home = toPath(QDir::homePath());
    folders.desktop = standardFolder(QStandardPaths::DesktopLocation);
    folders.documents = standardFolder(QStandardPaths::DocumentsLocation);
    folders.downloads = standardFolder(QStandardPaths::DownloadLocation);
    return folders;
}

bool openWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace

LocalFilePanelController::LocalFilePanelController() : LocalFilePanelController(Environment{}) {}

// The order matters: operations_ works on jobs_, and the final show uses the header, the buttons,
// the timer and the watch, so all of these must be set up before it. Environment members left
// unset fall back to the desktop's own services.
LocalFilePanelController::LocalFilePanelController(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      themeProvider_(environment_.themeProvider != nullptr ? environment_.themeProvider
                                                           : &ThemeManager::shared()),
      jobs_(std::make_unique<LocalPanelJobs>(
          this, environment_.reaper != nullptr ? *environment_.reaper : BackgroundReaper::shared())) {
    if (!environment_.openFile)
        environment_.openFile = openWithDesktop;
    if (!environment_.reveal)
        environment_.reveal = velmora::revealInFileManager;
    // Folders given in the environment replace the desktop's as a whole; the two sets are not
    // mixed.
    const UserFolders folders = environment_.folders ? *environment_.folders : desktopFolders();
    home_ = folders.home.lexically_normal();
    buildInterface(LocalPlaces::build(folders));
    operations_ =
        std::make_unique<LocalPanelOperations>(static_cast<LocalPanelOperations::Host&>(*this), *jobs_,
                                               environment_.editPermissions, environment_.moveToTrash);
    changeReload_ = new QTimer(this);
    changeReload_->setSingleShot(true);
    connect(changeReload_, &QTimer::timeout, this, &LocalFilePanelController::reloadForChange);
    try {
        // If watching cannot be set up, watch_ stays null and the panel still works, only without
        // reloading by itself. Code outside the notifier's own slot must therefore check watch_
        // before using it.
        watch_ = std::make_unique<DirectoryWatch>();
        watchNotifier_ = new QSocketNotifier(watch_->descriptor(), QSocketNotifier::Read, this);
        connect(watchNotifier_, &QSocketNotifier::activated, this, &LocalFilePanelController::folderChanged);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "velmora: the local panel cannot watch folders: %s\n", error.what());
    }
    // Comes last because it starts the first listing and touches nearly everything built above.
    show(home_, true);
}

LocalFilePanelController::~LocalFilePanelController() {
    // Asks a listing still under way to end early, since nobody is left to show it.
    listingStop_.request_stop();
    operations_.reset();  // before the jobs it runs on
    jobs_.reset();
    // viewGuard_ turns null when the view is deleted elsewhere, which keeps it from being deleted
    // twice here.
    if (!viewGuard_)
        return;  // the window took the views down first
    // A view without a parent was not put into a window, so no other widget would delete it.
    if (viewGuard_->parent() == nullptr) {
        delete viewGuard_.data();
        return;
    }
    // The views outlive the panel inside a window; they must not call back into it (the frame
    // and the sidebar let go of their tables and the drop target as they go).
}

// The entries are in the order of the table's rows, which is why a row number can be used as an
// index after a bounds check.
const std::vector<LocalEntry>& LocalFilePanelController::entries() const {
    return model_->entries();
}

FocusReportingTableView* LocalFilePanelController::sidebar() const {
    return sidebar_->table();
}

ThemedSplitView* LocalFilePanelController::splitView() const {
    return sidebar_->splitView();
}

const std::vector<LocalPlace>& LocalFilePanelController::places() const {
    return sidebar_->places();
}

QLabel* LocalFilePanelController::statusLabel() const {
    return status_->label();
}

bool LocalFilePanelController::statusIsError() const {
    return status_->isError();
}

QWidget* LocalFilePanelController::window() const {
    return view_ != nullptr ? view_->window() : nullptr;
}

// Builds the parts in the order they need each other. buildFileTable calls applyTheme, which
// reaches into the frame, the sidebar and the status line, so these must exist before it runs; the
// buttons must exist before the selection callback can update them.
void LocalFilePanelController::buildInterface(std::vector<LocalPlace> places) {
    view_ = new DeferredLayoutView(nullptr, themeProvider_);
    viewGuard_ = view_;
    fileTable_ = new FocusReportingTableView;
    frame_ = std::make_unique<FilePanelFrame>(
        static_cast<FilePanelFrame::Panel&>(*this),
        FilePanelFrame::Look{"folder", QStringLiteral("本地"), themeProvider_, false}, fileTable_);
    // onFocus is looked up when the focus arrives, not now, so the owner can set or change it
    // after construction.
    frame_->onFocus = [this] {
        if (onFocus)
            onFocus();
    };
    makeButtons();

    sidebar_ = std::make_unique<LocalPlacesSidebar>(std::move(places), themeProvider_);
    sidebar_->onFocus = [this] {
        if (onFocus)
            onFocus();
    };
    // A click on the place already shown reads it again; a new selection navigates.
    sidebar_->onClick = [this](const fs::path& place) {
        if (place.lexically_normal() == currentURL())
            refresh();
        else
            navigate(place);
    };
    sidebar_->onSelect = [this](const fs::path& place) { navigate(place); };

    status_ = std::make_unique<LocalPanelStatus>(themeProvider_);
    // The width at which name, size and time columns all fit; the sidebar gets it below with the
    // side margins added.
    const int fileTableRoom = buildFileTable();

    // File area: the table over the button row, inside the drop target.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(3);
    for (ChromeButton* button : {buttons_.newFolder, buttons_.rename, buttons_.permissions, buttons_.remove})
        buttonRow->addWidget(button);
    buttonRow->addSpacing(10);
    // The stretch of 1 gives the status text all the width that the buttons leave over.
    buttonRow->addWidget(status_->label(), 1);
    DropTargetView* dropTarget = frame_->dropTarget();
    auto* fileArea = new QVBoxLayout(dropTarget);
    fileArea->setSpacing(6);
    fileArea->setContentsMargins(fileAreaSideMargin, 4, fileAreaSideMargin, 8);
    fileArea->addWidget(fileTable_, 1);
    fileArea->addLayout(buttonRow);
    dropTarget->setMinimumWidth(fileAreaMinimum);
    // The margins lie inside the drop target, so they are added to the columns: 196 + 84 + the
    // time column + 2 * 4.
    sidebar_->setFileArea(dropTarget, fileTableRoom + 2 * fileAreaSideMargin);

    auto* root = new QVBoxLayout(view_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(frame_->header());
    root->addWidget(sidebar_->splitView(), 1);
    // The view can outlive the panel inside a window and go on being resized, hence the guarded
    // pointer instead of a plain `this`.
    const auto fit = [panel = QPointer(this)] {
        if (panel)
            panel->sidebar_->fit(panel->view_->width());
    };
    view_->onFirstLayout = fit;
    view_->onResize = fit;
}

// Both kinds of button call their action through a QPointer, because the widgets may still be
// there after the panel is gone. A click then does nothing.
void LocalFilePanelController::makeButtons() {
    const QPointer<LocalFilePanelController> self(this);
    const auto call = [self](void (LocalFilePanelController::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };
    // The header buttons are made by the frame, which takes the symbol, the tip and the action;
    // those of the operation row are made here and placed by buildInterface.
    buttons_.back = frame_->addHeaderButton("chevron.left", QStringLiteral("后退"),
                                            call(&LocalFilePanelController::goBack));
    buttons_.forward = frame_->addHeaderButton("chevron.right", QStringLiteral("前进"),
                                               call(&LocalFilePanelController::goForward));
    buttons_.up =
        frame_->addHeaderButton("arrow.up", QStringLiteral("上一级"), call(&LocalFilePanelController::goUp));
    buttons_.refresh = frame_->addHeaderButton("arrow.clockwise", QStringLiteral("刷新"),
                                               call(&LocalFilePanelController::refresh));
    // The operation row's buttons, under the table.
    const auto makeButton = [&](const char* symbol, const char* tip,
                                void (LocalFilePanelController::*action)()) {
        auto* button = new ChromeButton(ChromeButton::Variant::icon, QString(), std::string(symbol), nullptr,
                                        themeProvider_);
        button->setToolTip(QString::fromUtf8(tip));
        connect(button, &QAbstractButton::clicked, this, call(action));
        return button;
    };
    buttons_.newFolder =
        makeButton("folder.badge.plus", "新建文件夹", &LocalFilePanelController::createFolder);
    buttons_.rename = makeButton("pencil", "重命名", &LocalFilePanelController::renameEntry);
    buttons_.permissions = makeButton("key.fill", "修改权限", &LocalFilePanelController::editPermissions);
    buttons_.remove = makeButton("trash", "移到废纸篓", &LocalFilePanelController::deleteEntry);
}

// Sets up the model, the delegate and the columns, and returns the sum of the three column widths,
// from which buildInterface works out the room for the sidebar.
int LocalFilePanelController::buildFileTable() {
    model_ = new LocalFileTableModel(themeProvider_, this);
    fileTable_->setModel(model_);
    fileTable_->setItemDelegate(new LocalCellDelegate(fileTable_));
    applyTheme();  // styles the table (and installs the themed header) before it is wired
    FilePanelFrame::Columns columns;
    columns.sizeColumn = LocalFileTableModel::size;
    columns.timeColumn = LocalFileTableModel::modified;
    columns.sizeWidth = sizeColumnWidth;
    // The time column is the one width measured at run time, since it depends on the font. The
    // inset counts twice, once for each side of the cell.
    columns.timeWidth =
        FileTableText::columnWidth(*fileTable_, LocalFileTableModel::modified, FileTableText::widestTime(),
                                   2 * LocalCellDelegate::trailingInset);
    columns.nameRoom = nameColumnRoom;
    columns.minimumSection = 54;
    frame_->setUpTable(columns, {.activated = [this](int row) { openRow(row); },
                                 .menuRequested = [this](const QPoint& position) { showRowMenu(position); },
                                 .selectionChanged = [this] { updateActionButtons(); },
                                 .sortChanged =
                                     [this](int column, bool ascending) {
                                         // A column that is neither size nor time sorts by name,
                                         // so a new sortable column needs its own case here.
                                         const FileSortKey key =
                                             column == LocalFileTableModel::size       ? FileSortKey::size
                                             : column == LocalFileTableModel::modified ? FileSortKey::modified
                                                                                       : FileSortKey::name;
                                         sortBy(key, ascending);
                                     }});
    frame_->showSortIndicator(LocalFileTableModel::name, true);
    return nameColumnRoom + sizeColumnWidth + columns.timeWidth;
}

// Browsing.

void LocalFilePanelController::navigate(const fs::path& folder) {
    show(folder, true);
}

// folder_ must change first, because currentURL() is what the watch, the header and the buttons
// read afterwards. The watch is moved before the listing starts, so that a change made while the
// folder is being read still leads to a reload.
void LocalFilePanelController::show(const fs::path& folder, bool appendHistory) {
    const LocalFolderModel::Request request = folder_.show(folder, appendHistory);
    // A reload still waiting was meant for the folder shown before, and this one is about to be
    // read anyway.
    changeReload_->stop();
    watchShownFolder();
    // The path goes in as its native bytes, and the segment clicked comes back as a full path, so
    // names that are not valid text need no conversion on the way.
    frame_->header()->setPathBytes(currentURL().native(),
                                   [panel = QPointer(this)](const BreadcrumbSegment& segment) {
                                       if (panel)
                                           panel->navigate(fs::path(segment.fullPath));
                                   });
    read(request);
    updateButtons();
}

// The folder comes from the history itself, so show is told not to append it again; otherwise
// going back would add a new step.
void LocalFilePanelController::goBack() {
    if (const std::optional<fs::path> folder = folder_.history().back())
        show(*folder, false);
}

void LocalFilePanelController::goForward() {
    if (const std::optional<fs::path> folder = folder_.history().forward())
        show(*folder, false);
}

// The parent of "/" is "/" itself, and a relative path of one part has an empty parent. Both end
// here without adding to the history.
void LocalFilePanelController::goUp() {
    const fs::path parent = currentURL().parent_path();
    if (parent.empty() || parent == currentURL())
        return;
    navigate(parent);
}

void LocalFilePanelController::refresh() {
    readEntries();
}

// Must run after each change of folder, since the three states depend on the history and the path.
// The up button is off at "/", the same place where goUp stops.
void LocalFilePanelController::updateButtons() {
    buttons_.back->setEnabled(history().canGoBack());
    buttons_.forward->setEnabled(history().canGoForward());
    buttons_.up->setEnabled(currentURL() != currentURL().root_path());
}

// Renaming and permissions work on exactly one entry, removal on one or more. The button for a new
// folder depends on the folder and not on the selection, so this also has to run after a listing,
// as applyListing does.
void LocalFilePanelController::updateActionButtons() {
    const std::size_t selected = selectedEntries().size();
    buttons_.rename->setEnabled(selected == 1);
    buttons_.permissions->setEnabled(selected == 1);
    buttons_.remove->setEnabled(selected >= 1);
    buttons_.newFolder->setEnabled(folder_.isWritable());
}

// The status is not shown here. It travels with the reload through folder_, and applyListing shows
// the text that comes out with the accepted listing.
void LocalFilePanelController::readEntries(const std::optional<QString>& status, bool isError) {
    std::optional<LocalFolderModel::Status> said;
    if (status)
        said = LocalFolderModel::Status{toStdString(*status), isError};
    read(folder_.reload(std::move(said)));
}

// Does nothing when the watch could not be created.
void LocalFilePanelController::watchShownFolder() {
    if (!watch_)
        return;
    watch_->watch(currentURL());
    (void)watch_->takeChanges();  // what the old folder still had queued
    // folderChanged may have switched the notifier off and left it to the timer to switch it on
    // again. As show has just stopped that timer, changes in the new folder would go unnoticed
    // without this line.
    watchNotifier_->setEnabled(true);
}

// Answers the notifier by planning a reload instead of reading at once. The notifier then stays
// off until reloadForChange or watchShownFolder switches it on.
void LocalFilePanelController::folderChanged() {
    const DirectoryWatch::Changes changes = watch_->takeChanges();
    if (!changes.any())
        return;
    // Until the reload, the kernel queues (and merges) what else happens: a file written in
    // thousands of chunks wakes the window thread a few times, not thousands.
    watchNotifier_->setEnabled(false);
    const std::chrono::milliseconds delay = changes.entries ? changeReloadDelay : contentReloadDelay;
    // A reload that is due sooner is not pushed back. If applyListing asked for one and 100 ms
    // remain, a content change with its 1000 ms leaves the timer alone.
    if (!changeReload_->isActive() || changeReload_->remainingTimeAsDuration() > delay)
        changeReload_->start(delay);
}

// Queued changes are dropped and the notifier is switched on before the read begins. In the other
// order, a change made during the read could be thrown away and the table would stay behind the
// disk.
void LocalFilePanelController::reloadForChange() {
    if (watch_) {
        // Whatever came since the last read is in the listing about to be read.
        (void)watch_->takeChanges();
        watchNotifier_->setEnabled(true);
    }
    // folder_ may give no request, and then nothing is read.
    if (const std::optional<LocalFolderModel::Request> request = folder_.reloadForChange())
        read(*request);
}

// Every listing starts here, so at most the latest one is still wanted: the one before is asked to
// stop, and its stop source is replaced by the new one. The request goes along to applyListing,
// where folder_ needs it to judge the result.
void LocalFilePanelController::read(const LocalFolderModel::Request& request) {
    listingStop_.request_stop();
    listingStop_ = jobs_->run<LocalFolderModel::Listing>(
        LocalPanelJobs::Lane::listing,
        [folder = request.folder](std::stop_token stop) { return LocalFolderModel::read(folder, stop); },
        [this, request](LocalFolderModel::Listing listing, std::exception_ptr) {
            applyListing(request, std::move(listing));
        });
}

void LocalFilePanelController::applyListing(const LocalFolderModel::Request& request,
                                            LocalFolderModel::Listing listing) {
    // A reload of the same folder keeps what was selected (gone entries drop out).
    std::unordered_set<std::string> selected;
    // Taken before setEntries, while the row numbers still match the entries. Paths are kept
    // instead of rows, because a file added above would shift the rows.
    for (const LocalEntry& entry : selectedEntries())
        selected.insert(entry.url.native());
    LocalFolderModel::Outcome outcome = folder_.accept(request, std::move(listing));
    // A listing that folder_ refuses leaves the rows, the selection and the status line as they
    // were.
    if (!outcome.applied)
        return;
    // Sorted before it is shown: a reload whose rows stay in place only updates their cells.
    model_->setEntries(std::move(outcome.entries));
    reselect(selected);
    // Called directly because the new listing can change whether the folder is writable even when
    // the selection stays the same.
    updateActionButtons();
    if (outcome.status)
        status_->set(toQString(outcome.status->text), outcome.status->isError);
    // The repeated read goes through the timer, so that a folder in constant change is not read
    // again without a pause.
    if (outcome.readAgain)
        changeReload_->start(changeReloadDelay);
}

// Reorders the rows already loaded without going to the disk. The order is stored in folder_
// first, since sorted() takes only the entries. The selection follows the files to their new rows.
void LocalFilePanelController::sortBy(FileSortKey key, bool ascending) {
    folder_.setSortOrder(FileSortOrder{key, ascending});
    std::unordered_set<std::string> selected;
    for (const LocalEntry& entry : selectedEntries())
        selected.insert(entry.url.native());
    model_->setEntries(folder_.sorted(entries()));
    reselect(selected);
    updateActionButtons();
}

// Paths without a matching row are left out, so entries that are gone simply lose their selection.
void LocalFilePanelController::reselect(const std::unordered_set<std::string>& paths) {
    frame_->selectRows(
        rowsWithIds(entries(), paths, [](const LocalEntry& entry) { return entry.url.native(); }));
}

// Returns copies, which stay valid when a reload replaces the entries, for example while a menu or
// a dialog is open. Rows outside the entries are skipped.
std::vector<LocalEntry> LocalFilePanelController::selectedEntries() const {
    std::vector<LocalEntry> selected;
    for (const int row : frame_->selectedRows()) {
        if (row >= 0 && row < static_cast<int>(entries().size()))
            selected.push_back(entries()[static_cast<std::size_t>(row)]);
    }
    return selected;
}

QString LocalFilePanelController::countStatus() const {
    return toQString(LocalFolderModel::countText(entries().size()));
}

// folder_ is told as well as the label, because it decides which status a later listing brings.
// Setting only the label would leave the two out of step.
void LocalFilePanelController::setStatus(const QString& text, bool isError) {
    folder_.said(LocalFolderModel::Status{toStdString(text), isError});
    status_->set(text, isError);
}

// For messages that belong to the current tab. folder_ learns that the line is taken, and the text
// goes to the status by way of setForTab, not set.
void LocalFilePanelController::sayForTab(const QString& text, bool isError) {
    folder_.lineTakenByTab();
    status_->setForTab(text, isError);
}

// The count of entries is passed along as a text to use for the tab. folder_ is told that the line
// is taken only when status_ reports true.
void LocalFilePanelController::showTab(const Uuid& tab) {
    if (status_->showTab(tab, countStatus()))
        folder_.lineTakenByTab();
}

void LocalFilePanelController::keepTabs(const std::vector<Uuid>& open) {
    status_->keepTabs(open);
}

// Asks for a path, expands it against the home folder, checks it in a background job and then
// navigates or shows an error. The dialog can be answered after the panel is gone, so the pointer
// is tested first; a cancelled dialog ends there too.
void LocalFilePanelController::goToPath() {
    presentTextInput(QStringLiteral("前往本地文件夹"), QStringLiteral("输入绝对路径，或用 ~ 表示主目录。"),
                     pathToQString(currentURL()), QStringLiteral("前往"), QStringLiteral("~/Documents"),
                     window(), [panel = QPointer(this)](std::optional<QString> answer) {
                         if (!panel || !answer)
                             return;
                         const std::optional<fs::path> path =
                             LocalPlaces::expandedPath(toStdString(*answer), panel->home_);
                         // Input that cannot be expanded is dropped without a message; the error
                         // further down is for paths that were checked and failed.
                         if (!path)
                             return;
                         // Checked off the GUI thread: the path may lie on a slow file system.
                         panel->jobs_->run<bool>(
                             LocalPanelJobs::Lane::listing,
                             [folder = *path](std::stop_token) {
                                 // With an error code, is_directory returns false instead of
                                 // throwing, so a missing or unreadable path ends in the error
                                 // message. A relative path such as "docs" is refused before the
                                 // disk is touched, as it would depend on the working directory of
                                 // the program.
                                 std::error_code code;
                                 return folder.is_absolute() && fs::is_directory(folder, code);
                             },
                             [panel, folder = *path](bool isFolder, std::exception_ptr) {
                                 if (isFolder)
                                     panel->navigate(folder);
                                 else
                                     panel->operations_->showActionError(
                                         QStringLiteral("无法打开"),
                                         QStringLiteral("不是可访问的文件夹：\n") + pathToQString(folder));
                             });
                     });
}

// Also reached from a menu item that kept its row number, and the listing may have become shorter
// since, so the row is checked again.
void LocalFilePanelController::openRow(int row) {
    if (row < 0 || row >= static_cast<int>(entries().size()))
        return;
    // A copy and not a reference, so that the entry stays valid whatever opening it does to the
    // listing.
    const LocalEntry entry = entries()[static_cast<std::size_t>(row)];
    if (entry.isDirectory)
        navigate(entry.url);
    else
        environment_.openFile(QUrl::fromLocalFile(pathToQString(entry.url)));
}

// With nothing selected, the folder itself is revealed, which is what the menu on the empty area
// relies on.
void LocalFilePanelController::revealInFileManager() {
    std::vector<fs::path> items;
    for (const LocalEntry& entry : selectedEntries())
        items.push_back(entry.url);
    if (items.empty())
        items.push_back(currentURL());
    environment_.reveal(items);
}

void LocalFilePanelController::copyLocalPaths() {
    const std::vector<LocalEntry> selected = selectedEntries();
    QStringList paths;
    for (const LocalEntry& entry : selected)
        paths.append(pathToQString(entry.url));
    // The menu on the empty area copies the path of the folder this way.
    if (paths.isEmpty())
        paths.append(pathToQString(currentURL()));
    const QString text = paths.join(QLatin1Char('\n'));
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    // With nothing selected, one path was still copied, that of the folder, so the count is raised
    // from 0 to 1.
    setStatus(QStringLiteral("已拷贝 %1 条路径").arg(std::max<std::size_t>(selected.size(), 1)), false);
}

void LocalFilePanelController::uploadSelection() {
    std::vector<fs::path> items;
    for (const LocalEntry& entry : selectedEntries())
        items.push_back(entry.url);
    // Unlike copying and revealing, uploading does not fall back to the folder shown: without a
    // selection nothing is sent.
    if (items.empty())
        return;
    // A missing callback and one that returns false count the same: there is no remote folder to
    // take the files.
    if (!onUpload || !onUpload(items))
        sayForTab(QStringLiteral("没有可上传到的远程目录"), true);
}

// The position is relative to the viewport, both for finding the row and for placing the menu.
// exec returns only when the menu closes, and until then `menu` keeps it alive.
void LocalFilePanelController::showRowMenu(const QPoint& position) {
    std::unique_ptr<QMenu> menu = buildRowMenu(frame_->rowAt(position));
    menu->exec(fileTable_->viewport()->mapToGlobal(position));
}

// Builds the menu without showing it, and may change the selection on the way. A row outside the
// entries, such as the empty area below them, gets the menu for the folder.
std::unique_ptr<QMenu> LocalFilePanelController::buildRowMenu(int row) {
    auto menu = std::make_unique<QMenu>();
    const auto add = [&](const QString& title, auto action, bool enabled = true) {
        QAction* item = menu->addAction(title);
        item->setEnabled(enabled);
        // The panel is the context of the connection, so the action no longer fires once the panel
        // is destroyed.
        connect(item, &QAction::triggered, this, [this, action] { action(); });
    };
    const bool inEntries = row >= 0 && row < static_cast<int>(entries().size());
    if (!inEntries) {
        add(QStringLiteral("前往文件夹…"), [this] { goToPath(); });
        add(QStringLiteral("新建文件夹…"), [this] { createFolder(); });
        add(
            QStringLiteral("上一级"), [this] { goUp(); }, currentURL() != currentURL().root_path());
        add(QStringLiteral("刷新"), [this] { refresh(); });
        menu->addSeparator();
        add(QStringLiteral("拷贝本地路径"), [this] { copyLocalPaths(); });
        add(QStringLiteral("在文件管理器中显示当前目录"), [this] { revealInFileManager(); });
        return menu;
    }
    // A click on a row outside the selection moves the selection there, while a click inside it
    // keeps all the selected rows. This has to come before selectedEntries() below, or the menu
    // would describe other files than the one clicked.
    if (!fileTable_->selectionModel()->isRowSelected(row, QModelIndex()))
        fileTable_->selectRow(row);
    const std::vector<LocalEntry> selected = selectedEntries();
    const bool clickedFolder = entries()[static_cast<std::size_t>(row)].isDirectory;
    // Opens just the row under the pointer, even when several are selected; the other file actions
    // work on the selection.
    add(clickedFolder ? QStringLiteral("打开目录") : QStringLiteral("打开"), [this, row] { openRow(row); });
    add(QStringLiteral("在文件管理器中显示"), [this] { revealInFileManager(); });
    // Offered only while an upload callback is set. Whether a remote folder is there to receive
    // the files shows when the item is chosen.
    if (onUpload)
        add(QStringLiteral("上传到远程目录"), [this] { uploadSelection(); });
    menu->addSeparator();
    add(QStringLiteral("新建文件夹…"), [this] { createFolder(); });
    // Enabled under the same rule as the buttons in updateActionButtons; the two should change
    // together.
    add(
        QStringLiteral("重命名…"), [this] { renameEntry(); }, selected.size() == 1);
    add(
        QStringLiteral("修改权限…"), [this] { editPermissions(); }, selected.size() == 1);
    menu->addSeparator();
    add(QStringLiteral("拷贝本地路径"), [this] { copyLocalPaths(); });
    add(QStringLiteral("刷新"), [this] { refresh(); });
    menu->addSeparator();
    // The title of the delete item is made from the selected entries and from whether each is a
    // folder, so it is worked out anew for each menu.
    std::vector<LocalItem> items;
    for (const LocalEntry& entry : selected)
        items.push_back({entry.url, entry.isDirectory});
    add(toQString(LocalFileOperations::deleteTitle(items)), [this] { deleteEntry(); });
    return menu;
}

// Also called once from buildFileTable while the interface is still being built. Whatever is used
// here must therefore exist by then, and a part added here has to be created before the file table
// is set up.
void LocalFilePanelController::applyTheme() {
    frame_->header()->applyTheme();
    TableStyling::style(fileTable_, TableStyling::fileRowHeight, themeProvider_);
    sidebar_->applyTheme();
    model_->applyTheme();
    status_->applyTheme();
    frame_->dropTarget()->applyTheme();
}

}  // namespace velmora
