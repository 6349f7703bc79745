// Remote rows dragged from a remote panel onto the local panel: handed to a transfer engine over a
// real sshd, downloaded into the shown folder, and nothing fetched through the drag itself.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

class LocalPanelRemoteDropTest : public SFTPServerTest {
protected:
    void TearDown() override {
        if (engine_)
            engine_->close();
        SFTPServerTest::TearDown();
    }

    /// Stands in for the remote panel that owns the drag: queues a download of the dragged paths,
    /// says so and reports its end on the GUI thread.
    bool queueDownload(const QMimeData& data, const fs::path& folder, const std::function<void()>& queued,
                       std::function<void(LocalFilePanelController::RemoteDropEnd)> finished) {
        const QJsonObject payload =
            QJsonDocument::fromJson(data.data(DropTargetView::remoteItemsMimeType)).object();
        std::vector<RemotePath> paths;
        for (const QJsonValue& path : payload["paths"].toArray())
            paths.emplace_back(toStdString(path.toString()));
        if (paths.empty())
            return false;
        queuedInto_ = folder;
        queued_ = engine_->enqueue(
            TransferRequest::download(paths, folder, TransferConflictPolicy::overwrite, true), false);
        finished_ = std::move(finished);
        queued();
        return true;
    }

    /// Waits for the queued download to end and tells the panel, as the remote panel would.
    bool reportWhenDone() {
        return waitUntil([&] {
            for (const TransferTask& task : engine_->snapshot()) {
                if (queued_ && task.id == *queued_ && !isActive(task.state)) {
                    finished_(task.state == TransferState::completed
                                  ? LocalFilePanelController::RemoteDropEnd::completed
                                  : LocalFilePanelController::RemoteDropEnd::incomplete);
                    return true;
                }
            }
            return false;
        });
    }

    TestThemes themes_;
    std::shared_ptr<TransferEngine> engine_;
    std::optional<fs::path> queuedInto_;
    std::optional<TransferID> queued_;
    std::function<void(LocalFilePanelController::RemoteDropEnd)> finished_;
};

}  // namespace

TEST_F(LocalPanelRemoteDropTest, RemoteRowsDownloadIntoTheShownFolderThroughTheQueue) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "tree" / "sub");
    writeRandomFile(served / "big.bin", 3 << 20, 7);
    writeRandomFile(served / "tree" / "sub" / "part.bin", 200'000, 8);
    const fs::path home = root_ / "home";
    fs::create_directories(home);

    auto client = std::make_shared<SFTPClient>(readySession());
    engine_ = TransferEngine::create(client);
    LocalFilePanelController::Environment environment;
    environment.themeProvider = &themes_.manager;
    environment.folders = UserFolders{home, std::nullopt, std::nullopt, std::nullopt};
    LocalFilePanelController panel(std::move(environment));
    panel.view()->resize(600, 400);
    panel.view()->show();
    ASSERT_TRUE(waitUntil([&] { return !panel.isLoading(); }));
    panel.onRemoteDrop = [this](const QMimeData& data, const fs::path& folder, std::function<void()> queued,
                                std::function<void(LocalFilePanelController::RemoteDropEnd)> finished) {
        return queueDownload(data, folder, queued, std::move(finished));
    };

    std::vector<RemoteEntry> rows;
    for (const RemoteEntry& entry : client->list(remote(served), true).entries) {
        if (entry.name == "big.bin" || entry.name == "tree")
            rows.push_back(entry);
    }
    ASSERT_EQ(rows.size(), 2u);
    RemoteFilePromise promise = makeRemoteFilePromiseProvider(rows, *client, {}, {});
    ASSERT_TRUE(panel.frame().performDrop(promise.provider.get()));

    EXPECT_EQ(queuedInto_, home);
    EXPECT_EQ(panel.statusLabel()->text(), "已加入传输队列，下载到 " + pathToQString(home));
    ASSERT_TRUE(reportWhenDone());
    ASSERT_TRUE(waitUntil([&] { return panel.statusLabel()->text() == "2 项"; }));
    EXPECT_EQ(sha256OfFile(home / "big.bin"), sha256OfFile(served / "big.bin"));
    EXPECT_EQ(sha256OfFile(home / "tree" / "sub" / "part.bin"),
              sha256OfFile(served / "tree" / "sub" / "part.bin"));
    // The drag's own file list was never asked for: nothing went through a staging folder.
    EXPECT_FALSE(fs::exists(CacheFolder::root() / RemoteFilePromiseProvider::stagingPurpose));

    // Without a remote panel to take them, the rows are refused with a status.
    panel.onRemoteDrop = nullptr;
    panel.frame().performDrop(promise.provider.get());
    EXPECT_TRUE(panel.statusIsError());
    EXPECT_EQ(panel.statusLabel()->text(), "无法下载：拖来的远程连接已不可用");
}
