// Construction, layout, attach and detach of the remote file panel.

#include "VelmoraApp/FilePanels/FilePanelController.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/DesktopNotifications.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {

namespace {

// Below room for names of about 24 characters beside sizes and times, the table drops its time
// column.
constexpr int nameColumnRoom = 190;
constexpr int tableSideMargin = 2;
constexpr int rowsSideMargin = 10;

ChromeButton* iconButton(const char* symbol, const QString& tooltip, QWidget* parent, ThemeProviding* theme) {
    auto* button = new ChromeButton(ChromeButtonVariant::icon, QString(), std::string(symbol), parent, theme);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

// Anything but a Boolean counts as missing, and missing means shown.
bool storedIncludeHidden() {
    return PreferenceStore::shared().showHiddenFiles().value_or(true);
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
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            resized_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> resized_;
};

// What the panel lets go of off the GUI thread when it goes.
struct Leftovers {
    std::unique_ptr<BackgroundReaper> worker;
    std::unique_ptr<TransferQueueLifecycle> lifecycle;
    std::shared_ptr<TransferEngine> engine;
    std::shared_ptr<SFTPClient> client;
};

}  // namespace

std::string FilePanelController::describe(const std::exception& error) {
    if (const auto* ssh = dynamic_cast<const SSHError*>(&error))
        return ssh->message();
    return error.what();
}

QString FilePanelController::unconnectedText() {
    return QStringLiteral("尚未连接服务器\n") +
           toQString(AppKeyBindings::hint(AppKeyBindings::newTabCommand)) + QStringLiteral(" 新建标签页，") +
           toQString(AppKeyBindings::hint("showSessionList")) + QStringLiteral(" 打开会话列表");
}

FilePanelController::FilePanelController(QWidget* parent, Options options)
    : themeProvider_(options.themeProvider != nullptr ? options.themeProvider : &ThemeManager::shared()),
      view_(new DropTargetView(parent, themeProvider_)),
      header_(new PanelHeaderView("server.rack", QStringLiteral("远端"), view_, themeProvider_)),
      statusView_(new FilePanelStatusView(view_, themeProvider_)),
      emptyLabel_(new QLabel(view_)),
      tableView_(new RemoteFileTableView(view_)),
      model_(new RemoteEntryTableModel(this, themeProvider_)),
      progressBar_(new ChromeProgressBar(view_, themeProvider_)),
      followButton_(
          iconButton("arrow.uturn.backward", QStringLiteral("回到终端目录"), view_, themeProvider_)),
      upButton_(iconButton("arrow.up", QStringLiteral("上一级"), view_, themeProvider_)),
      refreshButton_(iconButton("arrow.clockwise", QStringLiteral("刷新"), view_, themeProvider_)),
      uploadButton_(iconButton("arrow.up.doc", QStringLiteral("上传文件"), view_, themeProvider_)),
      downloadButton_(iconButton("arrow.down.doc", QStringLiteral("下载"), view_, themeProvider_)),
      hiddenButton_(iconButton("eye", QString(), view_, themeProvider_)),
      moreButton_(iconButton("ellipsis.circle", QStringLiteral("更多操作"), view_, themeProvider_)),
      cancelButton_(new ChromeButton(ChromeButtonVariant::ghost, QStringLiteral("取消"), std::nullopt, view_,
                                     themeProvider_)),
      pauseButton_(iconButton("pause.fill", QStringLiteral("暂停当前传输"), view_, themeProvider_)),
      queuePanel_(new TransferQueuePanel(view_, themeProvider_)),
      followTimer_(new QTimer(this)),
      progressHideTimer_(new QTimer(this)),
      queueStore_(options.queueStore
                      ? std::move(options.queueStore)
                      : std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL())),
      notifications_(options.notifications != nullptr ? options.notifications
                                                      : &DesktopNotifications::shared()),
      isApplicationActive_(options.isApplicationActive
                               ? std::move(options.isApplicationActive)
                               : [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
      localFolder_(std::move(options.localFolder)),
      includeHidden_(storedIncludeHidden()),
      latestGeneration_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      queueLifecycle_(std::make_unique<TransferQueueLifecycle>()),
      worker_(std::make_unique<BackgroundReaper>()) {
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &FilePanelController::applyTheme);
    followTimer_->setSingleShot(true);
    connect(followTimer_, &QTimer::timeout, this, &FilePanelController::followTimerFired);
    progressHideTimer_->setSingleShot(true);
    progressHideTimer_->setInterval(progressHideDelay);
    connect(progressHideTimer_, &QTimer::timeout, this, [this] { progressBar_->hide(); });
    buildInterface();
    pruneCachesOnce();
}

FilePanelController::~FilePanelController() {
    unsubscribe();
    // Answers still on their way find no panel; queued listings see they are stale and skip.
    latestGeneration_->store(UINT64_MAX);
    // The engine may be mid-suspension and the worker mid-listing: both end off the GUI thread.
    auto leftovers = std::make_shared<Leftovers>(
        Leftovers{std::move(worker_), std::move(queueLifecycle_), std::move(engine_), std::move(client_)});
    BackgroundReaper::shared().run([leftovers = std::move(leftovers)] {
        // The worker first: its last jobs may still use the client.
        leftovers->worker.reset();
        leftovers->lifecycle.reset();
    });
    if (view_ && view_->parent() == nullptr)
        view_->deleteLater();
}

void FilePanelController::buildInterface() {
    view_->setDropDelegate(this);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    followButton_->hide();
    connect(followButton_, &QAbstractButton::clicked, this, &FilePanelController::resumeFollow);
    header_->addActionButton(followButton_);
    connect(upButton_, &QAbstractButton::clicked, this, &FilePanelController::goUp);
    header_->addActionButton(upButton_);
    connect(refreshButton_, &QAbstractButton::clicked, this, &FilePanelController::refresh);
    header_->addActionButton(refreshButton_);
    connect(uploadButton_, &QAbstractButton::clicked, this, &FilePanelController::upload);
    header_->addActionButton(uploadButton_);
    connect(downloadButton_, &QAbstractButton::clicked, this, &FilePanelController::download);
    header_->addActionButton(downloadButton_);
    connect(hiddenButton_, &QAbstractButton::clicked, this, &FilePanelController::toggleHidden);
    header_->addActionButton(hiddenButton_);
    connect(moreButton_, &QAbstractButton::clicked, this, &FilePanelController::showMoreMenu);
    header_->addActionButton(moreButton_);
    applyHiddenState();

    buildTable();

    connect(cancelButton_, &QAbstractButton::clicked, this, &FilePanelController::cancelTransfer);
    connect(pauseButton_, &QAbstractButton::clicked, this, &FilePanelController::togglePause);
    cancelButton_->hide();
    pauseButton_->hide();
    queuePanel_->onPause = [this](const TransferID& id) {
        onEngine([id](TransferEngine& e) { e.pause(id); });
    };
    queuePanel_->onResume = [this](const TransferID& id) {
        onEngine([id](TransferEngine& e) { e.resume(id); });
    };
    queuePanel_->onCancel = [this](const TransferID& id) { closeQueueRow(id); };
    queuePanel_->onRetry = [this](const TransferID& id) { retryTransfer(id); };
    progressBar_->hide();
    layoutViews();

    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont labelFont = emptyLabel_->font();
    labelFont.setPixelSize(12);
    emptyLabel_->setFont(labelFont);

    // The label is placed over the table, which has no size of its own yet when the panel is made.
    // The views may outlive the controller; the watcher then does nothing.
    new ResizeWatcher(tableView_, [self = QPointer<FilePanelController>(this)] {
        if (self && self->emptyLabel_->isVisibleTo(self->view_))
            self->showEmptyLabel(self->emptyLabel_->text());
    });
    applyTheme();
    showEmptyLabel(unconnectedText());
    updateButtons();
}

void FilePanelController::buildTable() {
    tableView_->setModel(model_);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setTextElideMode(Qt::ElideMiddle);
    tableView_->setIconSize(QSize(16, 16));
    tableView_->setWordWrap(false);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setDragEnabled(true);
    tableView_->setDragDropMode(QAbstractItemView::DragOnly);
    tableView_->setDefaultDropAction(Qt::CopyAction);
    TableStyling::style(tableView_, TableStyling::fileRowHeight, themeProvider_);

    QHeaderView* columns = tableView_->horizontalHeader();
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(true);
    columns->setSortIndicator(RemoteEntryTableModel::column(sortOrder_.key),
                              sortOrder_.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Only the name column takes up extra width.
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    columns->setSectionResizeMode(1, QHeaderView::Interactive);
    columns->setSectionResizeMode(2, QHeaderView::Interactive);
    columns->setMinimumSectionSize(60);
    const int sizeWidth = FileTableText::columnWidth(*tableView_, 1, FileTableText::widestSize(), 0);
    const int timeWidth = FileTableText::columnWidth(*tableView_, 2, FileTableText::widestTime(), 0);
    columns->resizeSection(1, sizeWidth);
    columns->resizeSection(2, timeWidth);
    tableView_->hideColumnBelowWidth(2, sizeWidth + timeWidth + nameColumnRoom);
    connect(columns, &QHeaderView::sortIndicatorChanged, this, &FilePanelController::sortIndicatorChanged);

    connect(tableView_, &QAbstractItemView::doubleClicked, this, &FilePanelController::handleDoubleClick);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView_, &QWidget::customContextMenuRequested, this, &FilePanelController::showRowMenu);
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    const QPointer<FilePanelController> self(this);
    tableView_->onFocus = [self] {
        if (self && self->onFocus)
            self->onFocus();
    };
    tableView_->onDeleteKey = [self] {
        if (self)
            self->deleteEntry();
    };
    tableView_->onStartDrag = [self] {
        if (self)
            self->dragRows();
    };
}

void FilePanelController::layoutViews() {
    auto* statusRow = new QWidget(view_);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    statusLayout->addWidget(statusView_, 1, Qt::AlignVCenter);
    statusLayout->addWidget(pauseButton_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    statusRow->setFixedHeight(28);

    // The table reaches closer to the card's edges than the rows below it: beside the terminal
    // every pixel goes to names, sizes and times.
    auto* body = new QWidget(view_);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(tableSideMargin, 8, tableSideMargin, 8);
    bodyLayout->setSpacing(8);
    tableView_->setMinimumHeight(120);
    tableView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bodyLayout->addWidget(tableView_, 1);
    bodyLayout->addSpacing(10);
    auto* rowsBelow = new QVBoxLayout;
    rowsBelow->setContentsMargins(rowsSideMargin - tableSideMargin, 0, rowsSideMargin - tableSideMargin, 0);
    rowsBelow->setSpacing(8);
    rowsBelow->addWidget(queuePanel_);
    rowsBelow->addWidget(progressBar_);
    rowsBelow->addSpacing(6);
    rowsBelow->addWidget(statusRow);
    bodyLayout->addLayout(rowsBelow);

    auto* root = new QVBoxLayout(view_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(header_);
    root->addWidget(body, 1);
}

void FilePanelController::applyTheme() {
    if (!themeProvider_)
        return;
    const AppTheme& theme = themeProvider_->theme();
    TableStyling::style(tableView_, TableStyling::fileRowHeight, themeProvider_);
    header_->applyTheme();
    statusView_->applyTheme();
    view_->applyTheme();
    QPalette palette = emptyLabel_->palette();
    palette.setColor(QPalette::WindowText, toQColor(theme.textTertiary));
    emptyLabel_->setPalette(palette);
    model_->themeChanged();
}

void FilePanelController::showEmptyLabel(const QString& text) {
    emptyLabel_->setText(text);
    // Centred over the table, never wider than the table less 24 pixels each side.
    const QRect table = tableView_->geometry();
    const int width = std::max(60, table.width() - 48);
    emptyLabel_->setFixedWidth(width);
    emptyLabel_->adjustSize();
    emptyLabel_->move(table.center().x() - emptyLabel_->width() / 2,
                      table.center().y() - emptyLabel_->height() / 2);
    emptyLabel_->raise();
    emptyLabel_->show();
}

void FilePanelController::showNotice(TransferNotice::Kind kind, const std::string& headline) {
    TransferNotice notice;
    notice.kind = kind;
    notice.headline = headline;
    statusView_->show(notice);
}

void FilePanelController::showUnconnectedLook(const QString& subtitle) {
    header_->setPath(QString());
    header_->subtitleLabel()->setText(subtitle);
    header_->subtitleLabel()->setToolTip(subtitle);
}

void FilePanelController::attach(std::shared_ptr<SSHSession> session, std::optional<std::string> queueKey) {
    queueKey_ = std::move(queueKey);
    client_ = std::make_shared<SFTPClient>(session);
    engine_ = TransferEngine::create(client_, std::nullopt, queueKey_, queueStore_,
                                     TransferEngineConfiguration::fromProcessEnvironment());
    currentPath_.reset();
    model_->setEntries({});
    followTimer_->stop();
    follower_.reset();

    showUnconnectedLook(QStringLiteral("正在连接…"));
    showNotice(TransferNotice::Kind::message, "正在读取远端目录");
    showEmptyLabel(QStringLiteral("正在读取远端目录…"));
    updateButtons();
    applyFollowState();

    unsubscribe();
    subscribe(engine_);
    // The new engine reads the queue file only after the previous engine has written it.
    queueLifecycle_->attach(queueLifecycleEngine(engine_));

    const std::uint64_t generation = ++loadGeneration_;
    latestGeneration_->store(generation);
    runOnWorker(generation, [self = QPointer<FilePanelController>(this), client = client_, generation] {
        std::optional<RemotePath> home;
        std::string error;
        try {
            home = client->homeDirectory();
        } catch (const std::exception& failure) {
            error = describe(failure);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, home = std::move(home), error = std::move(error)] {
                if (self)
                    self->homeResolved(generation, home, error);
            },
            Qt::QueuedConnection);
    });
}

void FilePanelController::homeResolved(std::uint64_t generation, const std::optional<RemotePath>& home,
                                       const std::string& error) {
    if (generation != loadGeneration_ || !client_)
        return;
    if (home) {
        load(*home, false);
        return;
    }
    // The panel stays "正在连接…"; transfers can still be queued once a folder is shown.
    showNotice(TransferNotice::Kind::failed, error);
}

TransferQueueLifecycle::Suspension FilePanelController::detach(bool discardQueue) {
    ++loadGeneration_;
    latestGeneration_->store(loadGeneration_);
    followTimer_->stop();
    follower_.reset();
    unsubscribe();
    client_.reset();
    TransferQueueLifecycle::Suspension suspension = queueLifecycle_->detach(discardQueue);
    // Kept staging folders serve the persisted uploads when the queue is restored.
    if (discardQueue)
        removeStagingFolders(dropStaging_.discardAll());
    // The lifecycle holds the engine until its suspension is over; the last reference then goes
    // on its worker, where joining the engine's threads keeps nobody waiting.
    engine_.reset();
    currentPath_.reset();
    isLoading_ = false;
    batchID_.reset();
    noticeAfterLoad_.reset();
    promiseDelegates_.clear();
    previewPending_.clear();
    lastTasks_.clear();
    // What was not downloaded yet waits in the queue for the next connection.
    for (auto& [id, finished] : std::exchange(downloadWatches_, {}))
        finished(DownloadEnd::incomplete);
    model_->setEntries({});

    showUnconnectedLook(QStringLiteral("未连接"));
    showNotice(TransferNotice::Kind::message, "等待 SSH 会话就绪");
    showEmptyLabel(unconnectedText());
    progressHideTimer_->stop();
    progressBar_->hide();
    cancelButton_->hide();
    pauseButton_->hide();
    queuePanel_->update({});
    lastCompletedID_.reset();
    updateButtons();
    applyFollowState();
    return suspension;
}

void FilePanelController::subscribe(const std::shared_ptr<TransferEngine>& engine) {
    const std::uint64_t generation = ++attachGeneration_;
    updatesThread_ = std::jthread([stream = engine->updates(), self = QPointer<FilePanelController>(this),
                                   generation](std::stop_token stop) mutable {
        while (auto snapshot = stream.next(stop)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, tasks = std::move(*snapshot)] {
                    if (self)
                        self->renderSnapshot(generation, tasks);
                },
                Qt::QueuedConnection);
        }
    });
}

std::vector<TransferTask> FilePanelController::listedTasks(const std::vector<TransferTask>& tasks) const {
    std::vector<TransferTask> listed;
    std::ranges::copy_if(tasks, std::back_inserter(listed), [this](const TransferTask& task) {
        return std::ranges::find(clearedRows_, task.id) == clearedRows_.end();
    });
    return listed;
}

void FilePanelController::unsubscribe() {
    ++attachGeneration_;
    if (updatesThread_.joinable()) {
        updatesThread_.request_stop();
        updatesThread_.join();  // it only waits for the next snapshot, which the stop ends
    }
}

void FilePanelController::renderSnapshot(std::uint64_t attachGeneration,
                                         const std::vector<TransferTask>& tasks) {
    if (attachGeneration != attachGeneration_ || !engine_)
        return;
    queuePanel_->update(listedTasks(tasks));
    announceFinished(tasks);
    removeStagingFolders(dropStaging_.finished(tasks));
    openFinishedPreviews(tasks);
    lastTasks_ = tasks;
    finishDownloadWatches(tasks);
    const TransferProgressRender::Result result = TransferProgressRender::render(tasks, lastCompletedID_);
    if (!result.changesDisplay)
        return;
    batchID_ = result.batchID;
    cancelButton_->setVisible(result.controlsShown);
    pauseButton_->setVisible(result.controlsShown);
    cancelButton_->setEnabled(result.controlsShown);
    pauseButton_->setEnabled(result.controlsShown);
    if (result.controlsShown) {
        const QString tooltip = toQString(TransferProgressRender::pauseTooltip(result.pauseResumes));
        pauseButton_->setToolTip(tooltip);
        pauseButton_->setAccessibleDescription(tooltip);
        pauseButton_->setSymbol(TransferProgressRender::pauseSymbol(result.pauseResumes));
    }
    progressHideTimer_->stop();
    if (result.bar.fraction) {
        progressBar_->setIndeterminate(false);
        progressBar_->setProgress(*result.bar.fraction);
    } else {
        progressBar_->setIndeterminate(true);
    }
    progressBar_->setVisible(result.bar.visible);
    if (result.bar.hideLater)
        progressHideTimer_->start();
    if (!result.notice)
        return;
    statusView_->show(*result.notice);
    if (statusSink)
        statusSink(*result.notice);
    // The listing's own count would replace the outcome in the strip: show it again after.
    if (result.reload && currentPath_)
        loadThenShow(*currentPath_, *result.notice);
}

void FilePanelController::announceFinished(const std::vector<TransferTask>& tasks) {
    if (notifications_ &&
        std::any_of(tasks.begin(), tasks.end(), [](const TransferTask& t) { return isActive(t.state); }))
        notifications_->prepare();
    const std::optional<TransferNotifier::Report> report =
        finishedTransfers_.handle(tasks, isApplicationActive_());
    if (!report)
        return;
    const auto now = std::chrono::system_clock::now();
    for (const TransferNotifier::LogLine& line : report->lines)
        OperationLog::shared()->record(OperationCategory::transfer, line.message, line.detail, now);
    if (report->announce && notifications_)
        notifications_->post(toQString(report->title), toQString(report->body));
}

void FilePanelController::onEngine(std::function<void(TransferEngine&)> call) {
    if (!engine_)
        return;
    worker_->run([engine = engine_, call = std::move(call)] { call(*engine); });
}

void FilePanelController::runOnWorker(std::uint64_t generation, std::function<void()> job) {
    worker_->run([latest = latestGeneration_, generation, job = std::move(job)] {
        // A request that a newer one replaced while it waited asks the server nothing.
        if (latest->load() != generation)
            return;
        job();
    });
}

void FilePanelController::updateButtons() {
    const bool ready = client_ != nullptr && currentPath_.has_value() && !isLoading_;
    upButton_->setEnabled(ready && *currentPath_ != RemotePath::root());
    refreshButton_->setEnabled(client_ != nullptr && currentPath_.has_value());
    uploadButton_->setEnabled(ready && engine_ != nullptr);
    downloadButton_->setEnabled(engine_ != nullptr && !selectedEntries().empty());
    hiddenButton_->setEnabled(true);
    moreButton_->setEnabled(true);
}

bool FilePanelController::canPerformFileAction() const {
    return client_ != nullptr && currentPath_.has_value() && !isLoading_;
}

bool FilePanelController::hasFileSelection() const {
    return !selectedEntries().empty();
}

bool FilePanelController::hasSingleFileSelection() const {
    return selectedEntries().size() == 1;
}

void FilePanelController::perform(FilePanelAction action) {
    switch (action) {
        case FilePanelAction::newFolder:
            createFolder();
            break;
        case FilePanelAction::rename:
            renameEntry();
            break;
        case FilePanelAction::delete_:
            deleteEntry();
            break;
        case FilePanelAction::permissions:
            editPermissions();
            break;
        case FilePanelAction::goToPath:
            goToPath();
            break;
    }
}

}  // namespace velmora
