#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "Support/QuarantineValue.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/DesktopNotifications.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

// Receives the URLs the panel asks the desktop to open, in place of the desktop.
class OpenedUrls final : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// A notification server for a private bus: records what it is asked to show.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities;
    std::vector<std::pair<QString, QString>> shown;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        shown.emplace_back(summary, body);
        return static_cast<uint>(shown.size());
    }
};

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// The transfer lines of the operation log that hold `text`, without their time and category.
std::vector<std::string> transferLogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::ifstream in(OperationLog::shared()->fileURL());
    constexpr std::string_view category = "[传输] ";
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(category);
        if (at != std::string::npos && line.find(text) != std::string::npos)
            lines.push_back(line.substr(at + category.size()));
    }
    return lines;
}

AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    return nullptr;
}

// Points the program's cache at a fresh folder for the test's lifetime.
class ScopedCacheHome final {
public:
    ScopedCacheHome() {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            previous_ = old;
        ::setenv("XDG_CACHE_HOME", folder_.path().c_str(), 1);
    }
    ~ScopedCacheHome() {
        if (previous_)
            ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    [[nodiscard]] const fs::path& path() const { return folder_.path(); }

private:
    test::TemporaryDirectory folder_{"velmora-cache"};
    std::optional<std::string> previous_;
};

class FilePanelTransfersLive : public test::SFTPServerTest {
protected:
    explicit FilePanelTransfersLive(test::SSHServerOptions options = {})
        : SFTPServerTest(std::move(options)) {}

    void SetUp() override {
        QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
            .remove(PreferenceStore::showHiddenFilesKey);
        base_ = root_ / "transfers";
        fs::create_directories(base_ / "target");
        test::writeFile(base_ / "notes.txt", "remote notes\n");
        test::writeFile(base_ / "install.sh", "#!/bin/sh\necho hi\n");
        test::writeFile(base_ / " report.txt", "padded");
    }
    void TearDown() override {
        if (AlertDialog* stray = openAlert())
            stray->reject();
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        SFTPServerTest::TearDown();
    }

    void makePanel(FilePanelController::Options options = {}) {
        options.themeProvider = &themes_.manager;
        options.queueStore = std::make_shared<TransferQueueStore>(queueFolder_.path() / "transfers.json");
        panel_ = std::make_unique<FilePanelController>(nullptr, options);
        panel_->view()->resize(520, 600);
        panel_->view()->show();
        panel_->attach(readySession(), "transfers@127.0.0.1");
        ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));
        panel_->load(remote(base_), false);
        ASSERT_TRUE(
            waitUntil([&] { return panel_->currentPath() == remote(base_) && !panel_->isLoading(); }));
    }

    [[nodiscard]] int row(const std::string& name) const {
        const auto& rows = panel_->entries();
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](const RemoteEntry& e) { return e.name == name; });
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    }

    [[nodiscard]] bool allFinished() const {
        const auto tasks = panel_->queue().engine()->snapshot();
        return !tasks.empty() && std::none_of(tasks.begin(), tasks.end(),
                                              [](const TransferTask& t) { return isActive(t.state); });
    }

    testing::TestThemes themes_;
    ScopedCacheHome cache_;
    test::TemporaryDirectory queueFolder_{"velmora-queue"};
    test::TemporaryDirectory local_{"velmora-local"};
    std::unique_ptr<FilePanelController> panel_;
    fs::path base_;
};

TEST_F(FilePanelTransfersLive, DropOfTwoLocalFilesIsOneUploadIntoTheHoveredFolder) {
    makePanel();
    test::writeFile(local_.path() / "a.txt", "first file");
    test::writeFile(local_.path() / "b.bin", std::string(200000, 'b'));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((local_.path() / "a.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((local_.path() / "b.bin").string()))});

    const int target = row("target");
    ASSERT_GE(target, 0);
    QWidget* viewport = panel_->tableView()->viewport();
    const QPoint inView = viewport->mapTo(
        panel_->view(),
        panel_->tableView()->visualRect(panel_->tableView()->model()->index(target, 0)).center());
    ASSERT_TRUE(panel_->frame().canAcceptDrop());
    QDragEnterEvent enter(inView, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_->view(), &enter);
    QDragMoveEvent move(inView, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_->view(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(panel_->view()->overlayHint(),
              QStringLiteral("释放即上传到 ") + QString::fromStdString(remote(base_ / "target").raw()));
    QDropEvent drop(QPointF(inView), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_->view(), &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_TRUE(waitUntil([&] { return allFinished(); }));
    const auto tasks = panel_->queue().engine()->snapshot();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].state, TransferState::completed);
    EXPECT_EQ(tasks[0].progress.filesTotal, 2);
    EXPECT_EQ(test::readFile(base_ / "target" / "a.txt"), "first file");
    EXPECT_EQ(test::sha256OfFile(base_ / "target" / "b.bin"), test::sha256OfFile(local_.path() / "b.bin"));
    // The originals stay; plain local files need no staging.
    EXPECT_TRUE(fs::exists(local_.path() / "a.txt"));
    EXPECT_TRUE(panel_->queue().dropStaging().empty());
    // The log named neither the drop's start nor what it moved: "传输完成 | 上传｜2/2 个文件".
    const std::string what = "2 项：文件「a.txt」、文件「b.bin」 → " + remote(base_ / "target").raw();
    // The engine is done; the panel writes the end line when its snapshot reaches the window.
    ASSERT_TRUE(waitUntil([&] { return transferLogLines(what).size() >= 2; }));
    EXPECT_EQ(transferLogLines(what),
              (std::vector<std::string>{"发起上传 | " + what,
                                        "传输完成 | 上传｜" + what + "｜2/2 个文件｜195.3 KB"}));

    // The strip reports the finished batch, the controls go and the bar hides after its delay.
    ASSERT_TRUE(waitUntil([&] {
        const auto& notice = panel_->statusView()->notice();
        return notice && notice->kind == TransferNotice::Kind::finished;
    }));
    EXPECT_EQ(panel_->statusView()->notice()->detail, (std::vector<std::string>{"2 个文件", "195.3 KB"}));
    EXPECT_FALSE(panel_->queue().views().cancelButton->isVisible());
    EXPECT_FALSE(panel_->queue().batchID());
    EXPECT_TRUE(waitUntil([&] { return !panel_->queue().views().progressBar->isVisible(); }));

    // Detached, the panel takes no drop.
    panel_->detach(false).wait();
    EXPECT_FALSE(panel_->frame().canAcceptDrop());
}

TEST_F(FilePanelTransfersLive, PreviewLandsPrivatelyInItsOwnCacheFolderAndRiskyKindsAreNotOpened) {
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    makePanel();

    panel_->queue().preview(panel_->entries()[static_cast<std::size_t>(row("notes.txt"))]);
    ASSERT_TRUE(waitUntil([&] { return !opened.urls.empty(); }));
    const fs::path copy = opened.urls.front().toLocalFile().toStdString();
    const fs::path previews = cache_.path() / "com.velmora" / "Previews";
    EXPECT_EQ(copy.parent_path().parent_path(), previews);
    EXPECT_TRUE(Uuid::fromString(copy.parent_path().filename().string()));
    EXPECT_EQ(copy.filename(), "notes.txt");
    EXPECT_EQ(test::readFile(copy), "remote notes\n");
    struct stat info {};
    ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(copy.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    char value[128] = {};
    const ssize_t length = ::getxattr(copy.c_str(), "user.velmora.quarantine", value, sizeof value - 1);
    if (length >= 0)
        EXPECT_TRUE(test::isQuarantineValue(value));
    else
        EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP);
    EXPECT_TRUE(panel_->queue().previewPending().empty());

    // A padded name lands under the name the planner gives it, in a folder of its own.
    panel_->queue().preview(panel_->entries()[static_cast<std::size_t>(row(" report.txt"))]);
    ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 2; }));
    const fs::path padded = opened.urls.back().toLocalFile().toStdString();
    EXPECT_EQ(padded.filename(), "report.txt");
    EXPECT_EQ(padded.parent_path().parent_path(), previews);
    EXPECT_NE(padded.parent_path(), copy.parent_path());

    // A script is downloaded and made private, but not opened.
    panel_->queue().preview(panel_->entries()[static_cast<std::size_t>(row("install.sh"))]);
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = openAlert()) != nullptr; }));
    EXPECT_EQ(alert->messageText(), QStringLiteral("「install.sh」不会自动打开"));
    alert->buttons()[0]->click();
    EXPECT_EQ(opened.urls.size(), 2u);
}

TEST_F(FilePanelTransfersLive, FinishedBatchInTheBackgroundReachesTheNotificationServer) {
    test::TemporaryDirectory busFolder("velmora-bus");
    const std::string address = "unix:path=" + (busFolder.path() / "bus").string();
    test::ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                              busFolder.path() / "daemon.log");
    // The socket file appears when the daemon binds it, a moment before it listens.
    const auto connect = [&](const QString& name) {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
        if (!bus.isConnected())
            QDBusConnection::disconnectFromBus(name);
        return bus;
    };
    ASSERT_TRUE(waitUntil([&] { return connect(QStringLiteral("velmora-test-server")).isConnected(); }));
    QDBusConnection serverBus = QDBusConnection(QStringLiteral("velmora-test-server"));
    QDBusConnection clientBus = connect(QStringLiteral("velmora-test-client"));
    ASSERT_TRUE(clientBus.isConnected());
    FakeNotificationServer server;
    server.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifications notifications(clientBus);
    FilePanelController::Options options;
    options.notifications = &notifications;
    options.isApplicationActive = [] { return false; };
    makePanel(options);
    test::writeFile(local_.path() / "a<b>.txt", "x");
    panel_->transfers().enqueueUpload({local_.path() / "a<b>.txt"}, remote(base_ / "target"));
    ASSERT_TRUE(waitUntil([&] { return !server.shown.empty(); }));
    EXPECT_EQ(server.shown.front().first, QStringLiteral("上传完成"));
    EXPECT_EQ(server.shown.front().second, QStringLiteral("a&lt;b&gt;.txt · 1 B"));
    EXPECT_EQ(server.shown.size(), 1u);

    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus("velmora-test-server");
    QDBusConnection::disconnectFromBus("velmora-test-client");
}

// Holds the slow server's marker and read gate; a base of its own so they exist before the server
// starts.
struct SlowServerMarker : test::ReadGate {
    [[nodiscard]] fs::path marker() const { return folder.path() / "failed-once"; }
};

// A server that answers every write 20 ms late and fails a write at 4 MiB in each of the engine's
// three attempts: the queue panel's own buttons act on an upload while it runs, and the retry is
// the user's.
class FilePanelQueueLive : protected SlowServerMarker, public FilePanelTransfersLive {
protected:
    FilePanelQueueLive() : FilePanelQueueLive(3) {}
    /// With `failures` failing writes in all.
    explicit FilePanelQueueLive(int failures)
        : FilePanelTransfersLive(slowServer(marker(), gate(), failures)) {}

    static test::SSHServerOptions slowServer(const fs::path& marker, const fs::path& gate, int failures) {
        test::SSHServerOptions options;
        options.sftpSubsystem = test::slowSFTPSubsystem(20, 4 << 20, failures, marker, false, gate);
        return options;
    }

    [[nodiscard]] std::optional<TransferTask> task(std::size_t index) const {
        const auto tasks = panel_->queue().engine()->snapshot();
        return index < tasks.size() ? std::optional(tasks[index]) : std::nullopt;
    }
    [[nodiscard]] bool taskIs(std::size_t index, TransferState state) const {
        const auto found = task(index);
        return found && found->state == state;
    }

    /// Uploads `source` (6 MiB of random bytes) into "target" and opens the queue list once bytes
    /// flow; the upload's row, or null when it never showed.
    TransferQueueRow* uploadWithItsRowOpen(const fs::path& source, unsigned seed) {
        test::writeRandomFile(source, 6 << 20, seed);
        panel_->transfers().enqueueUpload({source}, remote(base_ / "target"));
        TransferQueuePanel& queue = *panel_->queue().views().queuePanel;
        const bool flowing = waitUntil([&] {
            const auto running = task(0);
            return running && running->state == TransferState::transferring &&
                   running->progress.bytesDone > 0 && running->progress.partialFile;
        });
        if (!flowing || !waitUntil([&] { return queue.isVisible(); }))
            return nullptr;
        if (!queue.isExpanded())
            queue.titleButton()->click();
        return queue.row(task(0)->id);
    }
};

TEST_F(FilePanelQueueLive, ADragWhoseTargetStoppedWaitingSaysSoInTheFooterAndTheLog) {
    // The target gave up while the rows were still being fetched: the program went on downloading
    // for nobody, said nothing, and then crashed writing into the deleted drag.
    test::writeRandomFile(base_ / "big.bin", 6 << 20, 13);
    makePanel();
    ASSERT_GE(row("big.bin"), 0);
    panel_->tableView()->selectRow(row("big.bin"));
    const fs::path staging = cache_.path() / "com.velmora" / "DragOut";
    const auto stagedBytes = [&] {
        std::uintmax_t bytes = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator item(staging, error), end; !error && item != end;
             item.increment(error))
            if (item->is_regular_file(error))
                bytes += item->file_size(error);
        return bytes;
    };

    const auto dragOutLogLines = [] {
        std::vector<std::string> lines;
        std::ifstream in(OperationLog::shared()->fileURL());
        for (std::string line; std::getline(in, line);)
            if (line.find("拖出失败") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    const std::size_t loggedBefore = dragOutLogLines().size();

    const QPointer<QDrag> drag = new QDrag(panel_->tableView());
    drag->setMimeData(panel_->transfers().makeDragData().release());
    const QMimeData* data = drag->mimeData();
    // The first MiB comes, the rest waits until the target has given up.
    holdReadsFrom(1 << 20);
    QTimer target;  // gives up once bytes flow; its XdndFinished makes the drag delete itself
    QObject::connect(&target, &QTimer::timeout, [&] {
        if (drag && stagedBytes() > 0)
            drag->deleteLater();
    });
    target.start(5);
    EXPECT_TRUE(data->urls().isEmpty());
    target.stop();
    fs::remove(gate());

    const std::string said = "拖出失败：接收的程序已不再等待，下载已停止，暂存的文件已删除";
    ASSERT_TRUE(waitUntil([&] {
        const auto& notice = panel_->statusView()->notice();
        return notice && notice->kind == TransferNotice::Kind::failed && notice->headline == said;
    }));
    std::vector<std::string> logged;
    ASSERT_TRUE(waitUntil([&] { return (logged = dragOutLogLines()).size() > loggedBefore; }));
    ASSERT_EQ(logged.size(), loggedBefore + 1);
    EXPECT_TRUE(logged.back().ends_with(
        "[传输] 拖出失败 | big.bin｜接收的程序已不再等待，下载已停止，暂存的文件已删除"))
        << logged.back();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(staging) && fs::is_empty(staging); }));
}

TEST_F(FilePanelQueueLive, PauseResumeAndRetryFromTheQueuePanelFinishTheFileWhole) {
    makePanel();
    const fs::path source = local_.path() / "big.bin";
    TransferQueueRow* row = uploadWithItsRowOpen(source, 11);
    ASSERT_NE(row, nullptr);
    const TransferID first = task(0)->id;
    ASSERT_TRUE(waitUntil([&] { return row->toggleButton()->isVisible(); }));

    // Paused from its row, before the server's failure point.
    EXPECT_EQ(row->toggleButton()->toolTip(), QStringLiteral("暂停这一条"));
    row->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::paused); }));
    EXPECT_LT(task(0)->progress.bytesDone, 4u << 20);
    ASSERT_TRUE(waitUntil([&] { return row->toggleButton()->toolTip() == QStringLiteral("继续这一条"); }));
    EXPECT_FALSE(fs::exists(marker())) << "nothing reached the failing write while paused";

    // Resumed, it runs into the failing write three times and stops failed, with the retry button.
    row->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::failed); }));
    ASSERT_TRUE(waitUntil([&] { return row->retryButton()->isVisible(); }));
    EXPECT_TRUE(fs::exists(marker()));

    // The retry continues from what the server already has and ends with the whole file.
    row->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto tasks = panel_->queue().engine()->snapshot();
        return std::any_of(tasks.begin(), tasks.end(), [&](const TransferTask& t) {
            return t.id != first && t.state == TransferState::completed;
        });
    }));
    // Whole, although writes sent after each failed one had landed beyond it.
    EXPECT_EQ(test::sha256OfFile(base_ / "target" / "big.bin"), test::sha256OfFile(source));
    std::ifstream lines(marker());
    int failures = 0;
    std::vector<std::uint64_t> written;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("failed"))
            ++failures;
        else
            written.push_back(std::stoull(line));
    }
    EXPECT_EQ(failures, 3);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(std::count(written.begin(), written.end(), 0u), 0) << "an attempt started over";
}

TEST_F(FilePanelQueueLive, ACancelledUploadsRowClearsAndMayDeleteThePartialFileOnTheServer) {
    // A cancelled 4 GB upload once left 1.7 GB hidden on the server with no word and no way to
    // remove it from the program.
    makePanel();
    std::vector<std::string> header;
    panel_->statusSink = [&](const TransferNotice& notice) { header.push_back(notice.headline); };
    TransferQueueRow* row = uploadWithItsRowOpen(local_.path() / "big.bin", 12);
    ASSERT_NE(row, nullptr);
    const TransferID id = task(0)->id;
    TransferQueuePanel& queue = *panel_->queue().views().queuePanel;
    row->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::cancelled); }));
    const fs::path partial = base_ / "target" / ".big.bin.velmora-part";
    EXPECT_TRUE(fs::exists(partial));
    // A cancelled running upload left no line in the log.
    const std::string what = "文件「big.bin」 → " + remote(base_ / "target").raw();
    ASSERT_TRUE(waitUntil([&] { return transferLogLines(what).size() == 2; }));
    EXPECT_EQ(transferLogLines(what).front(), "发起上传 | " + what);
    EXPECT_TRUE(transferLogLines(what).back().starts_with("传输已取消 | 上传｜" + what + "｜0/1 个文件｜"))
        << transferLogLines(what).back();
    ASSERT_TRUE(waitUntil(
        [&] { return row->detailLabel()->text() == QStringLiteral("已取消 · 已传部分保留在服务器"); }));
    EXPECT_EQ(row->cancelButton()->toolTip(), QStringLiteral("清除这一条…"));

    // "取消" keeps both; "删除已传部分" clears the row and deletes the file.
    row->cancelButton()->click();
    AlertDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = openAlert()) != nullptr; }));
    question->reject();
    EXPECT_NE(queue.row(id), nullptr);
    row->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return (question = openAlert()) != nullptr; }));
    ASSERT_EQ(question->buttons().size(), 3u);
    question->buttons()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(partial); }));
    EXPECT_EQ(queue.row(id), nullptr);
    EXPECT_FALSE(fs::exists(base_ / "target" / "big.bin"));
    // The header no longer says the partial file is kept.
    ASSERT_TRUE(waitUntil([&] { return !header.empty() && header.back().starts_with("已删除「"); }))
        << (header.empty() ? "" : header.back());
}

// Closing the tab under a running upload gave it up without a word in the log.
TEST_F(FilePanelQueueLive, AnUploadUnderWayWhenItsTabClosesIsLoggedAsGivenUp) {
    makePanel();
    ASSERT_NE(uploadWithItsRowOpen(local_.path() / "left.bin", 13), nullptr);
    panel_->detach(true).wait();
    const std::string what = "文件「left.bin」 → " + remote(base_ / "target").raw();
    const std::vector<std::string> lines = transferLogLines(what);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "发起上传 | " + what);
    EXPECT_TRUE(lines.back().starts_with("传输已放弃 | 上传｜" + what + "｜0/1 个文件｜")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("｜标签页已关闭，不再继续")) << lines.back();
}

// The same slow server, whose writes never fail.
class FilePanelResumeLive : public FilePanelQueueLive {
protected:
    FilePanelResumeLive() : FilePanelQueueLive(0) {}
};

// The server stops answering under an upload: the row stops with the limit it waited, the log says
// the transfer stopped and why, and the user's resume finishes the file whole once it answers again.
TEST_F(FilePanelResumeLive, AnUploadTheServerStopsAnsweringStopsWithTheLimitInTheRowAndTheLog) {
    makePanel();
    // Found before the transfer starts: finding them reads every process's open files.
    const std::vector<pid_t> connection = server_.connectionProcesses();
    const auto stopLines = [] {
        std::vector<std::string> lines;
        std::ifstream in(OperationLog::shared()->fileURL());
        for (std::string line; std::getline(in, line);)
            if (line.find("[传输] 传输暂停 | ") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    const std::size_t loggedBefore = stopLines().size();
    const fs::path source = local_.path() / "quiet.bin";
    TransferQueueRow* row = uploadWithItsRowOpen(source, 17);
    ASSERT_NE(row, nullptr);

    test::StoppedProcesses stopped(test::childrenTree(connection, "sftp-server"));
    ASSERT_GE(stopped.count(), 1U);
    {
        // Short only while the server sleeps: starting anew on a loaded machine may take longer.
        const test::ScopedVariable limit("VELMORA_SFTP_ANSWER_SECONDS", std::string("2"));
        ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::paused); }));
    }
    const std::string said = "服务器 2 秒没有回应，已中止";
    EXPECT_EQ(task(0)->errorMessage, said);
    std::vector<std::string> logged;
    ASSERT_TRUE(waitUntil([&] { return (logged = stopLines()).size() > loggedBefore; }));
    ASSERT_EQ(logged.size(), loggedBefore + 1);
    EXPECT_NE(logged.back().find("[传输] 传输暂停 | 上传｜0/1 个文件｜"), std::string::npos) << logged.back();
    EXPECT_TRUE(logged.back().ends_with("｜quiet.bin｜" + said)) << logged.back();

    stopped.resume();
    ASSERT_TRUE(waitUntil([&] { return row->toggleButton()->toolTip() == QStringLiteral("继续这一条"); }));
    row->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::completed); }));
    EXPECT_EQ(test::sha256OfFile(base_ / "target" / "quiet.bin"), test::sha256OfFile(source));
    EXPECT_EQ(stopLines().size(), loggedBefore + 1) << "said once";
}

// The browsing connection stops answering while a listing reads: the queue's buttons still act at
// once. They waited behind the listing until it gave up, up to half a minute for a user's cancel.
TEST_F(FilePanelResumeLive, TheQueuesButtonsActWhileAListingWaitsForAServerThatStoppedAnswering) {
    makePanel();
    const std::vector<pid_t> connection = server_.connectionProcesses();
    const auto sftpServers = [&] {
        const std::vector<pid_t> found = test::childrenTree(connection, "sftp-server");
        return std::set<pid_t>(found.begin(), found.end());
    };
    // Before the first transfer the browsing channel's server is the only one.
    const std::set<pid_t> browsing = sftpServers();
    ASSERT_EQ(browsing.size(), 1U);
    TransferQueueRow* row = uploadWithItsRowOpen(local_.path() / "held.bin", 19);
    ASSERT_NE(row, nullptr);
    ASSERT_GT(sftpServers().size(), browsing.size()) << "the upload runs on a channel of its own";
    row->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::paused); }));

    test::StoppedProcesses stopped({browsing.begin(), browsing.end()});
    panel_->refresh();
    ASSERT_TRUE(panel_->isLoading());
    // A paused transfer's close button cancels it; the engine hears of it while the listing waits.
    row->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::cancelled) || !panel_->isLoading(); }));
    EXPECT_TRUE(taskIs(0, TransferState::cancelled));
    EXPECT_TRUE(panel_->isLoading()) << "the cancel waited for the listing to give up";

    stopped.resume();
    ASSERT_TRUE(waitUntil([&] { return !panel_->isLoading(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_));
    EXPECT_TRUE(taskIs(0, TransferState::cancelled));
}

TEST_F(FilePanelResumeLive, AFileSentAgainTakesThePartialFileOverAndTheCancelledRowOnlyClears) {
    // The cancelled row went on offering "删除已传部分" after the same file was sent again and
    // continued from that partial file: the deletion hit the running upload, which started over.
    makePanel();
    const fs::path source = local_.path() / "again.bin";
    TransferQueueRow* row = uploadWithItsRowOpen(source, 13);
    ASSERT_NE(row, nullptr);
    const TransferID first = task(0)->id;
    TransferQueuePanel& queue = *panel_->queue().views().queuePanel;
    row->cancelButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return row->detailLabel()->text() == QStringLiteral("已取消 · 已传部分保留在服务器"); }));

    panel_->transfers().enqueueUpload({source}, remote(base_ / "target"));
    ASSERT_TRUE(
        waitUntil([&] { return row->detailLabel()->text() == QStringLiteral("已取消 · 已由新的传输接续"); }));
    EXPECT_EQ(row->cancelButton()->toolTip(), QStringLiteral("清除这一条"));
    row->cancelButton()->click();
    EXPECT_EQ(openAlert(), nullptr) << "nothing to ask: the partial file is not this row's";
    EXPECT_EQ(queue.row(first), nullptr);

    // The new upload continues from the partial file and arrives whole, saying nothing of a restart.
    ASSERT_TRUE(waitUntil([&] { return taskIs(1, TransferState::completed); }));
    EXPECT_FALSE(task(1)->startedOverBecause);
    EXPECT_EQ(test::sha256OfFile(base_ / "target" / "again.bin"), test::sha256OfFile(source));
}

TEST_F(FilePanelResumeLive, AnUploadThatEndsWhileABatchIsPausedIsShownAndTheResumedBatchSumsItself) {
    // With a batch paused, a single upload arrived without a word and the listing stayed empty
    // until a refresh; the resumed batch then ended as "传输完成 1 个文件 · 44 B" (the single's
    // summary), its completion missing from the log, and the paused row counted as "进行中".
    FilePanelController::Options options;
    options.isApplicationActive = [] { return true; };
    makePanel(options);
    const fs::path batch = local_.path() / "batch";
    fs::create_directories(batch);
    for (const unsigned seed : {21u, 22u, 23u})
        test::writeRandomFile(batch / ("part-" + std::to_string(seed) + ".bin"), 2 << 20, seed);
    const auto logLines = [] {
        std::vector<std::string> lines;
        std::ifstream in(OperationLog::shared()->fileURL());
        for (std::string line; std::getline(in, line);)
            if (line.find("[传输] 传输完成") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    const std::size_t loggedBefore = logLines().size();
    const auto notice = [&] { return panel_->statusView()->notice(); };
    const auto finishedWith = [&](const std::string& files) {
        const auto shown = notice();
        return shown && shown->kind == TransferNotice::Kind::finished && !shown->detail.empty() &&
               shown->detail.front() == files;
    };
    ChromeButton* pause = panel_->queue().views().pauseButton;
    TransferQueuePanel& queue = *panel_->queue().views().queuePanel;

    panel_->transfers().enqueueUpload({batch}, remote(base_ / "target"));
    ASSERT_TRUE(waitUntil([&] {
        const auto running = task(0);
        return running && running->state == TransferState::transferring && running->progress.bytesDone > 0;
    }));
    ASSERT_TRUE(waitUntil([&] { return pause->isVisible(); }));
    pause->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::paused); }));
    EXPECT_TRUE(waitUntil([&] {
        return queue.titleButton()->text() == QStringLiteral("传输队列 · 1 条已暂停");
    })) << queue.titleButton()->text().toStdString();

    const fs::path single = local_.path() / "single.txt";
    test::writeFile(single, std::string(44, 's'));
    panel_->transfers().enqueueUpload({single}, remote(base_));
    ASSERT_TRUE(waitUntil([&] { return taskIs(1, TransferState::completed); }));
    EXPECT_TRUE(waitUntil([&] { return finishedWith("1 个文件") && row("single.txt") >= 0; }))
        << (notice() ? notice()->plainText() : "no notice") << "; listed: " << row("single.txt");
    EXPECT_TRUE(taskIs(0, TransferState::paused));
    EXPECT_TRUE(pause->isVisible()) << "the toolbar still stands for the paused batch";

    pause->click();
    ASSERT_TRUE(waitUntil([&] { return taskIs(0, TransferState::completed); }));
    EXPECT_TRUE(waitUntil([&] { return finishedWith("3 个文件"); }))
        << (notice() ? notice()->plainText() : "no notice");
    std::vector<std::string> logged;
    EXPECT_TRUE(waitUntil([&] { return (logged = logLines()).size() >= loggedBefore + 2; }));
    ASSERT_GE(logged.size(), loggedBefore + 2);
    EXPECT_TRUE(logged[loggedBefore].ends_with("| 上传｜文件「single.txt」 → " + remote(base_).raw() +
                                               "｜1/1 个文件｜44 B"))
        << logged[loggedBefore];
    EXPECT_TRUE(logged[loggedBefore + 1].ends_with("| 上传｜文件夹「batch」 → " +
                                                   remote(base_ / "target").raw() + "｜3/3 个文件｜6.0 MB"))
        << logged[loggedBefore + 1];
    for (const unsigned seed : {21u, 22u, 23u}) {
        const std::string name = "part-" + std::to_string(seed) + ".bin";
        EXPECT_EQ(test::sha256OfFile(base_ / "target" / "batch" / name), test::sha256OfFile(batch / name));
    }
}

}  // namespace
}  // namespace velmora

#include "FilePanelTransfersTests.moc"
