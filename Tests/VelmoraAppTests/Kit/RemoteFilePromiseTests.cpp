// Dragging remote rows out: the lazily fetched file list, against a real sshd, offscreen.

#include "VelmoraApp/Kit/RemoteFilePromise.hpp"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QTimer>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

class RemoteFilePromiseTest : public SFTPServerTest {
protected:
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
        return client.list(remote(folder), true);
    }

    TemporaryDirectory cache_{"velmora-cache"};
    std::optional<std::string> oldCache_;
    std::atomic<int> finishes_ = 0;
    std::atomic<int> errors_ = 0;
};

}  // namespace

TEST_F(RemoteFilePromiseTest, FetchesOnlyWhenTheDropAsksForTheFiles) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "folder");
    writeFile(served / "folder" / ".profile", "hidden");
    writeFile(served / "notes.txt", "notes");
    fs::create_symlink(served / "notes.txt", served / "link");

    SFTPClient client(readySession());
    auto promise = makeRemoteFilePromiseProvider(
        rows(client, served), client, [&](const std::string&) { ++errors_; },
        [&](const Uuid&) { ++finishes_; });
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
}

TEST_F(RemoteFilePromiseTest, CancelInTheProgressDialogLeavesNothingBehind) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "big");
    for (int index = 0; index < 8; ++index)
        writeRandomFile(served / "big" / ("part" + std::to_string(index)), 4 << 20, index);

    SFTPClient client(readySession());
    auto promise = makeRemoteFilePromiseProvider(
        rows(client, served), client, [&](const std::string&) { ++errors_; },
        [&](const Uuid&) { ++finishes_; });

    // The user presses "取消" as soon as the dialog exists (it is made at once, shown later).
    QTimer cancelPress;
    bool pressed = false;
    QObject::connect(&cancelPress, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && !pressed) {
                EXPECT_EQ(dialog->windowTitle(), "拖出文件");
                Q_EMIT dialog->canceled();
                pressed = true;
            }
    });
    cancelPress.start(5);
    const QList<QUrl> urls = promise.provider->urls();
    cancelPress.stop();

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
