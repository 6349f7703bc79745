// Construction, layout, attach and detach of the remote file panel.

#include "VelmoraApp/FilePanels/FilePanelController.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QVBoxLayout>

#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemoteFileOperations.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/FilePanels/RemotePanelListing.hpp"
#include "VelmoraApp/FilePanels/RemotePanelMenuController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/SerialExecutor.hpp"

namespace velmora {

namespace {

// Below room for names of about 24 characters beside sizes and times, the table drops its time
// column.
constexpr int nameColumnRoom = 190;
// Pixels from the card's edge. The rows below the table sit inside the same body layout, so
// layoutViews adds only the difference between the two margins.
constexpr int tableSideMargin = 2;
constexpr int rowsSideMargin = 10;

// Anything but a Boolean counts as missing, and missing means shown.
bool storedIncludeHidden() {
    return PreferenceStore::shared().showHiddenFiles().value_or(true);
}

// Gives a provider in either case, so the constructor can pass the result to each view without
// testing for null.
ThemeProviding* chosenTheme(ThemeProviding* given) {
    return given != nullptr ? given : &ThemeManager::shared();
}

// Calls back after each resize of the widget it watches; owned by that widget.
class ResizeWatcher final : public QObject {
public:
    ResizeWatcher(QWidget* watched, std::function<void()> resized)
        : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A move counts as well as a resize, because the label is placed from the table's
        // geometry(), which holds the position too.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            resized_();
        // The event is passed on and not consumed, so the watched widget still handles it.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> resized_;
};

}  // namespace

QString FilePanelController::unconnectedText() {
    return QStringLiteral("尚未连接服务器\n") +
           toQString(AppKeyBindings::hint(AppKeyBindings::newTabCommand)) + QStringLiteral(" 新建标签页，") +
           toQString(AppKeyBindings::hint("showSessionList")) + QStringLiteral(" 打开会话列表");
}

FilePanelController::FilePanelController(QWidget* parent, Options options)
    : themeProvider_(chosenTheme(options.themeProvider)),
      worker_(std::make_unique<SerialExecutor>()),
      tableView_(new RemoteFileTableView),
      frame_(std::make_unique<FilePanelFrame>(
          static_cast<FilePanelFrame::Panel&>(*this),
          FilePanelFrame::Look{"server.rack", QStringLiteral("远端"), themeProvider_, true, true},
          tableView_)),
      emptyLabel_(new QLabel(view())),
      model_(new RemoteEntryTableModel(this, themeProvider_)),
      queueViews_{new TransferQueuePanel(view(), themeProvider_), frame_->progressBar(),
                  new ChromeButton(ChromeButtonVariant::ghost, QStringLiteral("取消"), std::nullopt, view(),
                                   themeProvider_),
                  new ChromeButton(ChromeButtonVariant::icon, QString(), std::string("pause.fill"), view(),
                                   themeProvider_)},
      folder_(storedIncludeHidden()) {
    // The hooks read members such as follow_ and emptyLabel_ when they are called. follow_ is not
    // made until the end of this constructor, so the listing must not report a stopped follow
    // before then.
    listing_ = std::make_unique<RemotePanelListing>(
        folder_, static_cast<RemotePanelContext&>(*this), *worker_, *frame_, *model_,
        RemotePanelListing::Hooks{
            .showEmptyText =
                [this](const std::optional<QString>& text) {
                    if (text)
                        showEmptyLabel(*text);
                    else
                        emptyLabel_->hide();
                },
            .showUnconnected = [this](const QString& subtitle) { showUnconnectedLook(subtitle); },
            .followStopped = [this] { follow_->showState(); },
            .logName = [this] { return queueKey_.value_or(""); },
            .finished = [this](const QString& path, bool succeeded) { emit loadFinished(path, succeeded); }});
    // Taken out before `options` is moved into the queue controller below; afterwards the field
    // could no longer be relied on.
    RemotePanelTransfers::LocalFolder localFolder = std::move(options.localFolder);
    if (parent != nullptr)
        view()->setParent(parent);
    tableView_->setParent(view());
    queueViews_.pauseButton->setToolTip(QStringLiteral("暂停当前传输"));
    // Puts the resolved provider back, so that the queue controller gets the shared theme and not
    // null when the caller gave none.
    options.themeProvider = themeProvider_;
    queue_ = std::make_unique<TransferQueueController>(queueViews_, std::move(options));
    // Keeps references to the worker and the queue, so both must exist by now, and the destructor
    // has to let go of transfers_ before either of them.
    transfers_ = std::make_unique<RemotePanelTransfers>(static_cast<RemotePanelContext&>(*this), *worker_,
                                                        *queue_, tableView_, std::move(localFolder));
    operations_ = std::make_unique<RemoteFileOperations>(static_cast<RemotePanelContext&>(*this), *worker_);
    menus_ = std::make_unique<RemotePanelMenuController>(
        static_cast<RemotePanelContext&>(*this), *frame_,
        RemotePanelMenuController::Hooks{
            .state = [this] { return menuState(); },
            .perform = [this](RemotePanelMenus::Action action) { performMenuAction(action); }});
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &FilePanelController::applyTheme);
    // Must come before follow_ is made, because that takes buttons_.follow, which is created in
    // here.
    buildInterface();
    // The last argument asks the terminal to take part and tells whether it could; with no handler
    // set the answer counts as true.
    follow_ = std::make_unique<RemotePanelFollow>(
        folder_, static_cast<RemotePanelContext&>(*this), buttons_.follow,
        [this] { return !onSyncTerminalDirectory || onSyncTerminalDirectory(); });
    wireQueue();
}

FilePanelController::~FilePanelController() {
    // Answers still on their way find no panel; queued listings see they are stale and skip.
    folder_.close();
    // The helpers go before the things they were given: transfers_ holds the queue and the worker,
    // listing_ and operations_ hold the worker. So queue_ follows transfers_, and worker_ is
    // handed over last.
    listing_.reset();
    follow_.reset();
    menus_.reset();
    operations_.reset();
    transfers_.reset();
    queue_.reset();
    frame_->onFocus = nullptr;
    // The executor may be mid-listing: it finishes its queue and ends off the GUI thread.
    BackgroundReaper::shared().run([worker = std::shared_ptr<SerialExecutor>(std::move(worker_)),
                                    client = std::move(client_)]() mutable { worker.reset(); });
    // A view with a parent widget belongs to that parent. Only one that was never placed, or was
    // taken out again, has to be deleted here.
    if (view() != nullptr && view()->parent() == nullptr)
        view()->deleteLater();
}

void FilePanelController::buildInterface() {
    view()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QPointer<FilePanelController> self(this);
    // Wraps a member function as a click handler that first checks the controller, since the
    // buttons can outlive it.
    const auto call = [self](void (FilePanelController::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };
    // follow_ is looked up at the time of the click, not now: it is still empty while the
    // interface is being built.
    buttons_.follow = frame_->addHeaderButton("arrow.uturn.backward", QStringLiteral("回到终端目录"), [self] {
        if (self)
            self->follow_->resume();
    });
    buttons_.follow->hide();
    buttons_.up =
        frame_->addHeaderButton("arrow.up", QStringLiteral("上一级"), call(&FilePanelController::goUp));
    buttons_.refresh = frame_->addHeaderButton("arrow.clockwise", QStringLiteral("刷新"),
                                               call(&FilePanelController::refresh));
    buttons_.upload = frame_->addHeaderButton("arrow.up.doc", QStringLiteral("上传文件"), [self] {
        if (self)
            self->transfers_->upload();
    });
    buttons_.download = frame_->addHeaderButton("arrow.down.doc", QStringLiteral("下载"), [self] {
        if (self)
            self->transfers_->download();
    });
    buttons_.hidden = frame_->addHeaderButton("eye", QString(), call(&FilePanelController::toggleHidden));
    buttons_.more = frame_->addHeaderButton("ellipsis.circle", QStringLiteral("更多操作"), [self] {
        if (self)
            self->menus_->showMoreMenu(self->buttons_.more);
    });
    applyHiddenState();

    buildTable();
    layoutViews();

    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    // Plain text, so that a message containing "<" or "&" appears as written and is not taken for
    // markup.
    emptyLabel_->setTextFormat(Qt::PlainText);
    // Clicks on the label go through to the table beneath, which stays usable while a message
    // covers it.
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont labelFont = emptyLabel_->font();
    labelFont.setPixelSize(12);
    emptyLabel_->setFont(labelFont);

    // The label is placed over the table, which has no size of its own yet when the panel is made.
    // The views may outlive the controller; the watcher then does nothing.
    new ResizeWatcher(tableView_, [self] {
        // isVisibleTo and not isVisible: it stays true while the whole panel is hidden, so the
        // label is also put in place for a panel that is not on screen at the moment.
        if (self && self->emptyLabel_->isVisibleTo(self->view()))
            self->showEmptyLabel(self->emptyLabel_->text());
    });
    applyTheme();
    showEmptyLabel(unconnectedText());
    updateButtons();
}

void FilePanelController::buildTable() {
    tableView_->setModel(model_);
    tableView_->setIconSize(QSize(16, 16));
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    TableStyling::style(tableView_, TableStyling::fileRowHeight, themeProvider_);
    FilePanelFrame::Columns columns;
    // The widths are measured from the widest size and time texts in the table's own font, so the
    // table has to be styled before this.
    columns.sizeWidth = FileTableText::columnWidth(*tableView_, 1, FileTableText::widestSize(), 0);
    columns.timeWidth = FileTableText::columnWidth(*tableView_, 2, FileTableText::widestTime(), 0);
    columns.nameRoom = nameColumnRoom;
    // Shows the folder model's sort order in the header before the user's first click, so the
    // arrow agrees with the rows.
    frame_->showSortIndicator(RemoteEntryTableModel::column(folder_.sortOrder().key),
                              folder_.sortOrder().ascending);
    frame_->setUpTable(columns,
                       {.activated = [this](int row) { activateRow(row); },
                        .menuRequested = [this](const QPoint& position) { menus_->showRowMenu(position); },
                        .selectionChanged = [this] { updateButtons(); },
                        .sortChanged =
                            [this](int column, bool ascending) {
                                // A column without a sort key is ignored and the present order
                                // stays.
                                if (const auto key = RemoteEntryTableModel::sortKey(column))
                                    sortBy(FileSortOrder{*key, ascending});
                            }});
    const QPointer<FilePanelController> self(this);
    frame_->onFocus = [self] {
        if (self && self->onFocus)
            self->onFocus();
    };
    tableView_->onStartDrag = [self] {
        if (self)
            self->transfers_->dragRows();
    };
}

void FilePanelController::layoutViews() {
    frame_->addStatusButton(queueViews_.pauseButton);
    frame_->addStatusButton(queueViews_.cancelButton);

    // The table reaches closer to the card's edges than the rows below it: beside the terminal
    // every pixel goes to names, sizes and times.
    auto* body = new QWidget(view());
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(tableSideMargin, 8, tableSideMargin, 8);
    bodyLayout->setSpacing(8);
    tableView_->setMinimumHeight(120);
    tableView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bodyLayout->addWidget(tableView_, 1);
    bodyLayout->addSpacing(10);
    auto* rowsBelow = new QVBoxLayout;
    // These rows sit inside the body's margin of 2, so 10 - 2 = 8 more brings them to 10 from the
    // card's edge.
    rowsBelow->setContentsMargins(rowsSideMargin - tableSideMargin, 0, rowsSideMargin - tableSideMargin, 0);
    rowsBelow->setSpacing(8);
    rowsBelow->addWidget(queueViews_.queuePanel);
    rowsBelow->addWidget(frame_->statusArea());
    bodyLayout->addLayout(rowsBelow);

    auto* root = new QVBoxLayout(view());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(frame_->header());
    root->addWidget(body, 1);
}

// The hooks hold `this` directly and not through a QPointer: queue_ is owned by this controller,
// and the destructor resets it while the members used here still exist.
void FilePanelController::wireQueue() {
    queue_->showNotice = [this](TransferNotice::Kind kind, const std::string& headline) {
        TransferNotice notice;
        notice.kind = kind;
        notice.headline = headline;
        frame_->showStatus(notice);
        // The header repeats the queue's last word: a deleted partial file must not still read
        // as kept there.
        if (statusSink)
            statusSink(notice);
    };
    queue_->showError = [this](const QString& title, const QString& message) {
        showActionError(title, message);
    };
    queue_->onOutcome = [this](const TransferNotice& notice, bool reload) {
        frame_->showStatus(notice);
        if (statusSink)
            statusSink(notice);
        // The listing's own count would replace the outcome in the strip: show it again after.
        if (reload && currentPath())
            loadThenShow(*currentPath(), notice);
    };
}

// Run once while the interface is built and again on each themeDidChange, so it has to set every
// colour afresh and not build on earlier ones.
void FilePanelController::applyTheme() {
    if (!themeProvider_)
        return;
    const AppTheme& theme = themeProvider_->theme();
    TableStyling::style(tableView_, TableStyling::fileRowHeight, themeProvider_);
    frame_->header()->applyTheme();
    frame_->statusView()->applyTheme();
    view()->applyTheme();
    QPalette palette = emptyLabel_->palette();
    palette.setColor(QPalette::WindowText, toQColor(theme.textTertiary));
    emptyLabel_->setPalette(palette);
    model_->themeChanged();
}

void FilePanelController::showEmptyLabel(const QString& text) {
    emptyLabel_->setText(text);
    // Centred over the table, never wider than the table less 24 pixels each side, and as tall as
    // its wrapped lines at that width (adjustSize measured them at the text's natural width, so
    // lines that wrap were cut in half).
    const QRect table = tableView_->geometry();
    // 48 is the 24 pixels on both sides: a table 300 wide gives a label of 252. The lower limit of
    // 60 covers a table that has no size yet, where 0 - 48 would be negative.
    const int width = std::max(60, table.width() - 48);
    emptyLabel_->setFixedWidth(width);
    emptyLabel_->resize(width, emptyLabel_->heightForWidth(width));
    emptyLabel_->move(table.center().x() - emptyLabel_->width() / 2,
                      table.center().y() - emptyLabel_->height() / 2);
    // Raised each time, because a sibling added or raised later would otherwise cover the label.
    emptyLabel_->raise();
    emptyLabel_->show();
}

void FilePanelController::showNotice(TransferNotice::Kind kind, const std::string& headline) {
    frame_->showStatus(kind, headline);
}

void FilePanelController::showUnconnectedLook(const QString& subtitle) {
    frame_->header()->setPath(QString());
    frame_->header()->setSubtitle(subtitle);
}

void FilePanelController::showConnecting(bool connecting) {
    // While a session is attached the header and the label belong to the listing, so a late
    // connection report must not write over them.
    if (isAttached())
        return;
    showUnconnectedLook(connecting ? QStringLiteral("正在连接…") : QStringLiteral("未连接"));
    showEmptyLabel(connecting ? connectingText() : unconnectedText());
}

void FilePanelController::attach(std::shared_ptr<SSHSession> session, std::optional<std::string> queueKey) {
    // Back on the same server (a reconnect): the folder shown before, not the home folder, so
    // that the rows under the user's pointer stay the ones they were.
    const bool sameServer = queueKey && queueKey == queueKey_;
    queueKey_ = std::move(queueKey);
    client_ = std::make_shared<SFTPClient>(session);
    listing_->attach();
    const RemoteFolderModel::Request home = folder_.attach(RemoteFolderModel::source(client_), sameServer);
    // Emptied at once, so that no rows from the earlier session can be selected and acted on
    // through the new client.
    model_->setEntries({});
    follow_->cancelDue();

    showUnconnectedLook(QStringLiteral("正在连接…"));
    showNotice(TransferNotice::Kind::message, "正在读取远端目录");
    showEmptyLabel(QStringLiteral("正在读取远端目录…"));
    queue_->attach(client_, queueKey_);
    updateButtons();
    follow_->showState();
    // Comes last, once the "reading" texts are up and the queue has its client, so that whatever
    // the lookup shows replaces them and not the other way round.
    listing_->lookUpHome(home);
}

TransferQueueLifecycle::Suspension FilePanelController::detach(bool discardQueue) {
    // The folder model is detached before the client is let go, so its state no longer counts as
    // connected when the steps below refresh the views.
    folder_.detach();
    follow_->cancelDue();
    client_.reset();
    // What the queue hands back about its unfinished work is kept until the views are reset and
    // then returned; the caller decides what to do with it.
    TransferQueueLifecycle::Suspension suspension = queue_->detach(discardQueue);
    listing_->detach();
    // Entries remembered for a drag belong to the session that is ending, so a later drop must not
    // find them.
    transfers_->forgetDrags();
    model_->setEntries({});

    showUnconnectedLook(QStringLiteral("未连接"));
    showNotice(TransferNotice::Kind::message, "等待 SSH 会话就绪");
    showEmptyLabel(unconnectedText());
    updateButtons();
    follow_->showState();
    return suspension;
}

void FilePanelController::updateButtons() {
    const bool ready = folder_.isReady();
    // queue_ is tested because buildInterface can be changed to run earlier than the queue's
    // creation; the engine is missing while no session has given the queue one.
    const bool hasEngine = queue_ != nullptr && queue_->engine() != nullptr;
    // Up also leaves a folder that could not be read.
    buttons_.up->setEnabled((ready || (folder_.isUnreadable() && !folder_.isLoading())) &&
                            folder_.parentFolder().has_value());
    // Without a folder there is normally nothing to refresh. The exception is a failed home
    // lookup, where this button is the way to try again.
    buttons_.refresh->setEnabled(isAttached() && (currentPath().has_value() || listing_->homeFailed()));
    buttons_.upload->setEnabled(ready && hasEngine);
    // Depends on the selection, which is why the table's selectionChanged hook calls this method.
    buttons_.download->setEnabled(hasEngine && !frame_->selectedRows().empty());
    buttons_.hidden->setEnabled(true);
    buttons_.more->setEnabled(true);
}

bool FilePanelController::canPerformFileAction() const {
    return folder_.isReady();
}

void FilePanelController::detachFollow() {
    follow_->stop();
}

QWidget* FilePanelController::window() const {
    return view()->window();
}

void FilePanelController::showActionError(const QString& title, const QString& message) {
    runAlert(new AlertDialog(title, message, {QStringLiteral("好")}, nullptr, themeProvider_), window(),
             [](int) {});
}

void FilePanelController::createFolder() {
    operations_->createFolder();
}

void FilePanelController::renameEntry() {
    operations_->renameEntry();
}

void FilePanelController::deleteEntry() {
    operations_->deleteEntry();
}

void FilePanelController::editPermissions() {
    operations_->editPermissions();
}

void FilePanelController::goToPath() {
    operations_->goToPath();
}

// Needs a session and a known folder that could be read. Unlike the upload button it does not ask
// isReady().
bool FilePanelController::canAcceptDrop() const {
    return isAttached() && currentPath().has_value() && !folder_.isUnreadable();
}

QString FilePanelController::dropHint() const {
    return transfers_->dropHint();
}

std::optional<QString> FilePanelController::dropHint(int row) const {
    return transfers_->dropHint(row);
}

bool FilePanelController::performDrop(const QMimeData& data, std::optional<int> row) {
    return transfers_->performDrop(data, row);
}

}  // namespace velmora
