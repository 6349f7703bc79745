// Dragging remote rows out: the lazily fetched file list, against a real sshd, offscreen.

#include "VelmoraApp/Kit/RemoteFilePromise.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

QProgressDialog* progressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget))
            return dialog;
    return nullptr;
}

class RemoteFilePromiseTest : public SFTPServerTest {
protected:
    explicit RemoteFilePromiseTest(SSHServerOptions options = {}) : SFTPServerTest(std::move(options)) {}

    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            oldCache_ = old;
        ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
    }
    void TearDown() override {
        if (oldCache_)
            ::setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        SFTPServerTest::TearDown();
    }

    [[nodiscard]] fs::path stagingParent() const {
        return cache_.path() / "com.velmora" / RemoteFilePromiseProvider::stagingPurpose;
    }

    /// The dragged rows, as the panel lists them.
    std::vector<RemoteEntry> rows(SFTPClient& client, const fs::path& folder) {
        return client.list(remote(folder), true).entries;
    }

    /// Bytes written so far below the staging folders, partial files included.
    [[nodiscard]] std::uintmax_t stagedBytes() const {
        std::uintmax_t bytes = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator item(stagingParent(), error), end; !error && item != end;
             item.increment(error)) {
            if (item->is_regular_file(error))
                bytes += item->file_size(error);
        }
        return bytes;
    }

    TemporaryDirectory cache_{"velmora-cache"};
    std::optional<std::string> oldCache_;
    std::atomic<int> finishes_ = 0;
    std::atomic<int> errors_ = 0;
};

// No read request (or none past the offset the gate file holds) is answered while the gate file
// exists: a fetch cannot end before the test has seen what it waits for.
class RemoteFilePromiseGatedTest : protected ReadGate, public RemoteFilePromiseTest {
protected:
    RemoteFilePromiseGatedTest() : RemoteFilePromiseTest(gatedReads(gate())) {}
};

}  // namespace

TEST_F(RemoteFilePromiseTest, FetchesOnlyWhenTheDropAsksForTheFiles) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "folder");
    writeFile(served / "folder" / ".profile", "hidden");
    writeFile(served / "notes.txt", "notes");
    fs::create_symlink(served / "notes.txt", served / "link");

    SFTPClient client(readySession());
    // The fetched files stay for the drag and, after it, for no time at all here.
    auto promise = makeRemoteFilePromiseProvider(
        rows(client, served), client, [&](const std::string&) { ++errors_; },
        [&](const Uuid&) { ++finishes_; }, std::chrono::milliseconds(0));
    ASSERT_TRUE(promise.provider);
    const QMimeData* data = promise.provider.get();
    EXPECT_EQ(RemoteFilePromiseProvider::fromMimeData(data), promise.provider.get());
    QMimeData plain;
    EXPECT_EQ(RemoteFilePromiseProvider::fromMimeData(&plain), nullptr);

    // Looking at the drag, as a drop target does on entering, fetches nothing.
    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(data->hasFormat(DropTargetView::remoteItemsMimeType));
    const QJsonObject payload =
        QJsonDocument::fromJson(data->data(DropTargetView::remoteItemsMimeType)).object();
    EXPECT_EQ(payload["paths"].toArray().size(), 3);
    EXPECT_EQ(payload["id"].toString(), toQString(promise.delegate->id.toString()));
    EXPECT_FALSE(fs::exists(stagingParent()));
    EXPECT_EQ(finishes_, 0);

    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2) << "the link is left out";
    const fs::path folder = toPath(urls[0].toLocalFile());
    EXPECT_EQ(folder.filename(), "folder");
    EXPECT_EQ(folder.parent_path().parent_path(), stagingParent());
    EXPECT_EQ(readFile(folder / ".profile"), "hidden");
    EXPECT_EQ(readFile(toPath(urls[1].toLocalFile())), "notes");
    // Asked again (the drop target may), the same files come back without a second fetch.
    EXPECT_EQ(data->urls(), urls);
    EXPECT_EQ(QString::fromUtf8(data->data("text/uri-list")).split("\r\n", Qt::SkipEmptyParts).size(), 2);
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(errors_, 0);

    // Once the drag has ended (the target has answered) and the target has had its time to copy,
    // the staged copy goes: each drag used to leave one behind for a day.
    EXPECT_TRUE(fs::exists(folder / ".profile"));
    promise.provider.reset();
    EXPECT_TRUE(velmora::testing::waitUntil([&] { return fs::is_empty(stagingParent()); }));
    EXPECT_EQ(errors_, 0);
}

TEST_F(RemoteFilePromiseGatedTest, CancelInTheProgressDialogLeavesNothingBehind) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "big");
    for (int index = 0; index < 8; ++index)
        writeRandomFile(served / "big" / ("part" + std::to_string(index)), 1 << 20, index);

    SFTPClient client(readySession());
    auto promise = makeRemoteFilePromiseProvider(
        rows(client, served), client, [&](const std::string&) { ++errors_; },
        [&](const Uuid&) { ++finishes_; });

    // The fetch stays at its first read until the user has pressed "取消" as soon as the dialog
    // exists (it is made at once, shown later); the press runs in the fetch's own event loop.
    writeFile(gate(), "");
    QTimer cancelPress;
    bool pressed = false;
    QObject::connect(&cancelPress, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && !pressed) {
                EXPECT_EQ(dialog->windowTitle(), "拖出文件");
                Q_EMIT dialog->canceled();
                pressed = true;
                fs::remove(gate());
            }
    });
    cancelPress.start(5);
    const QList<QUrl> urls = promise.provider->urls();
    cancelPress.stop();
    fs::remove(gate());

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(urls.isEmpty());
    ASSERT_TRUE(fs::exists(stagingParent()));
    EXPECT_TRUE(fs::is_empty(stagingParent())) << "a partial tree was left behind";
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(errors_, 0) << "a cancel the user asked for is no failure";
}

namespace {

// Receives drops the way a file panel does: the program's own rows become a queued download, any
// other drag is asked for its files.
class PanelLikeReceiver final : public QObject, public FileDropTarget {
public:
    bool canAcceptDrop() const override { return true; }
    QString dropHint() const override { return "释放以下载到当前目录"; }
    std::optional<QString> dropHint(const QPoint&) const override { return std::nullopt; }
    bool performDrop(const QMimeData* data) override {
        if (const auto* provider = RemoteFilePromiseProvider::fromMimeData(data)) {
            queued = provider->delegate()->entries;
            return true;
        }
        asked = data->urls();
        return true;
    }

    std::vector<RemoteEntry> queued;
    QList<QUrl> asked;
};

}  // namespace

TEST_F(RemoteFilePromiseTest, OwnPanelTakesTheRowsWithoutFetching) {
    const fs::path served = root_ / "served";
    fs::create_directories(served);
    writeFile(served / "a.txt", "a");

    SFTPClient client(readySession());
    auto promise =
        makeRemoteFilePromiseProvider(rows(client, served), client, {}, [&](const Uuid&) { ++finishes_; });
    DropTargetView view;
    view.resize(300, 200);
    PanelLikeReceiver receiver;
    view.setDropDelegate(&receiver);

    const QPointF at(150, 100);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, promise.provider.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, promise.provider.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_TRUE(view.isTargeted());
    QDropEvent drop(at, Qt::CopyAction, promise.provider.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);

    ASSERT_EQ(receiver.queued.size(), 1U);
    EXPECT_EQ(receiver.queued[0].name, "a.txt");
    EXPECT_TRUE(receiver.asked.isEmpty());
    EXPECT_FALSE(fs::exists(stagingParent())) << "hovering and dropping on our own panel fetched the files";
    EXPECT_EQ(finishes_, 0);
}

TEST_F(RemoteFilePromiseGatedTest, DragEndingDuringTheFetchStopsItSaysWhyAndLeavesNothing) {
    // The receiving program stopped waiting, and the drag (which owns the provider) was deleted
    // inside the fetch's event loop; when the fetch ended it wrote its answer into the freed
    // provider and the program crashed. It had also fetched the whole file for nobody, in silence.
    const fs::path served = root_ / "served";
    fs::create_directories(served);
    writeRandomFile(served / "big.bin", 8 << 20, 5);

    SFTPClient client(readySession());
    std::mutex mutex;
    std::vector<std::string> messages;
    auto promise = makeRemoteFilePromiseProvider(
        rows(client, served), client,
        [&](const std::string& message) {
            const std::lock_guard lock(mutex);
            messages.push_back(message);
        },
        [&](const Uuid&) { ++finishes_; });
    QWidget source;
    const QPointer<QDrag> drag = new QDrag(&source);
    drag->setMimeData(promise.provider.release());
    const QMimeData* data = drag->mimeData();

    // The first MiB comes at once and the rest waits. Once the dialog shows bytes that flowed, the
    // second MiB may come; once the dialog has shown it, the target gives up (its XdndFinished makes
    // the drag delete itself, as here) while the fetch waits for the rest.
    holdReadsFrom(1 << 20);
    QTimer watch;
    std::optional<QString> labelWhenFlowing;
    std::optional<std::pair<int, int>> bar;  // maximum and value when the drag ended
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QProgressDialog* dialog = progressDialog();
        if (!drag || bar || dialog == nullptr)
            return;
        const auto* shown = dialog->findChild<QProgressBar*>();
        if (!labelWhenFlowing) {
            if (shown == nullptr || shown->value() > 0) {
                labelWhenFlowing = dialog->labelText();
                holdReadsFrom(2 << 20);
            }
            return;
        }
        if (dialog->labelText() == *labelWhenFlowing)
            return;
        bar = std::pair(shown != nullptr ? shown->maximum() : -1, shown != nullptr ? shown->value() : -1);
        drag->deleteLater();
    });
    watch.start(5);
    const QByteArray answer = data->data(QStringLiteral("text/uri-list"));
    watch.stop();
    fs::remove(gate());  // the stopped fetch ends at its next answer

    EXPECT_TRUE(answer.isEmpty());
    EXPECT_TRUE(drag.isNull()) << "the drag was not deleted during the fetch";
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->first, 100) << "no percentage although the size is known";
    EXPECT_GT(bar->second, 0);
    EXPECT_LT(bar->second, 100);
    ASSERT_TRUE(velmora::testing::waitUntil([&] { return finishes_ == 1; }));
    ASSERT_TRUE(velmora::testing::waitUntil([&] {
        return stagedBytes() == 0 && fs::is_empty(stagingParent());
    })) << "the staged copy of a drag nobody waits for was kept";
    const std::lock_guard lock(mutex);
    EXPECT_EQ(messages, std::vector<std::string>{"接收的程序已不再等待，下载已停止，暂存的文件已删除"});
}
