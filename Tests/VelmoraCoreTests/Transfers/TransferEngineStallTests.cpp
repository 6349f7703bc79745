// Transfers through a server that stops answering mid-way (its sftp-server, or every process of
// the connection, stopped with SIGSTOP past the answer limit) and then wakes. Every file reported
// done must be the file asked for, byte for byte: the library used to hand a step given up on's
// late answer to the next step of its kind, so later files got other files' bytes, and an upload
// "finished" into another file's partial file.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatches.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kWait = 120s;
// The answer limit in these tests, and how long the server stays stopped: past the limit.
constexpr const char* kAnswerSeconds = "2";
constexpr auto kStall = 3500ms;
// Renames a stopped server may have made without answering: one per SFTP session of a batch.
constexpr int kRenamesAtOnce = static_cast<int>(SFTPFileBatches::sessionsAtMost);

class TransferEngineStallLive : public SFTPServerTest {
protected:
    explicit TransferEngineStallLive(SSHServerOptions options = {}) : SFTPServerTest(std::move(options)) {}

    const ScopedVariable quickLimit_{"VELMORA_SFTP_ANSWER_SECONDS", std::string(kAnswerSeconds)};

    // Small files with contents of their own (their name first), of different sizes.
    static void makeFiles(const fs::path& folder, const std::string& prefix, int count, unsigned seed) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%04d.dat", prefix.c_str(), i);
            writeRandomFile(folder / name, 200 + static_cast<std::size_t>(i * 37 % 3000), seed + i);
        }
    }

    // Every file of `from` is in `to` with the same bytes; the number of files compared.
    static int expectSameFiles(const fs::path& from, const fs::path& to) {
        int compared = 0;
        for (const auto& entry : fs::directory_iterator(from)) {
            if (!entry.is_regular_file() ||
                entry.path().filename().string().ends_with(TransferStaging::suffix))
                continue;
            const fs::path other = to / entry.path().filename();
            EXPECT_TRUE(fs::exists(other)) << other;
            if (fs::exists(other)) {
                EXPECT_EQ(sha256OfFile(other), sha256OfFile(entry.path())) << other;
            }
            ++compared;
        }
        return compared;
    }

    static int entriesIn(const fs::path& folder) {
        std::error_code error;
        int count = 0;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            ++count;
        return count;
    }

    // Every process of the connection behind `client`, found before a transfer starts: finding
    // them reads every process's open files, which on a busy machine takes longer than a batch of
    // small files needs to finish.
    std::vector<pid_t> connection(SFTPClient& client) {
        (void)client.attributes(remote(root_));  // signed in and answering
        return server_.connectionProcesses();
    }

    // Stops the connection's `program` (all of it when empty) once `arrived()` reaches `count`,
    // bounded. Each transfer has an sftp-server of its own, started after the connection was found.
    static StoppedProcesses stopWhen(const std::function<int()>& arrived, int count,
                                     const std::vector<pid_t>& connection, const std::string& program) {
        for (int round = 0; round < 12'000 && arrived() < count; ++round)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(arrived(), count) << "the transfer never got that far";
        std::vector<pid_t> processes = childrenTree(connection, program);
        EXPECT_FALSE(processes.empty()) << "no " << program << " to stop";
        return StoppedProcesses(std::move(processes));
    }

    static TransferTask waitForTask(TransferEngine& engine, Stream<TransferEngine::Snapshot>& updates,
                                    const TransferID& id,
                                    const std::function<bool(const TransferTask&)>& accept) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        auto current = engine.snapshot();
        while (true) {
            for (const auto& task : current) {
                if (task.id == id && accept(task))
                    return task;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            if (auto next = updates.nextFor(200ms))
                current = std::move(*next);
        }
        ADD_FAILURE() << "the task never reached the state waited for";
        return {};
    }

    // Each finished file of `folder` (no partial files) by name, with what changes when it is
    // written again: a new file renamed into place has another inode and another change time.
    static std::map<std::string, std::pair<ino_t, std::int64_t>> finishedFiles(const fs::path& folder) {
        std::map<std::string, std::pair<ino_t, std::int64_t>> files;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            struct stat info {};
            if (name.ends_with(TransferStaging::suffix) || ::lstat(it->path().c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            files[name] = {info.st_ino, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
        }
        return files;
    }

    // How many of the files `before` lists are gone or were written again since.
    static int countWrittenAgain(const std::map<std::string, std::pair<ino_t, std::int64_t>>& before,
                                 const std::map<std::string, std::pair<ino_t, std::int64_t>>& after) {
        int written = 0;
        for (const auto& [file, identity] : before) {
            const auto found = after.find(file);
            if (found == after.end() || found->second != identity)
                ++written;
        }
        return written;
    }

    static bool settled(const TransferTask& task) { return !isActive(task.state); }
    static bool paused(const TransferTask& task) { return task.state == TransferState::paused; }
};

}  // namespace

TEST_F(TransferEngineStallLive, AFolderDownloadStalledMidWayResumesWithEveryFileItsOwn) {
    // The session's sftp-server stopped, then the whole server side of the connection.
    for (const std::string program : {"sftp-server", ""}) {
        SCOPED_TRACE(program.empty() ? "whole server" : program);
        const fs::path source = root_ / ("many" + program);
        const fs::path inbox = root_ / ("inbox" + program);
        makeFiles(source, "f", 600, 1);
        const auto client = std::make_shared<SFTPClient>(readySession());
        const std::vector<pid_t> processes = connection(*client);
        const auto engine = TransferEngine::create(client, 2);
        auto updates = engine->updates();
        const TransferID id = engine->enqueue(
            TransferRequest::download({remote(source)}, inbox, TransferConflictPolicy::overwrite, true),
            false);

        const fs::path arriving = inbox / source.filename();
        StoppedProcesses stopped = stopWhen([&] { return entriesIn(arriving); }, 128, processes, program);
        const TransferTask stopping = waitForTask(*engine, updates, id, paused);
        std::this_thread::sleep_for(kStall - 2s);
        stopped.resume();
        // The row says why it stopped and counts what is already on disk.
        ASSERT_TRUE(stopping.errorMessage) << "no reason given";
        EXPECT_NE(stopping.errorMessage->find("没有回应"), std::string::npos) << *stopping.errorMessage;
        EXPECT_GT(stopping.progress.filesDone, 0);
        EXPECT_EQ(stopping.progress.filesTotal, 600);

        engine->resume(id);
        const TransferTask done = waitForTask(*engine, updates, id, settled);
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(expectSameFiles(source, arriving), 600);
        engine->close();
    }
}

TEST_F(TransferEngineStallLive, AFileDownloadedAfterAStalledBatchIsThatFile) {
    const fs::path source = root_ / "dl_small";
    const fs::path inbox = root_ / "inbox";
    makeFiles(source, "s", 300, 7);
    fs::create_directories(root_ / "home");
    writeFile(root_ / "home" / ".profile", "# the profile, and nothing else\nexport PATH\n");
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID batch = engine->enqueue(
        TransferRequest::download({remote(source)}, inbox, TransferConflictPolicy::overwrite, true), false);
    StoppedProcesses stopped =
        stopWhen([&] { return entriesIn(inbox / source.filename()); }, 64, processes, "sftp-server");
    (void)waitForTask(*engine, updates, batch, paused);
    std::this_thread::sleep_for(kStall - 2s);
    stopped.resume();

    const TransferID single =
        engine->enqueue(TransferRequest::download({remote(root_ / "home" / ".profile")}, inbox,
                                                  TransferConflictPolicy::overwrite, true),
                        false);
    const TransferTask done = waitForTask(*engine, updates, single, settled);
    EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
    EXPECT_EQ(readFile(inbox / ".profile"), readFile(root_ / "home" / ".profile"));
    engine->close();
}

TEST_F(TransferEngineStallLive, AnUploadAfterAStalledBatchReachesItsOwnName) {
    const fs::path local = root_ / "local";
    const fs::path target = root_ / "target";
    makeFiles(local / "upb", "b", 600, 11);
    writeFile(local / "single.txt", "the single file's own forty-nine bytes of text.\n");
    fs::create_directories(target);
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID batch = engine->enqueue(
        TransferRequest::upload({local / "upb"}, remote(target), TransferConflictPolicy::overwrite, true),
        false);
    StoppedProcesses stopped =
        stopWhen([&] { return entriesIn(target / "upb"); }, 155, processes, "sftp-server");
    (void)waitForTask(*engine, updates, batch, paused);
    std::this_thread::sleep_for(kStall - 2s);
    stopped.resume();

    const TransferID single =
        engine->enqueue(TransferRequest::upload({local / "single.txt"}, remote(target),
                                                TransferConflictPolicy::overwrite, true),
                        false);
    const TransferTask uploaded = waitForTask(*engine, updates, single, settled);
    EXPECT_EQ(uploaded.state, TransferState::completed) << uploaded.errorMessage.value_or("");
    EXPECT_EQ(readFile(target / "single.txt"), readFile(local / "single.txt"));

    engine->resume(batch);
    const TransferTask resumed = waitForTask(*engine, updates, batch, settled);
    EXPECT_EQ(resumed.state, TransferState::completed) << resumed.errorMessage.value_or("");
    EXPECT_EQ(expectSameFiles(local / "upb", target / "upb"), 600);
    EXPECT_EQ(readFile(target / "single.txt"), readFile(local / "single.txt"));
    engine->close();
}

TEST_F(TransferEngineStallLive, ALargeDownloadThatHearsNothingSaysTheServerIsSilent) {
    const fs::path source = root_ / "big.bin";
    writeRandomFile(source, 64u << 20, 3);
    const ScopedVariable patient("VELMORA_SFTP_ANSWER_SECONDS", std::string("20"));
    const auto client = std::make_shared<SFTPClient>(readySession());
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(
        TransferRequest::download({remote(source)}, root_ / "inbox", TransferConflictPolicy::overwrite, true),
        false);
    (void)waitForTask(*engine, updates, id,
                      [](const TransferTask& task) { return task.progress.bytesDone > 0; });
    StoppedProcesses stopped(server_.connectionProcesses("sftp-server"));
    const TransferTask silent = waitForTask(*engine, updates, id, [](const TransferTask& task) {
        return task.progress.silentSeconds.has_value();
    });
    EXPECT_EQ(silent.state, TransferState::transferring);
    EXPECT_GE(*silent.progress.silentSeconds, 5);
    stopped.resume();
    const TransferTask done = waitForTask(*engine, updates, id, settled);
    EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
    EXPECT_FALSE(done.progress.silentSeconds);
    EXPECT_EQ(sha256OfFile(root_ / "inbox" / "big.bin"), sha256OfFile(source));
    engine->close();
}

// With the default limit (30 s, the session's own read time-out too) the library gave up on the read
// first; taken for a broken channel, the read was tried again and the pause came after 60 s.
TEST_F(TransferEngineStallLive, ADownloadPausesAtTheDefaultAnswerLimit) {
    const ScopedVariable defaultLimit("VELMORA_SFTP_ANSWER_SECONDS", std::nullopt);
    const fs::path source = root_ / "big.bin";
    writeRandomFile(source, 200u << 20, 5);
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(
        TransferRequest::download({remote(source)}, root_ / "inbox", TransferConflictPolicy::overwrite, true),
        false);
    const auto moved = [&] {
        const auto tasks = engine->snapshot();
        return tasks.empty() || tasks.front().progress.bytesDone == 0 ? 0 : 1;
    };
    StoppedProcesses stopped = stopWhen(moved, 1, processes, "sftp-server");
    const auto stoppedAt = std::chrono::steady_clock::now();
    const TransferTask stalled = waitForTask(*engine, updates, id, paused);
    const auto waited = std::chrono::steady_clock::now() - stoppedAt;
    stopped.resume();
    EXPECT_GE(waited, 28s);
    // Generous for a loaded machine, well short of two limits.
    EXPECT_LE(waited, 40s);
    EXPECT_EQ(stalled.errorMessage.value_or(""), "服务器 30 秒没有回应，已中止");
    engine->close();
}

// The cut that trims an upload's partial file back to its acknowledged bytes, after writes went
// unanswered, waited five seconds of its own once the limit had passed: the pause came at 35 s
// while the strip counted on past 30 and the reason said 30.
TEST_F(TransferEngineStallLive, AnUploadPausesAtTheDefaultAnswerLimit) {
    const ScopedVariable defaultLimit("VELMORA_SFTP_ANSWER_SECONDS", std::nullopt);
    const fs::path source = root_ / "local" / "big.bin";
    const fs::path target = root_ / "target";
    fs::create_directories(source.parent_path());
    fs::create_directories(target);
    writeRandomFile(source, 200u << 20, 7);
    const fs::path partial = target / TransferStaging::partName("big.bin");
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(
        TransferRequest::upload({source}, remote(target), TransferConflictPolicy::overwrite, true), false);
    const auto mebibytesIn = [&] {
        std::error_code error;
        const auto bytes = fs::file_size(partial, error);
        return error ? 0 : static_cast<int>(bytes >> 20);
    };
    StoppedProcesses stopped = stopWhen(mebibytesIn, 8, processes, "sftp-server");
    const auto stoppedAt = std::chrono::steady_clock::now();
    const TransferTask stalled = waitForTask(*engine, updates, id, paused);
    const auto waited = std::chrono::steady_clock::now() - stoppedAt;
    stopped.resume();
    EXPECT_GE(waited, 28s);
    EXPECT_LE(waited, 33s);
    EXPECT_EQ(stalled.errorMessage.value_or(""), "服务器 30 秒没有回应，已中止");
    engine->resume(id);
    const TransferTask done = waitForTask(*engine, updates, id, settled);
    EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
    EXPECT_EQ(sha256OfFile(target / "big.bin"), sha256OfFile(source));
    engine->close();
}

// The upload's sftp-server stopped mid-way and given up on; the file written anew meanwhile (same
// size, ordinary times); the upload continued once while the server still slept, and again once it
// had woken and written what it still had queued into the partial file, after the edit. That
// second continuation used to go on from the partial file, newer than the edit: "completed", with
// the old version's first bytes and the new one's tail.
TEST_F(TransferEngineStallLive, AnUploadGivenUpOnWaitsForItsServerAndThenContinuesOnlyTheSameSource) {
    constexpr std::size_t size = 48u << 20;
    const fs::path source = root_ / "local" / "big.bin";
    const fs::path target = root_ / "target";
    fs::create_directories(source.parent_path());
    fs::create_directories(target);
    writeRandomFile(source, size, 5);
    const fs::path partial = target / TransferStaging::partName("big.bin");
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferID id = engine->enqueue(
        TransferRequest::upload({source}, remote(target), TransferConflictPolicy::overwrite, true), false);

    const auto mebibytesIn = [&] {
        std::error_code error;
        const auto bytes = fs::file_size(partial, error);
        return error ? 0 : static_cast<int>(bytes >> 20);
    };
    StoppedProcesses stopped = stopWhen(mebibytesIn, 8, processes, "sftp-server");
    const TransferTask silent = waitForTask(*engine, updates, id, paused);
    ASSERT_TRUE(silent.errorMessage) << "no reason given";
    EXPECT_NE(silent.errorMessage->find("没有回应"), std::string::npos) << *silent.errorMessage;
    writeRandomFile(source, size, 6);

    // While the old server sleeps nothing is continued: the run waits for it, and gives up again.
    const auto kept = fs::file_size(partial);
    engine->resume(id);
    const TransferTask waited = waitForTask(*engine, updates, id, paused);
    EXPECT_TRUE(waited.errorMessage);
    EXPECT_EQ(fs::file_size(partial), kept);
    // Paused a second time, it still shows how far the file got, not "0%".
    EXPECT_GT(silent.progress.bytesDone, 0u);
    EXPECT_GE(waited.progress.bytesDone, silent.progress.bytesDone);

    stopped.resume();
    engine->resume(id);
    const TransferTask done = waitForTask(*engine, updates, id, settled);
    EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
    EXPECT_EQ(sha256OfFile(target / "big.bin"), sha256OfFile(source));
    EXPECT_EQ(done.startedOverBecause, "本地文件在上次传输之后有过改动");
    engine->close();
}

// A batch the server's silence paused continues on resume as one paused by the user does: the
// files already in place are counted, not written again. A finished file whose source was edited,
// or whose copy was removed, during the pause is sent again: counting it would report a file done
// that the destination lacks.
TEST_F(TransferEngineStallLive, AResumedBatchWritesNoFinishedFileAgain) {
    for (const auto direction : {TransferDirection::upload, TransferDirection::download}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string name = upload ? "up" : "down";
        const fs::path source = root_ / ("from-" + name) / "batch";
        const fs::path into = root_ / ("into-" + name);
        makeFiles(source, name, 300, upload ? 21 : 23);
        fs::create_directories(into);
        const auto client = std::make_shared<SFTPClient>(readySession());
        const std::vector<pid_t> processes = connection(*client);
        const auto engine = TransferEngine::create(client, 2);
        auto updates = engine->updates();
        const TransferID id = engine->enqueue(
            upload
                ? TransferRequest::upload({source}, remote(into), TransferConflictPolicy::overwrite, true)
                : TransferRequest::download({remote(source)}, into, TransferConflictPolicy::overwrite, true),
            false);

        const fs::path arriving = into / "batch";
        StoppedProcesses stopped =
            stopWhen([&] { return entriesIn(arriving); }, 100, processes, "sftp-server");
        const TransferTask stopping = waitForTask(*engine, updates, id, paused);
        auto before = finishedFiles(arriving);
        stopped.resume();
        ASSERT_TRUE(stopping.errorMessage) << "not paused by the silence";
        ASSERT_GE(before.size(), 2u);
        // Another size, so that even a whole-second modification time tells the edit apart.
        const std::string edited = before.begin()->first;
        writeRandomFile(source / edited, fs::file_size(source / edited) + 1, 99);
        before.erase(before.begin());
        const std::string removed = before.begin()->first;
        fs::remove(arriving / removed);
        before.erase(before.begin());

        engine->resume(id);
        const TransferTask done = waitForTask(*engine, updates, id, settled);
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(done.progress.filesDone, 300);
        EXPECT_EQ(done.progress.filesTotal, 300);
        EXPECT_EQ(expectSameFiles(source, arriving), 300);
        const int writtenAgain = countWrittenAgain(before, finishedFiles(arriving));
        // Renames go one at a time per SFTP session of a batch, and the server may be stopped after
        // making them but before answering: those files the engine never heard finish may go
        // again, one per session, no other.
        EXPECT_LE(writtenAgain, kRenamesAtOnce)
            << "of " << before.size() << " files in place before the resume";
        engine->close();
    }
}

// A folder transfer that failed on one file and was retried moved every file again, so the retry
// needed the space and the time of the whole folder (and failed again on a disk with room for
// what was missing). Files it had put in place stay as they are; one whose source changed since,
// or whose copy is no longer whole, is moved again.
TEST_F(TransferEngineStallLive, ARetriedFolderTransferMovesOnlyWhatIsMissingOrChanged) {
    for (const auto direction : {TransferDirection::upload, TransferDirection::download}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string name = upload ? "up" : "down";
        const fs::path source = root_ / ("again-from-" + name) / "batch";
        const fs::path arriving = root_ / ("again-into-" + name) / "batch";
        makeFiles(source, name, 40, upload ? 41 : 43);
        // A folder with a file in it where one file goes: that file cannot be put in place.
        const fs::path blocked = arriving / (name + "0020.dat");
        fs::create_directories(blocked);
        writeRandomFile(blocked / "kept", 10, 5);
        const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2);
        auto updates = engine->updates();
        const TransferID id =
            engine->enqueue(upload ? TransferRequest::upload({source}, remote(arriving.parent_path()),
                                                             TransferConflictPolicy::overwrite, true)
                                   : TransferRequest::download({remote(source)}, arriving.parent_path(),
                                                               TransferConflictPolicy::overwrite, true),
                            false);
        const TransferTask failed = waitForTask(*engine, updates, id, settled);
        ASSERT_EQ(failed.state, TransferState::failed);
        auto before = finishedFiles(arriving);
        ASSERT_EQ(before.size(), 39u);

        fs::remove_all(blocked);
        // Another size, so that even a whole-second modification time tells the edit apart.
        const std::string edited = before.begin()->first;
        writeRandomFile(source / edited, fs::file_size(source / edited) + 1, 99);
        before.erase(before.begin());
        const std::string cut = before.begin()->first;
        fs::resize_file(arriving / cut, fs::file_size(arriving / cut) / 2);
        before.erase(before.begin());

        const auto again = engine->retry(id);
        ASSERT_TRUE(again);
        const TransferTask done = waitForTask(*engine, updates, *again, settled);
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(done.progress.filesDone, 40);
        EXPECT_EQ(done.progress.filesAlreadyThere, 37);
        EXPECT_EQ(expectSameFiles(source, arriving), 40);
        EXPECT_EQ(countWrittenAgain(before, finishedFiles(arriving)), 0);
        engine->close();
    }
}

// After a restart the next engine moved a stopped folder transfer's finished files again: the
// queue file did not keep them. It does now, and the next engine leaves them in place.
TEST_F(TransferEngineStallLive, AFolderTransferStoppedAndRestartedMovesNoFinishedFileAgain) {
    const TemporaryHome home;
    const std::string endpoint = TestSSHServer::loginUser() + "@127.0.0.1:" + std::to_string(server_.port());
    const auto store = std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL());
    for (const auto direction : {TransferDirection::upload, TransferDirection::download}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string name = upload ? "up" : "down";
        const fs::path source = root_ / ("restart-from-" + name) / "batch";
        const fs::path into = root_ / ("restart-into-" + name);
        const fs::path arriving = into / "batch";
        makeFiles(source, name, 300, upload ? 51 : 53);
        fs::create_directories(into);
        std::map<std::string, std::pair<ino_t, std::int64_t>> before;
        {
            const auto client = std::make_shared<SFTPClient>(readySession());
            const std::vector<pid_t> processes = connection(*client);
            const auto engine = TransferEngine::create(client, 2, endpoint, store);
            auto updates = engine->updates();
            const TransferID id =
                engine->enqueue(upload ? TransferRequest::upload({source}, remote(into),
                                                                 TransferConflictPolicy::overwrite, true)
                                       : TransferRequest::download({remote(source)}, into,
                                                                   TransferConflictPolicy::overwrite, true));
            StoppedProcesses stopped =
                stopWhen([&] { return entriesIn(arriving); }, 100, processes, "sftp-server");
            (void)waitForTask(*engine, updates, id, paused);
            before = finishedFiles(arriving);
            engine->waitForPendingWrites();
            // Killed: nothing more is written.
            engine->close();
            stopped.resume();
        }
        ASSERT_GE(before.size(), 2u);
        const auto entries = store->entries(endpoint);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_GE(entries[0].finishedFiles.size() + kRenamesAtOnce, before.size());

        const auto engine =
            TransferEngine::create(std::make_shared<SFTPClient>(readySession()), 2, endpoint, store);
        auto updates = engine->updates();
        engine->restorePersisted();
        const auto restored = engine->snapshot();
        ASSERT_EQ(restored.size(), 1u);
        const TransferTask done = waitForTask(*engine, updates, restored[0].id, settled);
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(done.progress.filesDone, 300);
        EXPECT_GE(done.progress.filesAlreadyThere + kRenamesAtOnce, static_cast<int>(before.size()));
        EXPECT_EQ(expectSameFiles(source, arriving), 300);
        const int writtenAgain = countWrittenAgain(before, finishedFiles(arriving));
        // As on a resume: the files whose renames the stopped server made but never answered may
        // go again, no other.
        EXPECT_LE(writtenAgain, kRenamesAtOnce)
            << "of " << before.size() << " files in place before the restart";
        engine->close();
    }
}

// A transfer the server's silence paused, whose partial file a new send of the same file then took
// over and put in place: cancelled, its row said the partial file stayed for a resume and offered
// to delete it, which failed with "远端路径不存在".
TEST_F(TransferEngineStallLive, APausedTransferWhosePartialFileANewSendTookOverNoLongerClaimsIt) {
    constexpr std::size_t size = 24u << 20;
    const fs::path source = root_ / "local" / "up300.bin";
    const fs::path target = root_ / "target";
    fs::create_directories(source.parent_path());
    fs::create_directories(target);
    writeRandomFile(source, size, 9);
    const fs::path partial = target / TransferStaging::partName("up300.bin");
    const auto client = std::make_shared<SFTPClient>(readySession());
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 2);
    auto updates = engine->updates();
    const TransferRequest request =
        TransferRequest::upload({source}, remote(target), TransferConflictPolicy::overwrite, true);
    const TransferID first = engine->enqueue(request, false);
    const auto mebibytesIn = [&] {
        std::error_code error;
        const auto bytes = fs::file_size(partial, error);
        return error ? 0 : static_cast<int>(bytes >> 20);
    };
    StoppedProcesses stopped = stopWhen(mebibytesIn, 4, processes, "sftp-server");
    (void)waitForTask(*engine, updates, first, paused);
    stopped.resume();

    const TransferID second = engine->enqueue(request, false);
    const TransferTask sent = waitForTask(*engine, updates, second, settled);
    EXPECT_EQ(sent.state, TransferState::completed) << sent.errorMessage.value_or("");
    EXPECT_EQ(sha256OfFile(target / "up300.bin"), sha256OfFile(source));
    engine->cancel(first);
    const TransferTask cancelled = waitForTask(*engine, updates, first, settled);
    EXPECT_TRUE(cancelled.partialFileTakenOver);
    EXPECT_FALSE(cancelled.partialFileResumable);
    int removals = 0;
    EXPECT_EQ(engine->removeLeftPartialFile(first, [&](const std::string&) { ++removals; }),
              TransferEngine::PartialFileRemoval::takenOver);
    EXPECT_EQ(removals, 0);
    engine->close();
}

namespace {

// The link carries 96 KiB a second each way, 2 KiB at a time: a whole read answer or write (up to
// 255 KiB) takes seconds, longer still behind those of the transfers sharing the link.
constexpr int kLinkBytesPerSecond = 96 * 1024;

class TransferEngineSlowLinkLive : public TransferEngineStallLive {
protected:
    TransferEngineSlowLinkLive() : TransferEngineStallLive(options()) {}
    static SSHServerOptions options() {
        SSHServerOptions options;
        options.sftpSubsystem = tricklingSFTPSubsystem(kLinkBytesPerSecond);
        return options;
    }

    // Runs the transfers side by side to their end; the first of their rows that read silent
    // meanwhile, if any.
    static std::optional<std::string> firstSilentRow(Stream<TransferEngine::Snapshot>& updates,
                                                     const std::vector<TransferID>& ids) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        std::map<TransferID, TransferTask> last;
        int movingRows = 0;
        std::optional<std::string> silent;
        const auto allSettled = [&] {
            return last.size() == ids.size() &&
                   std::ranges::all_of(last, [](const auto& entry) { return settled(entry.second); });
        };
        while (!allSettled() && std::chrono::steady_clock::now() < deadline) {
            const auto next = updates.nextFor(200ms);
            if (!next)
                continue;
            for (const TransferTask& task : *next) {
                if (std::ranges::find(ids, task.id) == ids.end())
                    continue;
                last[task.id] = task;
                if (task.state != TransferState::transferring)
                    continue;
                ++movingRows;
                if (task.progress.silentSeconds && !silent)
                    silent = task.progress.currentFile.value_or("?") + " silent for " +
                             std::to_string(*task.progress.silentSeconds) + " s at " +
                             std::to_string(task.progress.bytesDone) + " bytes";
            }
        }
        EXPECT_TRUE(allSettled()) << "the transfers never finished";
        EXPECT_GT(movingRows, 0);
        for (const auto& [id, task] : last)
            EXPECT_EQ(task.state, TransferState::completed) << task.errorMessage.value_or("");
        return silent;
    }
};

}  // namespace

// Transfers sharing a slow link counted their bytes only as each whole read answer or write
// acknowledgement came in, and the rows read "服务器 8 秒没有回应" while the bytes were moving; the
// answer limit, counted the same way, paused them "服务器 30 秒没有回应，已中止". Here the limit is
// shorter than one answer takes to arrive. A server that truly stops still says so.
TEST_F(TransferEngineSlowLinkLive, TransfersSharingASlowLinkAreNeverCalledSilentUntilTheServerStops) {
    std::optional<ScopedVariable> limit(std::in_place, "VELMORA_SFTP_ANSWER_SECONDS", std::string("4"));
    const auto client = std::make_shared<SFTPClient>(readySession());
    const auto engine = TransferEngine::create(client, 3);
    auto updates = engine->updates();
    for (const auto direction : {TransferDirection::download, TransferDirection::upload}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path from = root_ / (upload ? "local" : "served");
        const fs::path into = root_ / (upload ? "uploaded" : "downloaded");
        fs::create_directories(from);
        fs::create_directories(into);
        std::vector<TransferID> ids;
        for (const std::string name : {"a.bin", "b.bin", "c.bin"}) {
            writeRandomFile(from / name, 384u << 10, static_cast<unsigned>(name[0]) + (upload ? 1 : 0));
            ids.push_back(
                engine->enqueue(upload ? TransferRequest::upload({from / name}, remote(into),
                                                                 TransferConflictPolicy::overwrite, true)
                                       : TransferRequest::download({remote(from / name)}, into,
                                                                   TransferConflictPolicy::overwrite, true),
                                false));
        }
        const std::optional<std::string> silent = firstSilentRow(updates, ids);
        EXPECT_FALSE(silent) << *silent;
        EXPECT_EQ(expectSameFiles(from, into), 3);
    }

    // The whole server side stopped mid-way: nothing moves, and the row says so, also while the
    // bytes of an upload could still go out into the connection's buffers.
    limit.emplace("VELMORA_SFTP_ANSWER_SECONDS", std::nullopt);
    const std::vector<pid_t> processes = connection(*client);
    for (const auto direction : {TransferDirection::download, TransferDirection::upload}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "stopped upload" : "stopped download");
        const fs::path from = root_ / (upload ? "local" : "served") / "stall.bin";
        const fs::path into = root_ / "stalled";
        writeRandomFile(from, 1u << 20, upload ? 8 : 9);
        fs::create_directories(into);
        const TransferID stalled = engine->enqueue(
            upload ? TransferRequest::upload({from}, remote(into), TransferConflictPolicy::overwrite, true)
                   : TransferRequest::download({remote(from)}, into, TransferConflictPolicy::overwrite, true),
            false);
        // Stopped once its first bytes are through, the rest still on the way.
        const fs::path partial = upload ? into / TransferStaging::partName("stall.bin")
                                        : TransferStaging::localPartURL(into / "stall.bin");
        const auto begun = [&] {
            std::error_code error;
            return fs::file_size(partial, error) > 0 && !error ? 1 : 0;
        };
        StoppedProcesses stopped = stopWhen(begun, 1, processes, "");
        const TransferTask silent = waitForTask(*engine, updates, stalled, [](const TransferTask& task) {
            return task.progress.silentSeconds.has_value();
        });
        EXPECT_EQ(silent.state, TransferState::transferring);
        EXPECT_GE(silent.progress.silentSeconds.value_or(0), 5);
        stopped.resume();
        engine->cancel(stalled);
        EXPECT_EQ(waitForTask(*engine, updates, stalled, settled).state, TransferState::cancelled);
    }
    engine->close();
}

namespace {

// One link between the program and the server for every channel of the connection, as over a slow
// network: 128 KiB a second each way, a few KiB at a time.
constexpr std::size_t kSharedLinkBytesPerSecond = 128 * 1024;

class TransferEngineSharedLinkLive : public TransferEngineStallLive {
protected:
    LoopbackSlowLink link_{static_cast<std::uint16_t>(server_.port()), kSharedLinkBytesPerSecond};

    // Bytes done of `id` by the engine's last word.
    static std::uint64_t bytesDone(TransferEngine& engine, const TransferID& id) {
        for (const TransferTask& task : engine.snapshot()) {
            if (task.id == id)
                return task.progress.bytesDone;
        }
        return 0;
    }
};

}  // namespace

// Behind a long transfer on a slow link, a queued small file ("服务器 30 秒没有回应，已中止") and a
// listing of a folder ("无法读取该目录") were given up on as unanswered: their answers waited behind
// megabytes of the transfer's, which came in all along. Here the limit (2 s) is far shorter than
// those took. A listing is a few round trips, and each waits behind what the transfer keeps on its
// way: it must not be megabytes, or a listing takes minutes on a slow link.
TEST_F(TransferEngineSharedLinkLive, AQueuedFileAndAListingBehindALongTransferAreAnswered) {
    const fs::path local = root_ / "local";
    const fs::path served = root_ / "served";
    fs::create_directories(local);
    fs::create_directories(served / "folder");
    writeFile(served / "folder" / "a", "a");
    writeFile(served / "folder" / "b", "b");
    const auto client = std::make_shared<SFTPClient>(readySession(link_.port()));
    const auto engine = TransferEngine::create(client, 3);
    auto updates = engine->updates();
    for (const auto direction : {TransferDirection::download, TransferDirection::upload}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path from = upload ? local : served;
        const fs::path into = root_ / (upload ? "uploaded" : "downloaded");
        fs::create_directories(into);
        const std::string big = upload ? "up.bin" : "down.bin";
        const std::string small = upload ? "up.txt" : "down.txt";
        writeRandomFile(from / big, 16u << 20, upload ? 31 : 32);
        writeFile(from / small, "hello world");
        const auto request = [&](const std::string& name) {
            return upload ? TransferRequest::upload({from / name}, remote(into),
                                                    TransferConflictPolicy::overwrite, true)
                          : TransferRequest::download({remote(from / name)}, into,
                                                      TransferConflictPolicy::overwrite, true);
        };
        const TransferID running = engine->enqueue(request(big), false);
        (void)waitForTask(*engine, updates, running,
                          [](const TransferTask& task) { return task.progress.bytesDone >= (512u << 10); });

        const TransferID queued = engine->enqueue(request(small), false);
        const std::uint64_t movedBefore = bytesDone(*engine, running);
        std::vector<std::string> listed;
        try {
            for (const RemoteEntry& entry : client->list(remote(served / "folder"), true).entries)
                listed.push_back(entry.name);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the listing failed: " << error.what();
        }
        const std::uint64_t movedMeanwhile = bytesDone(*engine, running) - movedBefore;
        EXPECT_EQ(listed, (std::vector<std::string>{"a", "b"}));
        EXPECT_LT(movedMeanwhile, 2u << 20) << "the listing waited behind megabytes";
        const TransferTask done = waitForTask(*engine, updates, queued, settled);
        EXPECT_EQ(done.state, TransferState::completed) << done.errorMessage.value_or("");
        EXPECT_EQ(readFile(into / small), "hello world");

        const TransferTask behind =
            waitForTask(*engine, updates, running, [](const TransferTask&) { return true; });
        EXPECT_EQ(behind.state, TransferState::transferring) << behind.errorMessage.value_or("");
        engine->cancel(running);
        EXPECT_EQ(waitForTask(*engine, updates, running, settled).state, TransferState::cancelled);
    }
    engine->close();
}

// Bytes coming in for any channel hold the limit off, the connection's own chatter does not: with
// keepalive answers twice within every limit, a server whose SFTP side stopped is still given up
// on at the limit, by the transfer and by a listing.
TEST_F(TransferEngineSharedLinkLive, AServerWhoseSFTPSideStoppedIsGivenUpOnThroughItsChatter) {
    const ScopedVariable limit("VELMORA_SFTP_ANSWER_SECONDS", std::string("4"));
    constexpr double kKeepaliveSeconds = 2;
    const fs::path served = root_ / "served";
    fs::create_directories(served / "folder");
    writeRandomFile(served / "down.bin", 16u << 20, 33);
    const auto client = std::make_shared<SFTPClient>(readySession(link_.port(), kKeepaliveSeconds));
    const std::vector<pid_t> processes = connection(*client);
    const auto engine = TransferEngine::create(client, 3);
    auto updates = engine->updates();
    const TransferID running =
        engine->enqueue(TransferRequest::download({remote(served / "down.bin")}, root_ / "inbox",
                                                  TransferConflictPolicy::overwrite, true),
                        false);
    const auto moving = [&] { return bytesDone(*engine, running) >= (512u << 10) ? 1 : 0; };
    StoppedProcesses stopped = stopWhen(moving, 1, processes, "sftp-server");

    const TransferTask paused = waitForTask(*engine, updates, running, TransferEngineStallLive::paused);
    EXPECT_EQ(paused.errorMessage.value_or(""), "服务器 4 秒没有回应，已中止");
    const FileTransferError listing =
        expectTransferError([&] { (void)client->list(remote(served / "folder"), true); });
    EXPECT_EQ(listing.kind(), FileTransferError::Kind::noAnswer) << listing.what();
    EXPECT_STREQ(listing.what(), "服务器 4 秒没有回应，已中止");
    stopped.resume();
    engine->cancel(running);
    EXPECT_EQ(waitForTask(*engine, updates, running, settled).state, TransferState::cancelled);
    engine->close();
}
