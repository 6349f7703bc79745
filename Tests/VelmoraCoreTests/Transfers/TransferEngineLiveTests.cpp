// The transfer engine through the real SFTP client against OpenSSH on loopback: several
// transfers under a limit, and a connection killed mid-transfer whose queue a new engine picks up
// from the queue file and finishes from the partial files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kWait = 120s;

// The real client, held at a chunk once `holdAfterChunks` chunks of any transfer have passed,
// until the test lets go: so that the test can cut the connection while files are half moved.
class HeldClient final : public SFTPTransferring {
public:
    using SFTPTransferring::download;
    using SFTPTransferring::upload;

    HeldClient(std::shared_ptr<SFTPClient> client, int holdAfterChunks, int transfersToHold)
        : client_(std::move(client)), holdAfter_(holdAfterChunks), toHold_(transfersToHold) {}

    FileAttributes attributes(const RemotePath& path) override { return client_->attributes(path); }
    std::vector<RemoteEntry> list(const RemotePath& folder, bool hidden) override {
        return client_->list(folder, hidden);
    }
    void makeDirectory(const RemotePath& path, bool recursive) override {
        client_->makeDirectory(path, recursive);
    }
    void setPermissions(const RemotePath& path, std::uint16_t mode) override {
        client_->setPermissions(path, mode);
    }
    void upload(const fs::path& local, const RemotePath& target, std::uint64_t offset,
                const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->upload(local, target, offset, progress, held(pause), stop);
    }
    void download(const RemotePath& source, const fs::path& local, std::uint64_t offset,
                  const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->download(source, local, offset, progress, held(pause), stop);
    }

    /// Waits until every transfer to hold is held.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return held_ >= toHold_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    PauseCheck held(const PauseCheck& pause) {
        auto chunks = std::make_shared<int>(0);
        return [this, pause, chunks] {
            if (++*chunks == holdAfter_) {
                std::unique_lock lock(mutex_);
                ++held_;
                changed_.notify_all();
                changed_.wait_for(lock, kWait, [this] { return released_; });
            }
            if (pause)
                pause();
        };
    }

    std::shared_ptr<SFTPClient> client_;
    const int holdAfter_;
    const int toHold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

class TransferEngineLive : public SFTPServerTest {
protected:
    // Reads snapshots until `accept` holds for one; bounded.
    static TransferEngine::Snapshot waitFor(
        TransferEngine& engine, Stream<TransferEngine::Snapshot>& updates,
        const std::function<bool(const TransferEngine::Snapshot&)>& accept) {
        if (auto current = engine.snapshot(); accept(current))
            return current;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto next = updates.nextFor(200ms); next && accept(*next))
                return *next;
        }
        ADD_FAILURE() << "no snapshot matched in time";
        return engine.snapshot();
    }

    static bool allIn(const TransferEngine::Snapshot& snapshot, TransferState state, std::size_t count) {
        std::size_t matching = 0;
        for (const auto& task : snapshot)
            matching += task.state == state ? 1 : 0;
        return matching == count;
    }
};

}  // namespace

TEST_F(TransferEngineLive, SeveralTransfersRunUnderALimitOfTwoAndArriveWhole) {
    const fs::path local = root_ / "local";
    const fs::path remoteFolder = root_ / "remote";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(local);
    fs::create_directories(remoteFolder);
    for (unsigned i = 0; i < 3; ++i)
        writeRandomFile(local / ("up" + std::to_string(i)), (1u << 20) + i * 4099, i);
    for (unsigned i = 0; i < 2; ++i)
        writeRandomFile(remoteFolder / ("down" + std::to_string(i)), (1u << 20) + i * 777, 10 + i);

    const auto client = std::make_shared<SFTPClient>(readySession());
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    for (unsigned i = 0; i < 3; ++i)
        engine->enqueue(TransferRequest::upload({local / ("up" + std::to_string(i))},
                                                remote(remoteFolder / "uploads"),
                                                TransferConflictPolicy::overwrite, true));
    engine->enqueue(
        TransferRequest::download({remote(remoteFolder / "down0"), remote(remoteFolder / "down1")}, inbox,
                                  TransferConflictPolicy::overwrite, true));

    std::size_t mostRunning = 0;
    waitFor(*engine, updates, [&](const auto& snapshot) {
        std::size_t running = 0;
        for (const auto& task : snapshot)
            running +=
                task.state == TransferState::preparing || task.state == TransferState::transferring ? 1 : 0;
        mostRunning = std::max(mostRunning, running);
        return allIn(snapshot, TransferState::completed, 4);
    });
    EXPECT_LE(mostRunning, 2u);
    EXPECT_GE(mostRunning, 1u);
    for (unsigned i = 0; i < 3; ++i) {
        const std::string name = "up" + std::to_string(i);
        EXPECT_EQ(sha256OfFile(remoteFolder / "uploads" / name), sha256OfFile(local / name)) << name;
    }
    for (unsigned i = 0; i < 2; ++i) {
        const std::string name = "down" + std::to_string(i);
        EXPECT_EQ(sha256OfFile(inbox / name), sha256OfFile(remoteFolder / name)) << name;
    }
    engine->close();
}

TEST_F(TransferEngineLive, ManyLargeTransfersShareOneConnectionRoundAfterRoundWithoutAPark) {
    // Eight files each way at once on one connection, several rounds, each with a fresh engine on
    // the same session: the handles' requests interleave on the one SFTP channel, and a healthy
    // connection must never leave a transfer parked.
    constexpr unsigned kFiles = 8;
    constexpr int kRounds = 4;
    const fs::path local = root_ / "local";
    const fs::path remoteFolder = root_ / "remote";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(local);
    fs::create_directories(remoteFolder);
    for (unsigned i = 0; i < kFiles; ++i)
        writeRandomFile(local / ("f" + std::to_string(i)), (6u << 20) + i * 12'289, 20 + i);

    const auto client = std::make_shared<SFTPClient>(readySession());
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto engine = TransferEngine::create(client, static_cast<int>(kFiles));
        auto updates = engine->updates();
        // Runs one batch and expects every task of the engine completed.
        const auto runBatch = [&](const std::vector<TransferRequest>& requests, std::size_t total) {
            for (const auto& request : requests)
                engine->enqueue(request, false);
            const auto settled = waitFor(*engine, updates, [&](const auto& snapshot) {
                return snapshot.size() == total &&
                       std::none_of(snapshot.begin(), snapshot.end(),
                                    [](const TransferTask& task) { return isActive(task.state); });
            });
            for (const auto& task : settled)
                EXPECT_EQ(task.state, TransferState::completed)
                    << toString(task.state) << ": " << task.errorMessage.value_or("");
        };
        std::vector<TransferRequest> uploads;
        std::vector<TransferRequest> downloads;
        for (unsigned i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            uploads.push_back(TransferRequest::upload({local / name}, remote(remoteFolder),
                                                      TransferConflictPolicy::overwrite, true));
            downloads.push_back(TransferRequest::download({remote(remoteFolder / name)}, inbox,
                                                          TransferConflictPolicy::overwrite, true));
        }
        runBatch(uploads, kFiles);
        runBatch(downloads, 2 * kFiles);
        engine->close();
        for (unsigned i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            const std::string expected = sha256OfFile(local / name);
            EXPECT_EQ(sha256OfFile(remoteFolder / name), expected) << name;
            EXPECT_EQ(sha256OfFile(inbox / name), expected) << name;
        }
    }
}

TEST_F(TransferEngineLive, AKilledConnectionsQueueFinishesInTheNextEngineFromThePartialFiles) {
    const TemporaryHome home;
    const fs::path local = root_ / "local";
    const fs::path remoteFolder = root_ / "remote";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(local);
    fs::create_directories(remoteFolder);
    writeRandomFile(local / "big-up", 8u << 20, 1);
    writeRandomFile(remoteFolder / "big-down", 8u << 20, 2);
    const std::string endpoint = TestSSHServer::loginUser() + "@127.0.0.1:" + std::to_string(server_.port());
    const auto store = std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL());

    {
        // Held well past the 1 MiB (16 chunks) that an upload may still have unacknowledged, so
        // that the server has written part of the file before the connection is cut.
        const auto held = std::make_shared<HeldClient>(std::make_shared<SFTPClient>(readySession()), 40, 2);
        const auto engine = TransferEngine::create(held, 2, endpoint, store);
        auto updates = engine->updates();
        engine->enqueue(TransferRequest::upload({local / "big-up"}, remote(remoteFolder),
                                                TransferConflictPolicy::overwrite, true));
        engine->enqueue(TransferRequest::download({remote(remoteFolder / "big-down")}, inbox,
                                                  TransferConflictPolicy::overwrite, true));
        ASSERT_TRUE(held->waitUntilHeld());
        killConnections(server_);
        held->release();
        // The runs notice the drop themselves, retry, and are parked, not failed.
        const auto parked = waitFor(
            *engine, updates, [](const auto& snapshot) { return allIn(snapshot, TransferState::paused, 2); });
        for (const auto& task : parked)
            EXPECT_FALSE(task.errorMessage) << *task.errorMessage;
        engine->suspendForDisconnect(false);
        engine->waitForPendingWrites();
        engine->close();
    }
    const auto entries = store->entries(endpoint);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
        EXPECT_FALSE(entry.paused);
    const auto remotePart = TransferStaging::remotePartPath(remote(remoteFolder / "big-up"));
    const auto localPart = TransferStaging::localPartURL(inbox / "big-down");
    ASSERT_TRUE(fs::exists(remotePart.raw()));
    ASSERT_TRUE(fs::exists(localPart));
    EXPECT_GT(fs::file_size(remotePart.raw()), 0u);
    EXPECT_GT(fs::file_size(localPart), 0u);

    const auto engine =
        TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2, endpoint, store);
    auto updates = engine->updates();
    engine->restorePersisted();
    waitFor(*engine, updates,
            [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 2); });
    EXPECT_EQ(sha256OfFile(remoteFolder / "big-up"), sha256OfFile(local / "big-up"));
    EXPECT_EQ(sha256OfFile(inbox / "big-down"), sha256OfFile(remoteFolder / "big-down"));
    EXPECT_FALSE(fs::exists(remotePart.raw()));
    EXPECT_FALSE(fs::exists(localPart));
    engine->waitForPendingWrites();
    EXPECT_TRUE(store->entries(endpoint).empty());
    engine->close();
}

TEST_F(TransferEngineLive, ADownloadedFolderKeepsEveryFileWhoseNamesCleanToOne) {
    // "x", "x " and " x" all clean to the local name "x"; none may replace another.
    const fs::path remoteFolder = root_ / "odd";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(remoteFolder);
    const std::vector<std::string> odd = {"x", "x ", " x", std::string("bad\xff")};
    for (const auto& name : odd)
        writeFile(remoteFolder / name, "content of [" + name + "]");

    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
    auto updates = engine->updates();
    engine->enqueue(
        TransferRequest::download({remote(remoteFolder)}, inbox, TransferConflictPolicy::overwrite, true));
    waitFor(*engine, updates,
            [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 1); });
    engine->close();

    std::multiset<std::string> arrived;
    for (const auto& item : fs::directory_iterator(inbox / "odd"))
        arrived.insert(readFile(item.path()));
    std::multiset<std::string> sent;
    for (const auto& name : odd)
        sent.insert("content of [" + name + "]");
    EXPECT_EQ(arrived, sent);
}

TEST_F(TransferEngineLive, AFolderOfSmallFilesAroundALargeOneGoesUpAndBackWholeWithItsModes) {
    // More small files than one batch takes, in subfolders, with a large file among them that
    // goes on its own.
    const fs::path tree = root_ / "local" / "tree";
    const fs::path remoteFolder = root_ / "remote";
    const fs::path inbox = root_ / "inbox";
    std::vector<fs::path> files;
    for (unsigned i = 0; i < 150; ++i) {
        const fs::path file = tree / ("sub" + std::to_string(i % 3)) / ("f" + std::to_string(i));
        fs::create_directories(file.parent_path());
        writeRandomFile(file, (i * 7919u) % 60'000u, i);
        fs::permissions(file, i % 2 == 0 ? fs::perms(0640) : fs::perms(0600));
        files.push_back(fs::relative(file, tree));
    }
    writeRandomFile(tree / "sub1" / "large.bin", 3u << 20, 99);
    fs::permissions(tree / "sub1" / "large.bin", fs::perms(0640));
    files.push_back(fs::path("sub1") / "large.bin");
    fs::create_directories(remoteFolder);

    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
    auto updates = engine->updates();
    engine->enqueue(
        TransferRequest::upload({tree}, remote(remoteFolder), TransferConflictPolicy::overwrite, true));
    auto done = waitFor(*engine, updates,
                        [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 1); });
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front().progress.filesDone, 151);
    engine->enqueue(TransferRequest::download({remote(remoteFolder / "tree")}, inbox,
                                              TransferConflictPolicy::overwrite, true));
    waitFor(*engine, updates,
            [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 2); });

    for (const fs::path& file : files) {
        const std::string expected = readFile(tree / file);
        EXPECT_TRUE(readFile(remoteFolder / "tree" / file) == expected) << file;
        EXPECT_TRUE(readFile(inbox / "tree" / file) == expected) << file;
        const auto mode = fs::status(tree / file).permissions() & fs::perms::all;
        EXPECT_EQ(fs::status(remoteFolder / "tree" / file).permissions() & fs::perms::all, mode) << file;
        EXPECT_EQ(fs::status(inbox / "tree" / file).permissions() & fs::perms::all, mode) << file;
    }
    std::size_t leftovers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(inbox))
        leftovers += entry.path().filename().string().ends_with(".velmora-part") ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);

    // A file the server may not read fails the download in its own words, named, as before.
    fs::permissions(remoteFolder / "tree" / "sub2" / "f2", fs::perms::none);
    engine->enqueue(TransferRequest::download({remote(remoteFolder / "tree")}, root_ / "again",
                                              TransferConflictPolicy::overwrite, true));
    const auto failed = waitFor(*engine, updates, [](const auto& snapshot) {
        return std::any_of(snapshot.begin(), snapshot.end(),
                           [](const TransferTask& task) { return task.state == TransferState::failed; });
    });
    for (const auto& task : failed) {
        if (task.state == TransferState::failed) {
            ASSERT_TRUE(task.errorMessage);
            EXPECT_NE(task.errorMessage->find("f2"), std::string::npos) << *task.errorMessage;
        }
    }
    engine->close();
}
