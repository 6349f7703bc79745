// The transfer engine through the real SFTP client against OpenSSH on loopback: several
// transfers under a limit, and a connection killed mid-transfer whose queue a new engine picks up
// from the queue file and finishes from the partial files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kWait = 120s;

// The real client with every call passed on: the clients below change only what they watch.
class PassingClient : public SFTPTransferring {
public:
    using SFTPTransferring::download;
    using SFTPTransferring::upload;

    explicit PassingClient(std::shared_ptr<SFTPClient> client) : client_(std::move(client)) {}

    FileAttributes attributes(const RemotePath& path) override { return client_->attributes(path); }
    RemoteListing list(const RemotePath& folder, bool hidden) override {
        return client_->list(folder, hidden);
    }
    void makeDirectory(const RemotePath& path, bool recursive) override {
        client_->makeDirectory(path, recursive);
    }
    void setPermissions(const RemotePath& path, std::uint16_t mode) override {
        client_->setPermissions(path, mode);
    }
    void upload(const fs::path& local, const RemotePath& target, const PartialFileResume& resume,
                const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->upload(local, target, resume, progress, pause, stop);
    }
    void download(const RemotePath& source, const fs::path& local, const PartialFileResume& resume,
                  const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->download(source, local, resume, progress, pause, stop);
    }

protected:
    std::shared_ptr<SFTPClient> client_;
};

// The real client, held at a chunk once `holdAfterChunks` chunks of any transfer have passed,
// until the test lets go: so that the test can cut the connection while files are half moved.
class HeldClient final : public PassingClient {
public:
    using PassingClient::download;
    using PassingClient::upload;

    HeldClient(std::shared_ptr<SFTPClient> client, int holdAfterChunks, int transfersToHold)
        : PassingClient(std::move(client)), holdAfter_(holdAfterChunks), toHold_(transfersToHold) {}

    void upload(const fs::path& local, const RemotePath& target, const PartialFileResume& resume,
                const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->upload(local, target, resume, progress, held(pause), stop);
    }
    void download(const RemotePath& source, const fs::path& local, const PartialFileResume& resume,
                  const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        client_->download(source, local, resume, progress, held(pause), stop);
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

    const int holdAfter_;
    const int toHold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

// The real client, whose transfers park at their next chunk once they have moved `holdFrom` bytes
// of a file, until the test lets go; one transfer at a time. Keeps each call's first progress
// report: past a partial file's end when the call continued it, below it when it began afresh.
class GatedClient final : public PassingClient {
public:
    using PassingClient::download;
    using PassingClient::upload;

    explicit GatedClient(std::shared_ptr<SFTPClient> client) : PassingClient(std::move(client)) {}

    void upload(const fs::path& local, const RemotePath& target, const PartialFileResume& resume,
                const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        const auto moved = std::make_shared<std::uint64_t>(0);
        client_->upload(local, target, resume, watched(progress, moved), gated(pause, moved), stop);
    }
    void download(const RemotePath& source, const fs::path& local, const PartialFileResume& resume,
                  const ProgressCallback& progress, const PauseCheck& pause, std::stop_token stop) override {
        const auto moved = std::make_shared<std::uint64_t>(0);
        client_->download(source, local, resume, watched(progress, moved), gated(pause, moved), stop);
    }

    /// The next transfer to have moved `bytes` of its file parks.
    void holdFrom(std::uint64_t bytes) {
        const std::lock_guard lock(mutex_);
        holdFrom_ = bytes;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return held_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<std::uint64_t> firstReports() const {
        const std::lock_guard lock(mutex_);
        return firstReports_;
    }

private:
    ProgressCallback watched(const ProgressCallback& progress, std::shared_ptr<std::uint64_t> moved) {
        return [this, progress, moved](std::uint64_t bytes) {
            if (*moved == 0) {
                const std::lock_guard lock(mutex_);
                firstReports_.push_back(bytes);
            }
            *moved = std::max<std::uint64_t>(bytes, 1);
            if (progress)
                progress(bytes);
        };
    }
    PauseCheck gated(const PauseCheck& pause, std::shared_ptr<std::uint64_t> moved) {
        return [this, pause, moved] {
            {
                std::unique_lock lock(mutex_);
                if (holdFrom_ && *moved >= *holdFrom_) {
                    holdFrom_.reset();
                    held_ = true;
                    changed_.notify_all();
                    changed_.wait_for(lock, kWait, [this] { return !held_; });
                }
            }
            if (pause)
                pause();
        };
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint64_t> holdFrom_;
    bool held_ = false;
    std::vector<std::uint64_t> firstReports_;
};

// The real client, through which the folder `watched` becomes a file just after the server said
// it was a folder, the first time it is asked about (as `asked`); the first batch of small files
// waits for that, so that a download of `watched` queued behind it plans from that answer.
class ReplacingClient final : public PassingClient {
public:
    ReplacingClient(std::shared_ptr<SFTPClient> client, fs::path watched, RemotePath asked)
        : PassingClient(std::move(client)), watched_(std::move(watched)), asked_(std::move(asked)) {}

    FileAttributes attributes(const RemotePath& path) override {
        FileAttributes attributes = client_->attributes(path);
        const std::lock_guard lock(mutex_);
        if (!replaced_ && path == asked_) {
            fs::remove_all(watched_);
            writeFile(watched_, "now a file");
            replaced_ = true;
            changed_.notify_all();
        }
        return attributes;
    }
    [[nodiscard]] bool movesSmallFilesTogether() const override { return client_->movesSmallFilesTogether(); }
    void getFiles(std::span<SFTPSmallDownload> batch, std::stop_token stop,
                  const SFTPDownloadArrival& arrived) override {
        {
            std::unique_lock lock(mutex_);
            EXPECT_TRUE(changed_.wait_for(lock, kWait, [this] { return replaced_; }))
                << "the queued download was never asked about";
        }
        client_->getFiles(batch, stop, arrived);
    }

private:
    const fs::path watched_;
    const RemotePath asked_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool replaced_ = false;
};

class TransferEngineLive : public SFTPServerTest {
protected:
    explicit TransferEngineLive(SSHServerOptions options = {}) : SFTPServerTest(std::move(options)) {}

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

    static TransferTask taskOf(TransferEngine& engine, Stream<TransferEngine::Snapshot>& updates,
                               const TransferID& id, const std::function<bool(const TransferTask&)>& accept) {
        const auto snapshot = waitFor(engine, updates, [&](const TransferEngine::Snapshot& tasks) {
            return std::any_of(tasks.begin(), tasks.end(),
                               [&](const TransferTask& task) { return task.id == id && accept(task); });
        });
        const auto found = std::find_if(snapshot.begin(), snapshot.end(),
                                        [&](const TransferTask& task) { return task.id == id; });
        return found == snapshot.end() ? TransferTask{} : *found;
    }

    static bool allIn(const TransferEngine::Snapshot& snapshot, TransferState state, std::size_t count) {
        std::size_t matching = 0;
        for (const auto& task : snapshot)
            matching += task.state == state ? 1 : 0;
        return matching == count;
    }
};

// No read request is answered while the gate file exists: the first transfer holds its slot until
// the test lets it go.
class TransferEngineGatedLive : protected ReadGate, public TransferEngineLive {
protected:
    TransferEngineGatedLive() : TransferEngineLive(gatedReads(gate())) {}
};

}  // namespace

// The next queued downloads have their paths asked about while they wait; files that changed
// since (grown, shrunk, rewritten) still arrive as they are when their turn comes.
TEST_F(TransferEngineGatedLive, QueuedDownloadsBringTheirFilesAsTheyAreWhenTheirTurnComes) {
    const fs::path served = root_ / "served";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(served);
    writeRandomFile(served / "first", 100'000, 1);
    writeFile(served / "grows", "0123456789");
    writeFile(served / "shrinks", "0123456789");
    writeFile(served / "rewritten", "0123456789");
    writeFile(gate(), "");

    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 1);
    auto updates = engine->updates();
    for (const char* name : {"first", "grows", "shrinks", "rewritten"})
        engine->enqueue(TransferRequest::download({remote(served / name)}, inbox,
                                                  TransferConflictPolicy::overwrite, true));
    // The first waits for its bytes; the others were asked about meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writeRandomFile(served / "grows", 150'000, 2);
    writeFile(served / "shrinks", "01234");
    writeFile(served / "rewritten", "abcdefghij");
    fs::remove(gate());
    waitFor(*engine, updates,
            [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 4); });
    for (const char* name : {"first", "grows", "shrinks", "rewritten"})
        EXPECT_EQ(sha256OfFile(inbox / name), sha256OfFile(served / name)) << name;
    engine->close();
}

// A queued download's path asked about while it waited was a folder, replaced by a file before
// its turn came: planned from that answer, the transfer failed as "远端路径不存在" although the
// path was there. It is asked about afresh first, and the file arrives.
TEST_F(TransferEngineLive, AQueuedFolderReplacedByAFileMeanwhileArrivesAsThatFile) {
    const fs::path served = root_ / "served";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(served / "becomes" / "inner");
    writeFile(served / "becomes" / "inner" / "old", "old");
    writeRandomFile(served / "first", 10'000, 1);
    const auto client = std::make_shared<ReplacingClient>(std::make_shared<SFTPClient>(readySession()),
                                                          served / "becomes", remote(served / "becomes"));
    ASSERT_TRUE(client->movesSmallFilesTogether());
    const auto engine = TransferEngine::create(client, 1);
    auto updates = engine->updates();
    for (const char* name : {"first", "becomes"})
        engine->enqueue(TransferRequest::download({remote(served / name)}, inbox,
                                                  TransferConflictPolicy::overwrite, true));
    const auto settled = waitFor(*engine, updates, [](const auto& snapshot) {
        return snapshot.size() == 2 &&
               std::none_of(snapshot.begin(), snapshot.end(),
                            [](const TransferTask& task) { return isActive(task.state); });
    });
    ASSERT_EQ(settled.size(), 2u);
    for (const auto& task : settled)
        EXPECT_EQ(task.state, TransferState::completed) << task.errorMessage.value_or("");
    EXPECT_EQ(sha256OfFile(inbox / "becomes"), sha256OfFile(served / "becomes"));
    engine->close();
}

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
    // What each partial file was begun from goes into the queue file with its transfer.
    for (const auto& entry : entries) {
        const bool up = entry.direction == TransferDirection::upload;
        const std::string part = up ? remotePart.raw() : localPart.string();
        ASSERT_EQ(entry.partialSources.size(), 1u);
        ASSERT_TRUE(entry.partialSources.contains(part)) << part;
        EXPECT_EQ(entry.partialSources.at(part).size, 8u << 20);
        EXPECT_EQ(entry.partialSources.at(part).inode.has_value(), up);
    }
    ASSERT_TRUE(fs::exists(remotePart.raw()));
    ASSERT_TRUE(fs::exists(localPart));
    EXPECT_GT(fs::file_size(remotePart.raw()), 0u);
    EXPECT_GT(fs::file_size(localPart), 0u);

    const auto engine =
        TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2, endpoint, store);
    auto updates = engine->updates();
    engine->restorePersisted();
    const auto finished = waitFor(
        *engine, updates, [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 2); });
    // Continued, not begun afresh.
    for (const auto& task : finished)
        EXPECT_FALSE(task.startedOverBecause) << *task.startedOverBecause;
    EXPECT_EQ(sha256OfFile(remoteFolder / "big-up"), sha256OfFile(local / "big-up"));
    EXPECT_EQ(sha256OfFile(inbox / "big-down"), sha256OfFile(remoteFolder / "big-down"));
    EXPECT_FALSE(fs::exists(remotePart.raw()));
    EXPECT_FALSE(fs::exists(localPart));
    engine->waitForPendingWrites();
    EXPECT_TRUE(store->entries(endpoint).empty());
    engine->close();
}

// Cancelled a quarter of the way, the source then replaced by other bytes with an older
// modification time (as cp -p, tar x, rsync -t or git checkout leave a file), and sent again: the
// transfer used to be "completed" with the old version's first bytes and the new one's tail.
TEST_F(TransferEngineLive, AnotherVersionOfTheSourceIsSentWholeNotJoinedToThePartialFile) {
    constexpr std::size_t size = 8u << 20;
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path folder = root_ / (upload ? "up" : "down");
        const fs::path source = folder / (upload ? "local" : "remote") / "v.bin";
        const fs::path arrived = folder / (upload ? "remote" : "inbox") / "v.bin";
        fs::create_directories(source.parent_path());
        fs::create_directories(arrived.parent_path());
        writeRandomFile(source, size, 1);
        const auto gated = std::make_shared<GatedClient>(std::make_shared<SFTPClient>(readySession()));
        const auto engine = TransferEngine::create(gated, 2);
        auto updates = engine->updates();
        const TransferRequest request =
            upload ? TransferRequest::upload({source}, remote(arrived.parent_path()),
                                             TransferConflictPolicy::overwrite, true)
                   : TransferRequest::download({remote(source)}, arrived.parent_path(),
                                               TransferConflictPolicy::overwrite, true);
        gated->holdFrom(size / 4);
        const TransferID first = engine->enqueue(request);
        ASSERT_TRUE(gated->waitUntilHeld());
        engine->cancel(first);
        gated->release();
        const TransferTask cancelled = taskOf(*engine, updates, first, [](const TransferTask& task) {
            return task.progress.partialFile.has_value();
        });
        ASSERT_TRUE(fs::exists(*cancelled.progress.partialFile));

        // The same size, other bytes, a modification time an hour before the old one's. On the
        // server it is moved into place; here it is written over in place (the same inode).
        const auto before = fs::last_write_time(source);
        const fs::path replacement = upload ? source : source.parent_path() / "replacement";
        writeRandomFile(replacement, size, 2);
        fs::last_write_time(replacement, before - std::chrono::hours(1));
        if (!upload)
            fs::rename(replacement, source);

        const TransferID second = engine->enqueue(request);
        const TransferTask done =
            taskOf(*engine, updates, second, [](const TransferTask& t) { return !isActive(t.state); });
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(sha256OfFile(arrived), sha256OfFile(source));
        EXPECT_EQ(done.startedOverBecause,
                  upload ? "本地文件在上次传输之后有过改动" : "远端文件在上次传输之后有过改动");
        EXPECT_FALSE(fs::exists(*cancelled.progress.partialFile));
        engine->close();
    }
}

// A cancelled transfer's row went on offering to delete "its" partial file after the same file was
// sent again and continued from it: the deletion hit the running transfer's partial file, which
// silently started over; once it had finished, the same button failed with "远端路径不存在".
TEST_F(TransferEngineLive, ALaterTransferTakesThePartialFileOverAndTheOldRowCannotDeleteIt) {
    constexpr std::size_t size = 8u << 20;
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path folder = root_ / (upload ? "up" : "down");
        const fs::path source = folder / (upload ? "local" : "remote") / "same.bin";
        const fs::path arrived = folder / (upload ? "remote" : "inbox") / "same.bin";
        fs::create_directories(source.parent_path());
        fs::create_directories(arrived.parent_path());
        writeRandomFile(source, size, 3);
        const auto gated = std::make_shared<GatedClient>(std::make_shared<SFTPClient>(readySession()));
        const auto engine = TransferEngine::create(gated, 2);
        auto updates = engine->updates();
        const TransferRequest request =
            upload ? TransferRequest::upload({source}, remote(arrived.parent_path()),
                                             TransferConflictPolicy::overwrite, true)
                   : TransferRequest::download({remote(source)}, arrived.parent_path(),
                                               TransferConflictPolicy::overwrite, true);
        gated->holdFrom(size / 4);
        const TransferID first = engine->enqueue(request);
        ASSERT_TRUE(gated->waitUntilHeld());
        engine->cancel(first);
        gated->release();
        const TransferTask cancelled = taskOf(*engine, updates, first, [](const TransferTask& task) {
            return task.progress.partialFile.has_value();
        });
        const fs::path partial = *cancelled.progress.partialFile;
        EXPECT_FALSE(cancelled.partialFileTakenOver);

        // Sent again, it continues from the partial file and parks half-way.
        gated->holdFrom(size / 2);
        const TransferID second = engine->enqueue(request);
        ASSERT_TRUE(gated->waitUntilHeld());
        EXPECT_TRUE(taskOf(*engine, updates, first, [](const TransferTask& t) {
                        return t.partialFileTakenOver;
                    }).partialFileTakenOver);
        int removals = 0;
        const auto remove = [&](const std::string&) { ++removals; };
        EXPECT_EQ(engine->removeLeftPartialFile(first, remove),
                  TransferEngine::PartialFileRemoval::takenOver);
        EXPECT_TRUE(fs::exists(partial));

        gated->release();
        const TransferTask done =
            taskOf(*engine, updates, second, [](const TransferTask& t) { return !isActive(t.state); });
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(sha256OfFile(arrived), sha256OfFile(source));
        EXPECT_FALSE(done.startedOverBecause) << *done.startedOverBecause;
        const auto reports = gated->firstReports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_GE(reports[1], size / 4) << "the second transfer began afresh";
        // Finished, the old row still may not touch the name.
        EXPECT_EQ(engine->removeLeftPartialFile(first, remove),
                  TransferEngine::PartialFileRemoval::takenOver);
        EXPECT_EQ(removals, 0);
        engine->close();
    }
}

// A cancelled transfer keeps its partial file and says that sending the same file again continues
// it; after a restart the promise used to be forgotten ("无从确认已传部分来自这个文件") and the
// whole file went again.
TEST_F(TransferEngineLive, ACancelledTransfersPartialFileIsContinuedAfterARestart) {
    constexpr std::size_t size = 8u << 20;
    const TemporaryHome home;
    const std::string endpoint = TestSSHServer::loginUser() + "@127.0.0.1:" + std::to_string(server_.port());
    const auto store = std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL());
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path folder = root_ / (upload ? "up" : "down");
        const fs::path source = folder / (upload ? "local" : "remote") / "kept.bin";
        const fs::path arrived = folder / (upload ? "remote" : "inbox") / "kept.bin";
        fs::create_directories(source.parent_path());
        fs::create_directories(arrived.parent_path());
        writeRandomFile(source, size, upload ? 31 : 32);
        const TransferRequest request =
            upload ? TransferRequest::upload({source}, remote(arrived.parent_path()),
                                             TransferConflictPolicy::overwrite, true)
                   : TransferRequest::download({remote(source)}, arrived.parent_path(),
                                               TransferConflictPolicy::overwrite, true);
        {
            const auto gated = std::make_shared<GatedClient>(std::make_shared<SFTPClient>(readySession()));
            const auto engine = TransferEngine::create(gated, 2, endpoint, store);
            auto updates = engine->updates();
            engine->restorePersisted();
            gated->holdFrom(size / 4);
            const TransferID first = engine->enqueue(request);
            ASSERT_TRUE(gated->waitUntilHeld());
            engine->cancel(first);
            gated->release();
            const TransferTask cancelled = taskOf(*engine, updates, first, [](const TransferTask& task) {
                return task.state == TransferState::cancelled && task.progress.partialFile;
            });
            EXPECT_TRUE(cancelled.partialFileResumable);
            // A normal quit.
            engine->suspendForDisconnect(false);
            engine->waitForPendingWrites();
            engine->close();
        }

        const auto gated = std::make_shared<GatedClient>(std::make_shared<SFTPClient>(readySession()));
        const auto engine = TransferEngine::create(gated, 2, endpoint, store);
        auto updates = engine->updates();
        engine->restorePersisted();
        const TransferID again = engine->enqueue(request);
        const TransferTask done =
            taskOf(*engine, updates, again, [](const TransferTask& t) { return !isActive(t.state); });
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_FALSE(done.startedOverBecause) << *done.startedOverBecause;
        EXPECT_EQ(sha256OfFile(arrived), sha256OfFile(source));
        const auto reports = gated->firstReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_GE(reports[0], size / 4) << "begun afresh";
        // Continued and in place: nothing of it is kept any longer.
        engine->waitForPendingWrites();
        EXPECT_TRUE(store->entries(endpoint).empty());
        engine->close();
    }
}

// A killed download left partial files beside files it had already put in place whole, and they
// stayed there until the whole queue had ended. The next run deletes them as it finds those files
// in place, and still continues the partial file of the file it had not finished.
TEST_F(TransferEngineLive, ARestoredDownloadDeletesThePartialFilesBesideItsFinishedFilesAtOnce) {
    constexpr std::size_t size = 8u << 20;
    const TemporaryHome home;
    const std::string endpoint = TestSSHServer::loginUser() + "@127.0.0.1:" + std::to_string(server_.port());
    const auto store = std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL());
    const fs::path source = root_ / "remote";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(source);
    fs::create_directories(inbox);
    const std::vector<std::string> whole{"a.txt", "b.txt"};
    writeRandomFile(source / "a.txt", 3000, 71);
    writeRandomFile(source / "b.txt", 5000, 72);
    writeRandomFile(source / "big.bin", size, 73);
    const auto client = std::make_shared<SFTPClient>(readySession());
    // Listed last: the run is held in it while the finished files are already behind it.
    TransferRequest request = TransferRequest::download(
        {remote(source / "a.txt"), remote(source / "b.txt"), remote(source / "big.bin")}, inbox,
        TransferConflictPolicy::overwrite, true);
    TransferQueueEntry entry = TransferQueueEntry::make(request, false, std::nullopt, Uuid::random(),
                                                        std::chrono::system_clock::now());
    for (const std::string& name : whole) {
        fs::copy_file(source / name, inbox / name);
        writeRandomFile(TransferStaging::localPartURL(inbox / name), 1000, 74);
        const auto finished = FinishedFile::downloaded(
            SourceIdentity::ofRemote(client->attributes(remote(source / name))), inbox / name);
        ASSERT_TRUE(finished);
        entry.finishedFiles.emplace((inbox / name).string(), *finished);
    }
    // A quarter of the large file, begun from it as it is.
    const fs::path bigPart = TransferStaging::localPartURL(inbox / "big.bin");
    fs::copy_file(source / "big.bin", bigPart);
    fs::resize_file(bigPart, size / 4);
    entry.partialSources.emplace(bigPart.string(),
                                 SourceIdentity::ofRemote(client->attributes(remote(source / "big.bin"))));
    store->save({entry}, {}, std::nullopt, endpoint);

    const auto gated = std::make_shared<GatedClient>(client);
    gated->holdFrom(size / 2);
    const auto engine = TransferEngine::create(gated, 2, endpoint, store);
    auto updates = engine->updates();
    engine->restorePersisted();
    ASSERT_TRUE(gated->waitUntilHeld());
    for (const std::string& name : whole) {
        EXPECT_FALSE(fs::exists(TransferStaging::localPartURL(inbox / name))) << name;
        EXPECT_EQ(sha256OfFile(inbox / name), sha256OfFile(source / name)) << name;
    }
    gated->release();
    const auto done = waitFor(
        *engine, updates, [](const auto& snapshot) { return allIn(snapshot, TransferState::completed, 1); });
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].progress.filesAlreadyThere, 2);
    EXPECT_FALSE(done[0].startedOverBecause) << *done[0].startedOverBecause;
    const auto reports = gated->firstReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GE(reports[0], size / 4) << "begun afresh";
    EXPECT_EQ(sha256OfFile(inbox / "big.bin"), sha256OfFile(source / "big.bin"));
    engine->close();
}

// Two transfers to one destination at once, from two different files of the same name, used to
// write into the same partial file together; whichever renamed it first published a mix of both.
// One now waits for the other, and the destination is one of them, whole.
TEST_F(TransferEngineLive, TwoTransfersToOneDestinationNeverWriteItsPartialFileTogether) {
    constexpr std::size_t size = 8u << 20;
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path folder = root_ / (upload ? "up" : "down");
        const fs::path first = folder / "one" / "same.bin";
        const fs::path second = folder / "two" / "same.bin";
        const fs::path arrived = folder / "arrived" / "same.bin";
        for (const auto& [file, seed] : {std::pair{first, 11u}, std::pair{second, 12u}}) {
            fs::create_directories(file.parent_path());
            writeRandomFile(file, size, seed);
        }
        fs::create_directories(arrived.parent_path());
        const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
        auto updates = engine->updates();
        std::vector<TransferID> ids;
        for (const fs::path& source : {first, second})
            ids.push_back(
                engine->enqueue(upload ? TransferRequest::upload({source}, remote(arrived.parent_path()),
                                                                 TransferConflictPolicy::overwrite, true)
                                       : TransferRequest::download({remote(source)}, arrived.parent_path(),
                                                                   TransferConflictPolicy::overwrite, true)));
        for (const TransferID& id : ids) {
            const TransferTask done =
                taskOf(*engine, updates, id, [](const TransferTask& t) { return !isActive(t.state); });
            EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        }
        const std::string result = sha256OfFile(arrived);
        EXPECT_TRUE(result == sha256OfFile(first) || result == sha256OfFile(second)) << "a mix of both";
        engine->close();
    }
}

TEST_F(TransferEngineLive, TwoTabsOnOneServerTakeTurnsWithOnePartialFile) {
    // Each tab has an engine of its own. The first tab's transfer is held half way; the second
    // tab sends another file to the same place meanwhile. It used to start the shared partial
    // file afresh and finish it, and the first then wrote its tail into the finished file: a mix
    // of both, reported done.
    constexpr std::size_t size = 8u << 20;
    const std::string endpoint = TestSSHServer::loginUser() + "@127.0.0.1:" + std::to_string(server_.port());
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path folder = root_ / "tabs" / (upload ? "up" : "down");
        const fs::path first = folder / "one" / "same.bin";
        const fs::path second = folder / "two" / "same.bin";
        const fs::path arrived = folder / "arrived" / "same.bin";
        for (const auto& [file, seed] : {std::pair{first, 21u}, std::pair{second, 22u}}) {
            fs::create_directories(file.parent_path());
            writeRandomFile(file, size, seed);
        }
        fs::create_directories(arrived.parent_path());
        const auto request = [&](const fs::path& source) {
            return upload ? TransferRequest::upload({source}, remote(arrived.parent_path()),
                                                    TransferConflictPolicy::overwrite, true)
                          : TransferRequest::download({remote(source)}, arrived.parent_path(),
                                                      TransferConflictPolicy::overwrite, true);
        };
        const auto held = std::make_shared<HeldClient>(std::make_shared<SFTPClient>(readySession()), 20, 1);
        const auto firstTab = TransferEngine::create(held, 2, endpoint);
        const auto secondTab =
            TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2, endpoint);
        auto firstUpdates = firstTab->updates();
        auto secondUpdates = secondTab->updates();

        const TransferID firstID = firstTab->enqueue(request(first));
        ASSERT_TRUE(held->waitUntilHeld());
        const TransferID secondID = secondTab->enqueue(request(second));
        taskOf(*secondTab, secondUpdates, secondID,
               [](const TransferTask& t) { return t.waitsForPartialFile || !isActive(t.state); });
        held->release();
        for (const auto& [engine, updates, id] : {std::tuple{firstTab.get(), &firstUpdates, firstID},
                                                  std::tuple{secondTab.get(), &secondUpdates, secondID}}) {
            const TransferTask done =
                taskOf(*engine, *updates, id, [](const TransferTask& t) { return !isActive(t.state); });
            EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        }
        const std::string result = sha256OfFile(arrived);
        EXPECT_TRUE(result == sha256OfFile(first) || result == sha256OfFile(second)) << "a mix of both";
        firstTab->close();
        secondTab->close();
    }
}

TEST_F(TransferEngineLive, ADownloadedFolderKeepsEveryFileWhoseNamesCleanToOne) {
    // "x", "x " and " x" all clean to the local name "x"; none may replace another. Names that
    // are not UTF-8 keep the server's bytes, so two of them never become one shown name.
    const fs::path remoteFolder = root_ / "odd";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(remoteFolder);
    const std::vector<std::string> odd = {"x", "x ", " x", std::string("bad\xff\xfe"),
                                          std::string("bad\xfe\xff")};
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
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(inbox / "odd")) {
        arrived.insert(readFile(item.path()));
        names.insert(item.path().filename().string());
    }
    std::multiset<std::string> sent;
    for (const auto& name : odd)
        sent.insert("content of [" + name + "]");
    EXPECT_EQ(arrived, sent);
    for (const auto& raw : {std::string("bad\xff\xfe"), std::string("bad\xfe\xff")}) {
        EXPECT_TRUE(names.contains(raw)) << "no local file named with the server's bytes";
        EXPECT_EQ(readFile(inbox / "odd" / raw), "content of [" + raw + "]");
    }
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

namespace {

// Every folder and file below `top`, each file by its bytes' hash: what `diff -r` and
// `find -type d` compare.
std::map<std::string, std::string> treeOf(const fs::path& top) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(top, error), end; !error && walk != end; walk.increment(error))
        tree[fs::relative(walk->path(), top).string()] =
            walk->is_directory() ? "folder" : sha256OfFile(walk->path());
    return tree;
}

}  // namespace

// Another tab (or the terminal) removes or moves folders an upload made; uploading the same folder
// again must bring back every folder it reports, the empty ones too, never complete without them.
TEST_F(TransferEngineLive, AnUploadAgainAfterItsFoldersWereRemovedBringsBackEveryFolder) {
    const fs::path local = root_ / "local";
    const fs::path remoteFolder = root_ / "remote";
    fs::create_directories(local / "T" / "e1");
    fs::create_directories(local / "T" / "a" / "e2");
    for (unsigned i = 0; i < 6; ++i)
        writeRandomFile(local / "T" / (i % 2 == 0 ? fs::path("a") : fs::path()) / ("f" + std::to_string(i)),
                        1000 + i * 4099, 30 + i);
    fs::create_directories(local / "E" / "x");
    fs::create_directories(local / "E" / "y" / "z");
    fs::create_directories(remoteFolder);

    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
    auto updates = engine->updates();
    SFTPClient otherTab(readySession());
    const auto upload = [&](const std::string& name) {
        const TransferID id = engine->enqueue(TransferRequest::upload(
            {local / name}, remote(remoteFolder), TransferConflictPolicy::overwrite, true));
        const TransferTask task = taskOf(*engine, updates, id, [](const TransferTask& each) {
            return each.state == TransferState::completed || each.state == TransferState::failed;
        });
        EXPECT_EQ(task.state, TransferState::completed) << task.errorMessage.value_or("");
        EXPECT_EQ(treeOf(remoteFolder / name), treeOf(local / name));
    };
    const std::vector<std::tuple<std::string, std::string, std::function<void()>>> cases = {
        {"the folder removed", "T", [&] { otherTab.removeTree(remote(remoteFolder / "T")); }},
        {"a subfolder removed", "T", [&] { otherTab.removeTree(remote(remoteFolder / "T" / "a")); }},
        {"the folder moved", "T",
         [&] { otherTab.rename(remote(remoteFolder / "T"), remote(remoteFolder / "T2")); }},
        {"only empty folders", "E", [&] { otherTab.removeTree(remote(remoteFolder / "E")); }},
    };
    for (const auto& [what, name, removeBehindItsBack] : cases) {
        SCOPED_TRACE(what);
        upload(name);
        removeBehindItsBack();
        upload(name);
    }
    EXPECT_EQ(treeOf(remoteFolder / "T2"), treeOf(local / "T"));
    engine->close();
}

// Two tabs on one server: tab A lists a folder, tab B removes it, and a folder uploaded into it
// from tab A arrives whole (the folder made again), as a single file dropped there does.
TEST_F(TransferEngineLive, AFolderUploadedIntoAFolderAnotherTabRemovedArrivesWhole) {
    const fs::path local = root_ / "local";
    const fs::path remoteFolder = root_ / "remote";
    fs::create_directories(local / "Z" / "sub");
    fs::create_directories(local / "Z" / "empty");
    writeRandomFile(local / "Z" / "one", 5000, 41);
    writeRandomFile(local / "Z" / "sub" / "two", 7000, 42);
    fs::create_directories(remoteFolder / "Y");

    const auto client = std::make_shared<SFTPClient>(readySession());
    (void)client->list(remote(remoteFolder / "Y"), false);
    SFTPClient(readySession()).removeTree(remote(remoteFolder / "Y"));

    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(TransferRequest::upload({local / "Z"}, remote(remoteFolder / "Y"),
                                                                  TransferConflictPolicy::overwrite, true));
    const TransferTask task = taskOf(*engine, updates, id, [](const TransferTask& each) {
        return each.state == TransferState::completed || each.state == TransferState::failed;
    });
    EXPECT_EQ(task.state, TransferState::completed) << task.errorMessage.value_or("");
    EXPECT_EQ(treeOf(remoteFolder / "Y" / "Z"), treeOf(local / "Z"));
    engine->close();
}

namespace {

// A server whose listings show an empty name, "../x", a name of 5000 bytes and, in one folder, a
// name longer than any answer the SFTP library takes apart from a listing.
class TransferEngineBrokenNamesLive : public TransferEngineLive {
protected:
    TransferEngineBrokenNamesLive() : TransferEngineLive(options()) {}

    static SSHServerOptions options() {
        SSHServerOptions options;
        options.sftpSubsystem = renamingSFTPSubsystem({{"blank", "HEX:", "unused"},
                                                       {"climbs", "../x", "unused"},
                                                       {"long", "REPEAT:5000:n", "unused"},
                                                       {"huge", "REPEAT:300000:h", "unused"}});
        return options;
    }
};

std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        found.insert(fs::relative(item.path(), folder).string() + (item.is_directory() ? "/" : ""));
    return found;
}

}  // namespace

// The empty name read as the end of the folder: the download said "传输完成 1/1 个文件" and
// after.txt never came. The long name paused the download, without a reason, on every resume.
TEST_F(TransferEngineBrokenNamesLive, ADownloadBringsEveryGoodFileAndSaysWhichNamesItLeftOutAndWhy) {
    const fs::path served = root_ / "served";
    const fs::path inbox = root_ / "inbox";
    fs::create_directories(served / "sub");
    writeFile(served / "before.txt", "before!");
    writeFile(served / "after.txt", "after!!");
    writeFile(served / "sub" / "inner.txt", "inner");
    for (const char* bad : {"blank", "climbs", "long"})
        writeFile(served / bad, "bad");
    writeFile(served / "sub" / "blank", "bad");
    fs::create_directories(root_ / "hugefolder");
    writeFile(root_ / "hugefolder" / "huge", "bad");
    writeFile(root_ / "hugefolder" / "fine.txt", "fine");

    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(
        TransferRequest::download({remote(served)}, inbox, TransferConflictPolicy::overwrite, true));
    const TransferTask done =
        taskOf(*engine, updates, id, [](const TransferTask& task) { return !isActive(task.state); });
    ASSERT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
    EXPECT_EQ(filesBelow(inbox / "served"),
              (std::set<std::string>{"before.txt", "after.txt", "sub/", "sub/inner.txt"}));
    EXPECT_EQ(readFile(inbox / "served" / "after.txt"), "after!!");
    EXPECT_EQ(done.progress.filesDone, 3);
    EXPECT_EQ(done.progress.filesTotal, 3);
    EXPECT_EQ(done.progress.filesSkipped, 0) << "no link was met";
    EXPECT_EQ(done.progress.namesSkipped.invalidName.count, 3);
    EXPECT_EQ(done.progress.namesSkipped.nameTooLong.count, 1);

    // What the panel says when it ends.
    TransferProgressRender::Memory memory;
    const auto shown = TransferProgressRender::render({done}, memory).notice;
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->headline, "传输完成");
    const std::string said = shown->plainText();
    for (const std::string& part :
         {std::string("3 个文件"), std::string("跳过 3 个名称非法的条目："), std::string("（空名称）"),
          std::string("../x"), "跳过 1 个名称过长的条目：" + std::string(32, 'n') + "…（5000 字节）"})
        EXPECT_NE(said.find(part), std::string::npos) << part << " not in: " << said;
    EXPECT_EQ(said.find("链接"), std::string::npos) << said;

    // A name that cannot even be read past fails the download with why, not a pause without one.
    const TransferID huge = engine->enqueue(TransferRequest::download(
        {remote(root_ / "hugefolder")}, inbox, TransferConflictPolicy::overwrite, true));
    const TransferTask failed = taskOf(*engine, updates, huge, [](const TransferTask& task) {
        return !isActive(task.state) || task.state == TransferState::paused;
    });
    EXPECT_EQ(failed.state, TransferState::failed);
    EXPECT_NE(failed.errorMessage.value_or("").find("名称超过 262143 字节"), std::string::npos)
        << failed.errorMessage.value_or("");
    engine->close();
}
