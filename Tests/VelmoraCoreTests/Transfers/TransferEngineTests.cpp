/*
 * Checks the transfer engine from outside: uploads and downloads run against a fake SFTP client
 * whose root is a temporary folder, and are judged by the files that land, the client's call log
 * and the published snapshots. A typical test builds an engine, installs a hook on the client,
 * enqueues requests and waits for a state. The hooks run on the transfer's own threads, so
 * latches, counters and an identifier box carry the order between them and the test. Time for
 * ticks, retry pauses and ages comes from a manual clock, which must be advanced only after the
 * expected sleeper is waiting. The later tests add a queue file shared by successive engines, to
 * check what is saved, restored, owned and dropped.
 */
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferFailure.hpp"
#include "VelmoraCore/Transfers/TransferPersistence.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FakeSFTPClient.hpp"
#include "Support/ManualTransferClock.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Real time, not the manual clock's. A wait that succeeds returns at once, so the whole length is
// spent only when the expected event does not come.
constexpr auto kWait = 10s;

// A latch the test opens to let a blocked chunk go on; bounded so a broken test cannot hang.
class Latch {
public:
    // The flag stays set for good: a thread that reaches waitOpen() after this passes without
    // blocking, so it does not matter which side comes first.
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // A timeout is not reported. The blocked thread simply goes on, and the test has to notice
    // through its later expectations.
    void waitOpen() {
        std::unique_lock lock(mutex_);
        // The predicate is read under the lock before sleeping and after each wakeup, which covers
        // both a latch opened earlier and a spurious wakeup.
        changed_.wait_for(lock, kWait, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Counts arrivals at a point and lets the test wait for the n-th.
class Arrivals {
public:
    // Called from hooks on the transfer threads. The count is raised under the lock, so a test
    // about to sleep cannot miss the change.
    void arrive() {
        {
            const std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // The count is a running total since construction and is not used up by waiting: waitFor(5)
    // after three arrivals needs two more. Returns false on a timeout, so callers can assert on
    // it.
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// An identifier that a hook on the transfer's thread may need before enqueue has returned it.
class IdBox {
public:
    // The test calls this right after enqueue returns. A hook already blocked in get() then goes
    // on with the real identifier.
    void set(const TransferID& id) {
        {
            const std::lock_guard lock(mutex_);
            id_ = id;
        }
        changed_.notify_all();
    }
    // Blocks the transfer's thread until the test has stored the identifier. Without this a fast
    // transfer could reach its hook first and pause or cancel an empty identifier.
    TransferID get() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWait, [this] { return id_.has_value(); });
        // After a timeout the caller gets a default identifier instead of an exception on the
        // transfer's thread.
        return id_.value_or(TransferID{});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Optional, so that "not stored yet" differs from a stored identifier of whatever value.
    std::optional<TransferID> id_;
};

// Gives each test its own folder with two sides: `server` is the root the fake client serves,
// `local` plays this computer. A remote path such as /up/a is therefore checked as server() /
// "up/a".
class TransferEngineTest : public ::testing::Test {
protected:
    // Only the two roots are made. Folders such as /up are left for the engine to create, which
    // several tests count.
    void SetUp() override {
        fs::create_directories(server());
        fs::create_directories(local());
    }

    // Closes the engine before the members it works with are destroyed.
    void TearDown() override {
        // Null in a test that drives the engine's parts directly and makes no engine.
        if (engine_)
            engine_->close();
    }

    fs::path server() const { return folder_.path() / "server"; }
    fs::path local() const { return folder_.path() / "local"; }

    // Replaces the client, the engine and the stream together, so hooks and the call log start
    // empty and must be set up again after each call. With the default of 4 bytes a chunk, a
    // forty-byte file is ten chunks; stopping once chunk 2 is written leaves 3 × 4 = 12 bytes.
    std::shared_ptr<TransferEngine> makeEngine(int slots, std::size_t chunkBytes = 4) {
        client_ = std::make_shared<test::FakeSFTPClient>(server(), chunkBytes);
        // No endpoint key and no store: these engines keep their queue in memory only.
        engine_ = TransferEngine::create(client_, slots, std::nullopt, nullptr, {}, clock_);
        // Subscribed before a test can enqueue anything, so the stream covers the whole life of
        // its tasks.
        updates_ = engine_->updates();
        return engine_;
    }

    // The current snapshot if it satisfies `accept`, else the next published one that does; fails
    // the test after a bounded wait.
    TransferEngine::Snapshot waitFor(const std::function<bool(const TransferEngine::Snapshot&)>& accept) {
        // The current state is looked at first because an earlier wait may already have read the
        // matching snapshot off the stream, and an idle engine may publish no other.
        if (auto current = engine_->snapshot(); accept(current))
            return current;
        // A steady clock on real time: the manual clock stands still here and could not end the
        // loop.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Short slices let the deadline be checked even while nothing is published.
            auto next = updates_.nextFor(100ms);
            if (next && accept(*next))
                return *next;
        }
        ADD_FAILURE() << "no snapshot matched in time";
        // The failure above does not stop the test, so the caller still gets a real snapshot to
        // compare against.
        return engine_->snapshot();
    }

    // Lets the sleeping ticker take its next tick `step` later; the task's progress as that tick
    // left it, once a snapshot has published it. The ticker asleep again means the tick was taken;
    // snapshots published before it may still arrive first, so the stream is read up to this one.
    TransferProgress tick(const TransferID& id, std::chrono::milliseconds step) {
        // The clock moves only once the ticker sleeps; a step taken earlier could pass before its
        // 150 ms wait had begun. The step may be longer than 150 ms: the ticker then wakes once,
        // with more time gone by.
        EXPECT_TRUE(clock_->waitForSleeper(150ms));
        clock_->advance(step);
        EXPECT_TRUE(clock_->waitForSleeper(150ms));
        // Read directly from the engine, as the stream may still hold older snapshots.
        const TransferProgress ticked = taskIn(engine_->snapshot(), id).progress;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto next = updates_.nextFor(100ms);
            // Compares the whole progress value, not a field or two, so a snapshot that differs in
            // its speed or silence is passed over.
            if (next && taskIn(*next, id).progress == ticked)
                return ticked;
        }
        ADD_FAILURE() << "the tick was not published";
        return ticked;
    }

    // Matches identifier and state together. After a timeout the returned task is the one in the
    // latest snapshot, in whatever state it has, so the caller's own expectations fail as well.
    TransferTask waitForState(const TransferID& id, TransferState state) {
        const auto found = waitFor([&](const auto& snapshot) {
            for (const auto& task : snapshot) {
                if (task.id == id && task.state == state)
                    return true;
            }
            return false;
        });
        return taskIn(found, id);
    }

    // An absent task comes back as a default one. Tests use this to prove that a row is gone: its
    // id then equals TransferID{}.
    static TransferTask taskIn(const TransferEngine::Snapshot& snapshot, const TransferID& id) {
        for (const auto& task : snapshot) {
            if (task.id == id)
                return task;
        }
        return {};
    }

    static int countIn(const TransferEngine::Snapshot& snapshot, TransferState state) {
        int count = 0;
        for (const auto& task : snapshot)
            count += task.state == state ? 1 : 0;
        return count;
    }

    // The name may contain folders, as in "site/css/a.css"; the parents are made first.
    fs::path makeLocalFile(const std::string& name, const std::string& contents) {
        const fs::path path = local() / name;
        fs::create_directories(path.parent_path());
        test::writeFile(path, contents);
        return path;
    }

    // The target is /up plus the file's own name, which is why hooks and call-log checks look for
    // paths such as /up/big and partial files such as /up/.big.velmora-part.
    TransferID uploadOne(const fs::path& file,
                         TransferConflictPolicy policy = TransferConflictPolicy::overwrite,
                         bool resume = true) {
        return engine_->enqueue(TransferRequest::upload({file}, RemotePath("/up"), policy, resume));
    }

    // Declared first, so destroyed last: the folder outlives the engine and client that work
    // inside it.
    test::TemporaryDirectory folder_{"velmora-engine"};
    // One clock for the whole test. It is not replaced by makeEngine(), so a second engine starts
    // at the time the first one reached.
    std::shared_ptr<test::ManualTransferClock> clock_ = std::make_shared<test::ManualTransferClock>();
    std::shared_ptr<test::FakeSFTPClient> client_;
    std::shared_ptr<TransferEngine> engine_;
    // The single stream that waitFor() and tick() both read. A snapshot taken by one is gone for
    // the other, which is why each of them also asks the engine directly.
    Stream<TransferEngine::Snapshot> updates_;
};

// A listening Unix socket at `path`, as a keyring or an agent leaves in a home folder.
class SocketFile {
public:
    // bind() is what creates the entry in the folder, and the entry is all the planners look at;
    // nothing ever connects to it.
    explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // sun_path is a short fixed array. A temporary folder with a long path would be cut by the
        // copy below and bind somewhere else.
        EXPECT_LT(text.size(), sizeof address.sun_path) << text;
        // At most size minus one bytes are copied into a zeroed structure, so the path stays
        // terminated.
        text.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << text;
    }
    // Leaves -1 behind, so a vector can move its elements while growing without closing a
    // descriptor twice.
    SocketFile(SocketFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    SocketFile& operator=(SocketFile&&) = delete;
    // Closes the descriptor only. The entry stays in the folder, so a test can go on looking at it
    // until the temporary directory goes.
    ~SocketFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    // Owned by this object; -1 once moved from.
    int fd_;
};

// Forty bytes that split into ten different chunks of four ("0123", "4567", "89ab" and so on), so
// a chunk lost, repeated or written at the wrong offset shows in the contents.
const std::string kForty = "0123456789abcdefghijABCDEFGHIJ0123456789";

}  // namespace

// One tree goes up and comes back down, covering nested, hidden and empty entries beside a single
// file.
TEST_F(TransferEngineTest, MovesFolderTreesUpAndDownWithFullProgress) {
    makeEngine(3);
    makeLocalFile("site/index.html", "<html></html>");
    makeLocalFile("site/css/a.css", "body{}");
    makeLocalFile("site/.hidden", "h");
    // No file inside would bring this folder along, so it arrives only if folders are planned as
    // items of their own.
    fs::create_directories(local() / "site/empty");
    const fs::path notes = makeLocalFile("notes.txt", kForty);

    const TransferID up = engine_->enqueue(TransferRequest::upload(
        {notes, local() / "site"}, RemotePath("/srv/www"), TransferConflictPolicy::overwrite, true));
    const TransferTask uploaded = waitForState(up, TransferState::completed);
    // Folders are not counted: the four are index.html, a.css, .hidden and notes.txt.
    EXPECT_EQ(uploaded.progress.filesDone, 4);
    EXPECT_EQ(uploaded.progress.filesTotal, 4);
    // The sizes are known from planning: notes.txt 40, index.html 13, a.css 6 and .hidden 1, sixty
    // in all.
    EXPECT_EQ(uploaded.progress.bytesTotal, std::optional<std::uint64_t>(40 + 13 + 6 + 1));
    EXPECT_EQ(uploaded.progress.bytesDone, 60u);
    EXPECT_FALSE(uploaded.errorMessage);
    EXPECT_EQ(test::readFile(server() / "srv/www/site/css/a.css"), "body{}");
    EXPECT_EQ(test::readFile(server() / "srv/www/site/.hidden"), "h");
    EXPECT_EQ(test::readFile(server() / "srv/www/notes.txt"), kForty);
    EXPECT_TRUE(fs::is_directory(server() / "srv/www/site/empty"));
    // The data is written under this name first. Once the transfer is complete only the target may
    // remain.
    EXPECT_FALSE(fs::exists(server() / "srv/www/.notes.txt.velmora-part"));

    // Not created here: the download has to make its own destination folder.
    const fs::path inbox = folder_.path() / "inbox";
    // Fetches what the upload above put on the server, so the round trip also proves that the
    // uploaded tree is readable.
    const TransferID down = engine_->enqueue(
        TransferRequest::download({RemotePath("/srv/www/site"), RemotePath("/srv/www/notes.txt")}, inbox,
                                  TransferConflictPolicy::overwrite, true));
    const TransferTask downloaded = waitForState(down, TransferState::completed);
    EXPECT_EQ(downloaded.progress.filesDone, 4);
    EXPECT_EQ(test::readFile(inbox / "site/index.html"), "<html></html>");
    EXPECT_EQ(test::readFile(inbox / "notes.txt"), kForty);
    EXPECT_TRUE(fs::is_directory(inbox / "site/empty"));
    EXPECT_FALSE(fs::exists(inbox / ".notes.txt.velmora-part"));
}

// Five uploads compete for two slots. The first chunk of each is held, so the state can be looked
// at while it cannot change.
TEST_F(TransferEngineTest, RunsNoMoreThanTheLimitAndStartsWaitingTasksInOrder) {
    makeEngine(2);
    Latch release;
    Arrivals started;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Blocking at chunk 0 holds each transfer after it has taken its slot and before it has
        // written anything.
        if (chunk.index == 0) {
            started.arrive();
            release.waitOpen();
        }
    });
    std::vector<TransferID> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(uploadOne(makeLocalFile("f" + std::to_string(i), kForty)));
    // Both slots are now held by blocked transfers, so the snapshot below cannot change between
    // its checks.
    ASSERT_TRUE(started.waitFor(2));
    const auto running = engine_->snapshot();
    EXPECT_EQ(countIn(running, TransferState::transferring), 2);
    EXPECT_EQ(countIn(running, TransferState::queued), 3);
    // The first two enqueued are the ones running; a later one may not overtake them.
    EXPECT_EQ(taskIn(running, ids[0]).state, TransferState::transferring);
    EXPECT_EQ(taskIn(running, ids[1]).state, TransferState::transferring);
    release.open();
    for (const auto& id : ids)
        waitForState(id, TransferState::completed);
    // The snapshot shows one moment only. The client's peak covers the whole run, including the
    // handovers after the latch opened.
    EXPECT_EQ(client_->peakConcurrentTransfers(), 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(test::readFile(server() / ("up/f" + std::to_string(i))), kForty);
}

// Pausing parks the running thread inside its upload. The same call goes on after resume, which
// the call log proves.
TEST_F(TransferEngineTest, PauseHoldsAtAChunkBoundaryAndResumeContinuesTheSameRun) {
    makeEngine(1);
    IdBox box;
    Arrivals pausedAtThird;
    // Written on the transfer's thread and read by the test, hence atomic.
    std::atomic<int> furthestChunk = -1;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // The second file passes the same hook and must not pause the first one again.
        if (chunk.remote.raw() != "/up/big")
            return;
        furthestChunk = chunk.index;
        if (chunk.index == 2) {
            // The pause is asked for from inside chunk 2's hook. That chunk is still written and
            // the thread stops before chunk 3, which makes the 12 bytes checked below.
            engine_->pause(box.get());
            pausedAtThird.arrive();
        }
    });
    const fs::path file = makeLocalFile("big", kForty);
    // The second task must start while the first is parked: a paused run frees its slot.
    const fs::path other = makeLocalFile("other", "xyz");
    const TransferID id = uploadOne(file);
    box.set(id);
    ASSERT_TRUE(pausedAtThird.waitFor(1));
    // The engine has one slot, so this upload can complete only if the parked one gave its slot
    // up.
    const TransferID second = uploadOne(other);
    waitForState(second, TransferState::completed);
    // The parked run's ticker goes on; its report shows chunk 2 written, and no chunk after it.
    bool reported = false;
    // How many ticks pass before the written chunk shows is not fixed, so ticks are taken until
    // the report says 12 bytes, with a bound of fifty.
    for (int tick = 0; tick < 50 && !reported; ++tick) {
        ASSERT_TRUE(clock_->waitForSleeper(150ms));
        clock_->advance(150ms);
        const auto snapshot = updates_.nextFor(kWait);
        reported = snapshot && taskIn(*snapshot, id).progress.bytesDone == 12;
    }
    EXPECT_TRUE(reported);
    // The ticks publish progress but must not change the state.
    EXPECT_EQ(taskIn(engine_->snapshot(), id).state, TransferState::paused);
    EXPECT_EQ(fs::file_size(server() / "up/.big.velmora-part"), 12u);
    // No hook call came for chunk 3, so the thread really is parked and not merely unreported.
    EXPECT_EQ(furthestChunk.load(), 2);

    engine_->resume(id);
    waitForState(id, TransferState::completed);
    EXPECT_EQ(test::readFile(server() / "up/big"), kForty);
    std::vector<std::string> uploads;
    for (const auto& call : client_->calls()) {
        if (call.starts_with("upload /up/big"))
            uploads.push_back(call);
    }
    // Exactly one upload call, from byte 0: resuming opened the gate and did not start a second
    // upload from the partial file.
    EXPECT_EQ(uploads, std::vector<std::string>{"upload /up/big from 0"});
}

// The other way to resume: the freed slot is taken, so the parked run ends and a new one later
// starts from the partial file.
TEST_F(TransferEngineTest, ResumingWithoutAFreeSlotRequeuesAndContinuesFromThePartialFile) {
    makeEngine(1);
    IdBox box;
    Latch releaseSecond;
    Arrivals firstParked;
    Arrivals secondRunning;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // The offset matters because chunk indexes start at 0 again in each run. The second run
        // begins at byte 8, so its index 1 is at offset 12 and does not pause again.
        if (chunk.remote.raw() == "/up/a" && chunk.index == 1 && chunk.offset == 4) {
            engine_->pause(box.get());
            firstParked.arrive();
        }
        if (chunk.remote.raw() == "/up/b" && chunk.index == 0) {
            secondRunning.arrive();
            releaseSecond.waitOpen();
        }
    });
    const TransferID first = uploadOne(makeLocalFile("a", kForty));
    box.set(first);
    ASSERT_TRUE(firstParked.waitFor(1));
    const TransferID second = uploadOne(makeLocalFile("b", kForty));
    // The second upload now holds the only slot, which forces the resume below to queue.
    ASSERT_TRUE(secondRunning.waitFor(1));

    engine_->resume(first);
    // Read right after resume(): the change to queued is immediate and does not wait for the
    // parked thread to end.
    EXPECT_EQ(taskIn(engine_->snapshot(), first).state, TransferState::queued);
    // Only now can the slot come free and the first upload start again.
    releaseSecond.open();
    waitForState(second, TransferState::completed);
    waitForState(first, TransferState::completed);
    EXPECT_EQ(test::readFile(server() / "up/a"), kForty);
    std::vector<std::string> uploads;
    for (const auto& call : client_->calls()) {
        if (call.starts_with("upload /up/a"))
            uploads.push_back(call);
    }
    // The parked run wrote chunks 0 and 1 and stopped; the second run resumed after them.
    EXPECT_EQ(uploads, (std::vector<std::string>{"upload /up/a from 0", "upload /up/a from 8"}));
}

// Cancels from inside a chunk, once for an upload and once for a download, and checks what each
// leaves behind.
TEST_F(TransferEngineTest, CancelDuringAChunkKeepsThePartialFileAndNeverTheTarget) {
    makeEngine(2);
    IdBox box;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Cancelling before chunk 2 is written still lets that chunk through, so the partial file
        // ends at 12 bytes.
        if (chunk.index == 2)
            engine_->cancel(box.get());
    });
    const TransferID id = uploadOne(makeLocalFile("c", kForty));
    box.set(id);
    // The row turns cancelled as soon as cancel() is called, while the thread may still be
    // writing. The file sizes are therefore checked only after close().
    const TransferTask cancelled = waitForState(id, TransferState::cancelled);
    EXPECT_FALSE(cancelled.errorMessage);
    // The chunk under way is finished, the next check stops the run; close() waits for that.
    engine_->close();
    const TransferTask ended = taskIn(engine_->snapshot(), id);
    EXPECT_EQ(ended.state, TransferState::cancelled);
    EXPECT_FALSE(fs::exists(server() / "up/c"));
    EXPECT_EQ(fs::file_size(server() / "up/.c.velmora-part"), 12u);
    // The upload's partial file is named by its path on the server, so the row can point at what
    // is left there.
    EXPECT_EQ(ended.progress.partialFile, "/up/.c.velmora-part");
    // retry() gives nothing for a cancelled task; the same holds below for paused and completed
    // ones.
    EXPECT_FALSE(engine_->retry(id));

    // A cancelled download names its partial file on this computer, which the queue offers to delete.
    makeEngine(2);
    IdBox downloadBox;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        if (chunk.index == 2)
            engine_->cancel(downloadBox.get());
    });
    fs::create_directories(server() / "down");
    test::writeFile(server() / "down/d", kForty);
    const fs::path inbox = local() / "inbox";
    const TransferID download = engine_->enqueue(
        TransferRequest::download({RemotePath("/down/d")}, inbox, TransferConflictPolicy::overwrite, true));
    downloadBox.set(download);
    waitForState(download, TransferState::cancelled);
    engine_->close();
    const TransferTask stopped = taskIn(engine_->snapshot(), download);
    EXPECT_FALSE(fs::exists(inbox / "d"));
    ASSERT_TRUE(stopped.progress.partialFile.has_value());
    // For a download the path is a local one. Compared as a path, not as text, so its spelling
    // does not matter.
    EXPECT_EQ(fs::path(*stopped.progress.partialFile), inbox / ".d.velmora-part");
    EXPECT_TRUE(fs::exists(inbox / ".d.velmora-part"));
}

// Two connection failures in a row, each answered by a longer pause and a new attempt that keeps
// the bytes already written.
TEST_F(TransferEngineTest, RetriesConnectionFailuresWithBackoffAndResumesFromThePartialFile) {
    makeEngine(1);
    int failures = 0;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Indexes restart with each attempt, so both failures come after two more chunks: the
        // first run stops at byte 8, the second runs from 8 and stops at 16, the third runs from
        // 16 to the end.
        if (chunk.index == 2 && failures < 2) {
            ++failures;
            throw SSHError(failures == 1 ? SSHError::Kind::socket : SSHError::Kind::timeout, -1, "读取",
                           "连接已断开");
        }
    });
    const TransferID id = uploadOne(makeLocalFile("r", kForty));
    // The pause grows with the attempt, 300 ms × 1 and then 300 ms × 2. Waiting for a sleeper of
    // exactly that length also checks the schedule.
    ASSERT_TRUE(clock_->waitForSleeper(300ms));
    clock_->advance(300ms);
    ASSERT_TRUE(clock_->waitForSleeper(600ms));
    clock_->advance(600ms);
    waitForState(id, TransferState::completed);
    EXPECT_EQ(test::readFile(server() / "up/r"), kForty);
    std::vector<std::string> uploads;
    for (const auto& call : client_->calls()) {
        if (call.starts_with("upload"))
            uploads.push_back(call);
    }
    EXPECT_EQ(uploads, (std::vector<std::string>{"upload /up/r from 0", "upload /up/r from 8",
                                                 "upload /up/r from 16"}));
}

// Each case throws on every chunk and states how many attempts the engine may make and which
// message the row must end with.
TEST_F(TransferEngineTest, FailuresThatRetryingCannotFixEndTheTransfer) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        // Upload calls in all, the first one included: 1 means the failure is final at once, 3
        // means two retries.
        int attempts;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"permission", [] { throw FileTransferError::permissionDenied("/up/p"); }, 1, "没有权限访问：/up/p"},
        {"auth", [] { throw SSHError(SSHError::Kind::authentication, -18, "认证", "拒绝"); }, 1, "拒绝"},
        {"remote", [] { throw FileTransferError::remote(4, "写入远端文件", "Failure"); }, 3,
         "写入远端文件失败（SFTP 4）：Failure"},
        // The partial file is ours; the user knows the file by its own name.
        {"disk", [] { throw FileTransferError::io("/up/.disk.velmora-part：No space left on device"); }, 1,
         "本地文件读写失败：/up/disk：No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine and client for each case, so the upload count below belongs to this case
        // alone.
        makeEngine(1);
        client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk&) { c.fail(); });
        const TransferID id = uploadOne(makeLocalFile(c.name, kForty));
        // Runs one time fewer than there are attempts: the last failure ends the task with no
        // pause after it. For three attempts the pauses are 300 ms and 600 ms.
        for (int retry = 1; retry < c.attempts; ++retry) {
            const auto pause = 300ms * retry;
            ASSERT_TRUE(clock_->waitForSleeper(pause));
            clock_->advance(pause);
        }
        const TransferTask failed = waitForState(id, TransferState::failed);
        EXPECT_EQ(failed.errorMessage, c.message);
        // The failed row names its file even when no progress was published before the failure.
        EXPECT_EQ(failed.progress.currentFile, c.name);
        int uploads = 0;
        for (const auto& call : client_->calls())
            uploads += call.starts_with("upload") ? 1 : 0;
        EXPECT_EQ(uploads, c.attempts);

        // A failed task can run again under a new identifier.
        client_->setBeforeChunk({});
        const auto again = engine_->retry(id);
        ASSERT_TRUE(again);
        EXPECT_NE(*again, id);
        waitForState(*again, TransferState::completed);
        const auto snapshot = engine_->snapshot();
        // The retry takes the failed row's place: the old identifier is no longer in the snapshot.
        EXPECT_EQ(taskIn(snapshot, id).id, TransferID{});
        engine_->close();
    }
}

// The failures last through every attempt, yet the task ends paused with its partial file kept, so
// it can go on once the connection is back.
TEST_F(TransferEngineTest, ALostConnectionParksTheTaskInsteadOfFailingIt) {
    makeEngine(1);
    std::atomic<bool> connected = false;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // A dead socket, or an SFTP request that got no status reply at all.
        if (!connected && chunk.index == 1 && chunk.offset == 4)
            throw SSHError(SSHError::Kind::socket, -1, "等待 socket", "连接已关闭");
        // Traced over the attempts: the first starts at 0 and fails at offset 4; the second starts
        // at 4 and fails here at 8; the third starts at 8 and fails at 12. Twelve bytes are left,
        // the offset the last check expects.
        if (!connected && chunk.index == 1)
            throw FileTransferError::sftpUnavailable("Unable to send FXP_WRITE");
    });
    const TransferID id = uploadOne(makeLocalFile("lost", kForty));
    // The usual two retry pauses are used up before the task is parked.
    for (const auto pause : {300ms, 600ms}) {
        ASSERT_TRUE(clock_->waitForSleeper(pause));
        clock_->advance(pause);
    }
    const TransferTask parked = waitForState(id, TransferState::paused);
    // A lost connection is not shown as the task's own error, in contrast to an unanswered step,
    // which keeps its message.
    EXPECT_FALSE(parked.errorMessage);
    EXPECT_FALSE(engine_->retry(id));

    // Set before resume(), as the new run may reach the hook at once.
    connected = true;
    engine_->resume(id);
    waitForState(id, TransferState::completed);
    EXPECT_EQ(test::readFile(server() / "up/lost"), kForty);
    EXPECT_EQ(client_->calls().back(), "upload /up/lost from 12");
}

// The answer limit the row states is the one that acts: a step the server left unanswered for the
// whole limit is not tried again (each try would wait the limit once more before the row says
// anything); the task stops at once, says why, and goes on when resumed.
TEST_F(TransferEngineTest, AStepTheServerLeftUnansweredStopsTheTaskWithoutAnotherTry) {
    // Both directions, because the source and the partial file change sides between them.
    for (const TransferDirection direction : {TransferDirection::upload, TransferDirection::download}) {
        SCOPED_TRACE(direction == TransferDirection::upload ? "upload" : "download");
        makeEngine(1);
        std::atomic<bool> silent = true;
        client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
            // Fails at the second chunk, so there is a partial file to go on from when the task is
            // resumed.
            if (silent && chunk.index == 1)
                throw FileTransferError::noAnswer("服务器 30 秒没有回应，已中止");
        });
        TransferID id;
        if (direction == TransferDirection::upload) {
            id = uploadOne(makeLocalFile("quiet", kForty));
        } else {
            // The comma makes the folder before its path is used by writeFile.
            test::writeFile((fs::create_directories(server() / "dl"), server() / "dl/quiet"), kForty);
            id = engine_->enqueue(TransferRequest::download({RemotePath("/dl/quiet")}, local(),
                                                            TransferConflictPolicy::overwrite, true));
        }
        const TransferTask parked = waitForState(id, TransferState::paused);
        EXPECT_EQ(parked.errorMessage, "服务器 30 秒没有回应，已中止");
        const auto calls = client_->calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) {
                                    return call.starts_with("upload /up/quiet") ||
                                           call.starts_with("download /dl/quiet");
                                }),
                  1);
        // The clock records the sleeps asked of it. No 300 ms entry means that not even a first
        // retry pause was started, which one upload or download call alone would not prove.
        const auto sleeps = clock_->sleeps();
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::nanoseconds(300ms)), 0);

        // The flag must change before resume(), since the resumed run passes the same hook.
        silent = false;
        engine_->resume(id);
        waitForState(id, TransferState::completed);
        EXPECT_EQ(test::readFile(direction == TransferDirection::upload ? server() / "up/quiet"
                                                                        : local() / "quiet"),
                  kForty);
        engine_->close();
    }
}

// A folder the engine has already made may disappear before the file is opened. One loss is
// repaired; a second one in a row ends the task.
TEST_F(TransferEngineTest, UploadRemakesAVanishedFolderOnce) {
    makeEngine(1);
    int notFound = 0;
    int allowed = 1;
    client_->setBeforeOperation([&](std::string_view operation, const RemotePath& path) {
        // Throws before the upload does anything and names the parent, /up, as the missing path.
        if (operation == "upload" && notFound < allowed) {
            ++notFound;
            throw FileTransferError::notFound(path.parent().raw());
        }
    });
    const TransferID id = uploadOne(makeLocalFile("n", "data"));
    waitForState(id, TransferState::completed);
    int makes = 0;
    for (const auto& call : client_->calls())
        makes += call == "makeDirectory /up" ? 1 : 0;
    // One request before the first attempt and one more after "not found". A single one would mean
    // that the folder was taken as still there.
    EXPECT_EQ(makes, 2);

    notFound = 0;
    // Now the attempt after remaking the folder fails too, so the error reaches the row.
    allowed = 2;
    const TransferID twice = uploadOne(makeLocalFile("m", "data"));
    EXPECT_EQ(waitForState(twice, TransferState::failed).errorMessage, "远端路径不存在：/up");
}

// A folder item recovers from "not found" as a file does: forget, make it again, and name the
// missing folder when that fails too.
TEST_F(TransferEngineTest, UploadRemakesAFolderItemWhoseParentVanishedOnce) {
    makeEngine(1);
    fs::create_directories(local() / "dir" / "empty");
    int notFound = 0;
    int allowed = 1;
    client_->setBeforeOperation([&](std::string_view operation, const RemotePath& path) {
        // Aimed at the innermost folder alone. It is empty, so no file upload could cause it to be
        // made instead.
        if (operation == "makeDirectory" && path.raw() == "/up/dir/empty" && notFound < allowed) {
            ++notFound;
            throw FileTransferError::notFound(path.parent().raw());
        }
    });
    const auto uploadDir = [&] {
        return engine_->enqueue(TransferRequest::upload({local() / "dir"}, RemotePath("/up"),
                                                        TransferConflictPolicy::overwrite, true));
    };
    waitForState(uploadDir(), TransferState::completed);
    EXPECT_TRUE(fs::is_directory(server() / "up/dir/empty"));

    // Safe to reset here because the first upload has completed and no thread is in the hook.
    notFound = 0;
    allowed = 2;
    // The message names the parent that was missing, /up/dir, not the folder that was being made.
    EXPECT_EQ(waitForState(uploadDir(), TransferState::failed).errorMessage, "远端路径不存在：/up/dir");
}

// With the skip policy an existing target is left alone but still counted, so the totals can reach
// the end.
TEST_F(TransferEngineTest, SkipPolicyCountsExistingFilesAsDone) {
    makeEngine(1);
    fs::create_directories(server() / "up");
    test::writeFile(server() / "up/keep", "server copy");
    const TransferID up = uploadOne(makeLocalFile("keep", kForty), TransferConflictPolicy::skip);
    const TransferTask skipped = waitForState(up, TransferState::completed);
    EXPECT_EQ(skipped.progress.filesDone, 1);
    // The forty bytes are the source's size. Nothing was sent, and the server's own eleven bytes
    // are not what is counted.
    EXPECT_EQ(skipped.progress.bytesDone, 40u);
    EXPECT_EQ(test::readFile(server() / "up/keep"), "server copy");

    const fs::path inbox = folder_.path() / "inbox";
    test::writeFile((fs::create_directories(inbox), inbox / "keep"), "local copy");
    const TransferID down = engine_->enqueue(
        TransferRequest::download({RemotePath("/up/keep")}, inbox, TransferConflictPolicy::skip, true));
    waitForState(down, TransferState::completed);
    EXPECT_EQ(test::readFile(inbox / "keep"), "local copy");
    // Covers both transfers: an existing target may not even be opened for writing.
    for (const auto& call : client_->calls())
        EXPECT_FALSE(call.starts_with("upload") || call.starts_with("download")) << call;
}

// An upload told to overwrite (the panel asked about the names before queueing it) asks the
// server nothing before its first byte: the client's open finds the partial file's size itself.
TEST_F(TransferEngineTest, AnOverwriteUploadAsksNothingBeforeItsFirstByte) {
    makeEngine(1);
    fs::create_directories(server() / "up");
    test::writeFile(server() / "up/o", "old");
    waitForState(uploadOne(makeLocalFile("o", kForty)), TransferState::completed);
    std::vector<std::string> asked;
    // Stops at the first upload call, so only questions asked before any data count; later ones
    // are not this test's concern.
    for (const auto& call : client_->calls()) {
        if (call.starts_with("upload"))
            break;
        if (call.starts_with("attributes"))
            asked.push_back(call);
    }
    EXPECT_EQ(asked, std::vector<std::string>{});
    EXPECT_EQ(test::readFile(server() / "up/o"), kForty);
}

// A partial file nothing says this source began (left by another program, by hand, or by a run
// whose queue file did not yet keep what its partial files were begun from) is begun afresh, and
// the row says why; one larger than the source, or with resuming off, is begun afresh quietly.
TEST_F(TransferEngineTest, APartialFileWithoutARecordOfItsSourceIsBegunAfresh) {
    makeEngine(1);
    fs::create_directories(server() / "up");
    // The bytes here are in fact a correct beginning of the source. The engine still may not use
    // them, because it has no record that this source began them.
    test::writeFile(server() / "up/.p.velmora-part", kForty.substr(0, 8));
    // Eighty bytes for a forty-byte source: longer than the file, so it could not be continued in
    // any case.
    test::writeFile(server() / "up/.q.velmora-part", kForty + kForty);
    // The same content as the first case, but its upload below asks for no resuming.
    test::writeFile(server() / "up/.s.velmora-part", kForty.substr(0, 8));
    const TransferTask p = waitForState(uploadOne(makeLocalFile("p", kForty)), TransferState::completed);
    const TransferTask q = waitForState(uploadOne(makeLocalFile("q", kForty)), TransferState::completed);
    const TransferTask s =
        waitForState(uploadOne(makeLocalFile("s", kForty), TransferConflictPolicy::overwrite, false),
                     TransferState::completed);
    EXPECT_EQ(p.startedOverBecause, "无从确认已传部分来自这个文件");
    EXPECT_FALSE(q.startedOverBecause);
    EXPECT_FALSE(s.startedOverBecause);

    const fs::path inbox = folder_.path() / "inbox";
    fs::create_directories(inbox);
    // The download side of the first case, with a correct twelve-byte beginning and again no
    // record.
    test::writeFile(inbox / ".p.velmora-part", kForty.substr(0, 12));
    const TransferTask down =
        waitForState(engine_->enqueue(TransferRequest::download({RemotePath("/up/p")}, inbox,
                                                                TransferConflictPolicy::overwrite, true)),
                     TransferState::completed);
    // Worded apart from the upload's message, so the row says which side the earlier bytes were
    // on.
    EXPECT_EQ(down.startedOverBecause, "无从确认已下载部分来自这个文件");
    const auto calls = client_->calls();
    // Each of the four must begin at byte 0; an offset of 8 or 12 would mean that the partial file
    // was continued.
    for (const char* call :
         {"upload /up/p from 0", "upload /up/q from 0", "upload /up/s from 0", "download /up/p from 0"})
        EXPECT_NE(std::ranges::find(calls, call), calls.end()) << call;
    EXPECT_EQ(test::readFile(server() / "up/p"), kForty);
    EXPECT_EQ(test::readFile(inbox / "p"), kForty);
}

// A cancelled transfer's partial file is deleted only while no transfer may write it: not while
// another transfer of the same destination waits for a slot, and then once that one is gone.
TEST_F(TransferEngineTest, APartialFileIsNotDeletedWhileATransferOfItsDestinationWaits) {
    makeEngine(1);
    IdBox box;
    Latch releaseOther;
    Arrivals otherRunning;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Leaves a partial file for /up/c behind. The later upload of the same file is cancelled
        // while still waiting, so it does not come through here.
        if (chunk.remote.raw() == "/up/c" && chunk.index == 2)
            engine_->cancel(box.get());
        if (chunk.remote.raw() == "/up/other" && chunk.index == 0) {
            otherRunning.arrive();
            releaseOther.waitOpen();
        }
    });
    const fs::path c = makeLocalFile("c", kForty);
    const TransferID left = uploadOne(c);
    box.set(left);
    // Waits for the row to name its partial file, not just for the cancelled state, because the
    // removal below depends on that name.
    waitFor([&](const auto& snapshot) { return taskIn(snapshot, left).progress.partialFile.has_value(); });
    // Another file holds the one slot; the same file again waits behind it.
    const TransferID other = uploadOne(makeLocalFile("other", kForty));
    ASSERT_TRUE(otherRunning.waitFor(1));
    const TransferID again = uploadOne(c);

    std::vector<std::string> removed;
    // Plays the part of the server's delete and records what it was asked for.
    const auto remove = [&](const std::string& partial) {
        removed.push_back(partial);
        // Drops the leading slash: joining an absolute path would replace server() instead of
        // extending it.
        fs::remove(server() / partial.substr(1));
    };
    // The upload waiting in the queue will write the same partial file, so the callback must not
    // run at all.
    EXPECT_EQ(engine_->removeLeftPartialFile(left, remove), TransferEngine::PartialFileRemoval::inUse);
    EXPECT_TRUE(fs::exists(server() / "up/.c.velmora-part"));
    // A waiting task has no thread to wind down, so the destination is free as soon as this
    // returns.
    engine_->cancel(again);
    // The other upload is still running, but to another destination, and does not stand in the
    // way.
    EXPECT_EQ(engine_->removeLeftPartialFile(left, remove), TransferEngine::PartialFileRemoval::removed);
    // One entry: the refused call before did not reach the callback.
    EXPECT_EQ(removed, std::vector<std::string>{"/up/.c.velmora-part"});
    EXPECT_FALSE(fs::exists(server() / "up/.c.velmora-part"));
    releaseOther.open();
    waitForState(other, TransferState::completed);
}

// Holds the upload at chosen chunks and moves the clock by hand, so each speed and time left can
// be worked out exactly.
TEST_F(TransferEngineTest, TickerPublishesProgressWithTheSmoothedSpeed) {
    makeEngine(1, 100);
    std::mutex mutex;
    std::condition_variable changed;
    // This and waitingAt are guarded by the mutex above: the transfer's thread and the test both
    // read and change them.
    int allowedChunks = 0;
    int waitingAt = -1;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        std::unique_lock lock(mutex);
        waitingAt = chunk.index;
        changed.notify_all();
        // Chunk n passes once allowedChunks is greater than n, so a limit of 3 lets chunks 0, 1
        // and 2 through and holds chunk 3.
        changed.wait_for(lock, kWait, [&] { return allowedChunks > chunk.index; });
    });
    // Lets chunks through until the one with `index` waits (its predecessors' bytes are counted).
    const auto runUntilChunk = [&](int index) {
        std::unique_lock lock(mutex);
        allowedChunks = index;
        changed.notify_all();
        changed.wait_for(lock, kWait, [&] { return waitingAt == index; });
    };

    const TransferID id = uploadOne(makeLocalFile("t", std::string(400, 'x')));
    waitForState(id, TransferState::transferring);
    runUntilChunk(0);

    TransferProgress progress = tick(id, 150ms);  // first sample: no speed yet
    EXPECT_EQ(progress.bytesDone, 0u);
    EXPECT_EQ(progress.bytesTotal, std::optional<std::uint64_t>(400));
    EXPECT_EQ(progress.bytesPerSecond, 0);
    EXPECT_FALSE(progress.eta);
    EXPECT_EQ(progress.currentFile, std::optional<std::string>("t"));

    runUntilChunk(1);
    progress = tick(id, 150ms);  // 0.15 s after the sample: too close, speed kept
    EXPECT_EQ(progress.bytesDone, 100u);
    EXPECT_EQ(progress.bytesPerSecond, 0);

    progress = tick(id, 150ms);  // 0.3 s: 100 bytes → 333.3 B/s, taken as is after a speed of 0
    EXPECT_NEAR(progress.bytesPerSecond, 100 / 0.3, 1e-6);
    ASSERT_TRUE(progress.eta);
    // 300 bytes are left at 333.3 bytes a second, about 0.9 s.
    EXPECT_NEAR(*progress.eta, 300 / (100 / 0.3), 1e-6);

    runUntilChunk(3);
    progress = tick(id, 300ms);  // 200 more bytes in 0.3 s, averaged 0.7 : 0.3 with the old speed
    // In numbers: 0.7 × 333.3 + 0.3 × 666.7 = 433.3 bytes a second. The older speed weighs more,
    // so a single fast sample moves the figure only part of the way.
    const double expected = 0.7 * (100 / 0.3) + 0.3 * (200 / 0.3);
    EXPECT_EQ(progress.bytesDone, 300u);
    EXPECT_NEAR(progress.bytesPerSecond, expected, 1e-6);
    // 100 bytes left at 433.3 bytes a second, about 0.23 s. The averaged speed is used, not the
    // latest sample.
    EXPECT_NEAR(*progress.eta, 100 / expected, 1e-6);

    {
        const std::lock_guard lock(mutex);
        // Lets the last chunk, index 3, through. runUntilChunk(4) would not do here, as the file
        // has no chunk 4 that could arrive and wait.
        allowedChunks = 4;
    }
    changed.notify_all();
    const TransferTask done = waitForState(id, TransferState::completed);
    EXPECT_EQ(done.progress.bytesDone, 400u);
    EXPECT_EQ(done.progress.filesDone, 1);
}

// A chunk that took longer than the silence threshold to arrive, its bytes coming in all along,
// left the row reading "服务器 N 秒没有回应": only whole chunks counted.
TEST_F(TransferEngineTest, ARowIsSilentOnlyWhileItsServerIsHeardFromNoLonger) {
    makeEngine(1, 100);
    Latch release;
    Arrivals atChunk;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Holds the upload with 100 bytes written, so the byte count stays the same for the whole
        // test and cannot be what breaks the silence.
        if (chunk.index == 1) {
            atChunk.arrive();
            release.waitOpen();
        }
    });
    const TransferID id = uploadOne(makeLocalFile("slow", std::string(300, 'x')));
    ASSERT_TRUE(atChunk.waitFor(1));
    (void)tick(id, 150ms);
    // Twelve seconds on the second chunk, the server heard every three.
    for (int step = 0; step < 4; ++step) {
        // Stands for traffic from the server that does not finish a chunk.
        client_->hearServer();
        const TransferProgress progress = tick(id, 3s);
        EXPECT_FALSE(progress.silentSeconds) << "after " << 3 * (step + 1) << " s";
        EXPECT_EQ(progress.bytesDone, 100u);
    }
    // Three seconds without a sign are still below the threshold.
    EXPECT_FALSE(tick(id, 3s).silentSeconds);
    const TransferProgress silent = tick(id, 3s);
    // Two ticks of 3 s in a row with nothing heard before either of them make the six.
    EXPECT_EQ(silent.silentSeconds, std::optional<int>(6));
    // A silent row shows no speed rather than the last one measured.
    EXPECT_EQ(silent.bytesPerSecond, 0);
    client_->hearServer();
    // The next tick after the server is heard clears the notice, although the chunk itself is
    // still not through.
    EXPECT_FALSE(tick(id, 150ms).silentSeconds);
    release.open();
    EXPECT_FALSE(waitForState(id, TransferState::completed).progress.silentSeconds);
}

// A retry that starts over makes the byte count go down between two samples. The difference must
// not turn into an enormous unsigned number.
TEST_F(TransferEngineTest, SpeedNeverWrapsWhenTheCountFalls) {
    makeEngine(1, 100);
    Latch afterRetry;
    Arrivals atChunk;
    int failures = 0;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        atChunk.arrive();
        if (chunk.index == 2 && failures == 0) {
            ++failures;
            throw SSHError(SSHError::Kind::socket, -1, "读取", "断开");
        }
        // The first run passes chunk 1 while failures is still 0, so this holds the retry only.
        if (failures == 1 && chunk.index == 1)
            afterRetry.waitOpen();
    });
    // Resuming off: the retry starts again from byte 0, so the count falls from 200 to 100.
    const TransferID id =
        uploadOne(makeLocalFile("w", std::string(400, 'y')), TransferConflictPolicy::overwrite, false);
    // Two sleepers are expected: the retry's 300 ms pause and the ticker's 150 ms.
    ASSERT_TRUE(clock_->waitForSleeper(300ms));
    ASSERT_TRUE(clock_->waitForSleeper(150ms));
    // Half of the retry's pause and one whole tick, so 200 bytes are sampled before anything
    // starts again.
    clock_->advance(150ms);  // the ticker samples 200 bytes; the retry still waits
    waitFor([&](const auto& snapshot) { return taskIn(snapshot, id).progress.bytesDone == 200; });
    clock_->advance(150ms);           // the retry starts from byte 0
    // Arrivals add up over both runs: chunks 0, 1 and 2 of the first, then 0 and 1 of the retry,
    // five in all.
    ASSERT_TRUE(atChunk.waitFor(5));  // and holds at its second chunk with 100 bytes counted
    // The sample now goes from 200 down to 100 bytes.
    const TransferProgress progress = tick(id, 300ms);
    EXPECT_EQ(progress.bytesDone, 100u);
    EXPECT_GE(progress.bytesPerSecond, 0);
    // 100 minus 200 in unsigned 64-bit arithmetic is close to 1.8e19, so a wrapped difference
    // would be far above this bound.
    EXPECT_LT(progress.bytesPerSecond, 1e6);
    afterRetry.open();
    waitForState(id, TransferState::completed);
}

// Right after a resume the bytes already in the partial file arrive in the count at once: the
// speed once took them for bytes moved in the first moments, and the time left with it.
TEST_F(TransferEngineTest, SpeedAndTimeLeftCountOnlyTheBytesThisRunMoves) {
    makeEngine(1, 100);
    IdBox first;
    // Switches the hook from the first run's behaviour to the second's; read on the transfer's
    // thread, hence atomic.
    std::atomic<bool> resumed = false;
    std::mutex mutex;
    std::condition_variable changed;
    int allowedChunks = 0;
    int waitingAt = -1;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        if (!resumed) {
            // Stopped before its fourth chunk, as a cancel during it would: 300 bytes stay.
            if (chunk.index == 3)
                throw FileTransferError::cancelled();
            return;
        }
        std::unique_lock lock(mutex);
        waitingAt = chunk.index;
        changed.notify_all();
        changed.wait_for(lock, kWait, [&] { return allowedChunks > chunk.index; });
    });
    const auto runUntilChunk = [&](int index) {
        std::unique_lock lock(mutex);
        allowedChunks = index;
        changed.notify_all();
        changed.wait_for(lock, kWait, [&] { return waitingAt == index; });
    };

    const fs::path file = makeLocalFile("big", std::string(1000, 'b'));
    first.set(uploadOne(file));
    waitForState(first.get(), TransferState::cancelled);
    // Makes sure of the starting point: every figure below assumes 300 bytes already on the
    // server.
    ASSERT_EQ(fs::file_size(server() / "up/.big.velmora-part"), 300u);

    resumed = true;
    // The same file and destination, so the new task continues the partial file. Its chunk indexes
    // begin at 0 again, with chunk 0 at byte 300.
    const TransferID id = uploadOne(file);
    runUntilChunk(0);
    TransferProgress progress = tick(id, 150ms);  // first sample: the 300 bytes there, none moved
    // Bytes from the earlier run do count as done, so the row starts at 300 of 1000; they are only
    // kept out of the speed.
    EXPECT_EQ(progress.bytesDone, 300u);
    EXPECT_EQ(progress.bytesPerSecond, 0);

    runUntilChunk(1);
    progress = tick(id, 150ms);  // too close to measure
    EXPECT_EQ(progress.bytesDone, 400u);
    progress = tick(id, 150ms);  // 100 bytes moved in 0.3 s, not the 400 counted since the start
    EXPECT_NEAR(progress.bytesPerSecond, 100 / 0.3, 1e-6);
    ASSERT_TRUE(progress.eta);
    // 600 bytes are left at 333.3 bytes a second, about 1.8 s.
    EXPECT_NEAR(*progress.eta, 600 / (100 / 0.3), 1e-6);

    // A limit beyond the last index lets the remaining chunks through; the run has seven, from
    // byte 300 to byte 1000.
    runUntilChunk(100);
    EXPECT_EQ(waitForState(id, TransferState::completed).progress.bytesDone, 1000u);
}

// A summary counts what was written: a listing's size may be out of date by the time the file moves.
TEST_F(TransferEngineTest, AFileThatGrewSincePlanningCountsTheBytesWritten) {
    for (const TransferDirection direction : {TransferDirection::upload, TransferDirection::download}) {
        const bool upload = direction == TransferDirection::upload;
        SCOPED_TRACE(upload ? "upload" : "download");
        makeEngine(1, 1024);
        // The file that grows is the one being read: the local one for an upload, the server's for
        // a download.
        const fs::path source = upload ? local() / "grew" : server() / "dl/grew";
        fs::create_directories(source.parent_path());
        test::writeFile(source, std::string(10, 's'));
        // Runs when the operation starts, after planning has already taken the size as 10 bytes.
        client_->setBeforeOperation([&](std::string_view operation, const RemotePath&) {
            if (operation == "upload" || operation == "download")
                test::writeFile(source, std::string(5000, 'g'));
        });
        const TransferID id =
            upload ? uploadOne(source)
                   : engine_->enqueue(TransferRequest::download({RemotePath("/dl/grew")}, local() / "in",
                                                                TransferConflictPolicy::overwrite, true));
        const TransferTask done = waitForState(id, TransferState::completed);
        EXPECT_EQ(done.progress.bytesDone, 5000u);
        // The total has to move with the count; otherwise the finished row would read 5000 of 10
        // bytes.
        EXPECT_EQ(done.progress.bytesTotal, std::optional<std::uint64_t>(5000));
        engine_->close();
    }
}

// A row names its file before the first byte: queued, and waiting for another transfer's
// partial file (a row once said only "上传" there).
TEST_F(TransferEngineTest, EveryTaskNamesItsFileBeforeItsFirstByte) {
    makeEngine(2);
    Latch release;
    Arrivals running;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        if (chunk.remote.raw() == "/up/same" && chunk.index == 0) {
            running.arrive();
            release.waitOpen();
        }
    });
    const fs::path same = makeLocalFile("same", kForty);
    const TransferID writing = uploadOne(same);
    ASSERT_TRUE(running.waitFor(1));
    // The same file and destination as the running upload. It takes the second slot but may not
    // write until the first is done.
    const TransferID waiting = uploadOne(same);
    const TransferID queued = uploadOne(makeLocalFile("later", kForty));
    const auto snapshot =
        waitFor([&](const auto& tasks) { return taskIn(tasks, waiting).waitsForPartialFile; });
    EXPECT_EQ(taskIn(snapshot, waiting).progress.currentFile, std::optional<std::string>("same"));
    // Both slots are in use, the second by the upload that only waits, so this one stays in the
    // queue.
    EXPECT_EQ(taskIn(snapshot, queued).state, TransferState::queued);
    EXPECT_EQ(taskIn(snapshot, queued).progress.currentFile, std::optional<std::string>("later"));
    release.open();
    for (const TransferID& id : {writing, waiting, queued})
        waitForState(id, TransferState::completed);
}

// A resumed upload asks the server whether each file an earlier run finished is still there; one
// hiccup on that question is tried again like every other step, not the end of the run.
TEST_F(TransferEngineTest, TheCheckOfFinishedFilesIsTriedAgainAfterAHiccup) {
    makeEngine(1);
    std::atomic<bool> silent = true;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        // Stops the run in its second file, when the first has already landed. That gives the
        // resumed run a finished file to ask about.
        if (silent && chunk.remote.raw() == "/up/two" && chunk.index == 1)
            throw FileTransferError::noAnswer("服务器 30 秒没有回应，已中止");
    });
    const TransferID id = engine_->enqueue(TransferRequest::upload(
        {makeLocalFile("one", kForty), makeLocalFile("two", kForty)}, RemotePath("/up"), {}, true));
    waitForState(id, TransferState::paused);
    ASSERT_EQ(test::readFile(server() / "up/one"), kForty);

    std::atomic<int> hiccups = 0;
    client_->setBeforeOperation([&](std::string_view operation, const RemotePath& path) {
        // The path is compared before the counter is raised, so the count covers just the
        // questions about /up/one. The first one fails, later ones pass.
        if (operation == "attributes" && path.raw() == "/up/one" && hiccups++ == 0)
            throw FileTransferError::remote(4, "读取远端属性", "Failure");
    });
    // The new hook is in place before this and the resume, so the very first question of the
    // resumed run meets it.
    silent = false;
    engine_->resume(id);
    ASSERT_TRUE(clock_->waitForSleeper(300ms));
    clock_->advance(300ms);
    const TransferTask done = waitForState(id, TransferState::completed);
    // Asked twice: the failed try and the one after the pause.
    EXPECT_EQ(hiccups, 2);
    EXPECT_EQ(done.progress.filesDone, 2);
    EXPECT_EQ(test::readFile(server() / "up/two"), kForty);
    const auto calls = client_->calls();
    // The answer was believed: the finished file was not sent a second time.
    EXPECT_EQ(std::ranges::count(calls, "upload /up/one from 0"), 1);
}

// Goes through the control calls on tasks in states they were not meant for, then cancels a full
// queue.
TEST_F(TransferEngineTest, ControlOperationsOnFinishedOrUnknownTasks) {
    makeEngine(2);
    Latch release;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk&) { release.waitOpen(); });
    // A request without files has nothing to send, so it completes although the hook would hold
    // any chunk.
    const TransferID done = engine_->enqueue(TransferRequest::upload({}, RemotePath("/up"), {}, true));
    const TransferTask completed = waitForState(done, TransferState::completed);
    // No total at all, rather than a total of zero.
    EXPECT_FALSE(completed.progress.bytesTotal);
    EXPECT_EQ(completed.progress.filesTotal, 0);
    // Neither call may bring a completed task back to life.
    engine_->pause(done);
    engine_->resume(done);
    EXPECT_EQ(taskIn(engine_->snapshot(), done).state, TransferState::completed);
    EXPECT_FALSE(engine_->retry(done));
    // cancel() differs from pause() and resume() here: a completed row does become cancelled.
    engine_->cancel(done);
    EXPECT_EQ(taskIn(engine_->snapshot(), done).state, TransferState::cancelled);
    // An identifier the engine has never seen is ignored without an exception.
    engine_->pause(TransferID::make());

    // Two running and three waiting: cancelAll ends all five and keeps the finished one as it is.
    std::vector<TransferID> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(uploadOne(makeLocalFile("k" + std::to_string(i), kForty)));
    // The hook holds these two, so none of the five can complete before cancelAll().
    waitFor([&](const auto& snapshot) { return countIn(snapshot, TransferState::transferring) == 2; });
    engine_->cancelAll();
    // Opened after the cancelling, so the held threads go on only to find themselves stopped.
    release.open();
    // Checked without waiting: cancelAll() has set the states by the time it returns.
    for (const auto& id : ids)
        EXPECT_EQ(taskIn(engine_->snapshot(), id).state, TransferState::cancelled);
    EXPECT_FALSE(engine_->hasActiveTasks());
    // A cancelled run's thread can still pass the chunk hook on its way out: join them all while
    // the latch it waits on is alive.
    engine_->close();
}

// One failed task and twenty completed ones make 21 finished rows, one more than is kept.
TEST_F(TransferEngineTest, KeepsTwentyFinishedTasksDroppingFailedOnesLast) {
    makeEngine(1);
    // A missing local file fails at planning; an empty request completes at once.
    const TransferID failed = uploadOne(local() / "missing");
    EXPECT_EQ(waitForState(failed, TransferState::failed).errorMessage,
              "本地文件操作失败：" + (local() / "missing").string() + "（文件或文件夹不存在）");
    std::vector<TransferID> completed;
    for (int i = 0; i < 20; ++i) {
        // Gives each task its own time, so which one is the oldest is not left to chance.
        clock_->advance(1ms);
        completed.push_back(engine_->enqueue(TransferRequest::upload({}, RemotePath("/up"), {}, true)));
        waitForState(completed.back(), TransferState::completed);
    }
    const auto snapshot = engine_->snapshot();
    EXPECT_EQ(snapshot.size(), 20u);
    EXPECT_EQ(taskIn(snapshot, failed).state, TransferState::failed);
    // The oldest completed row is the one dropped, although the failed row is older still. A
    // failure stays in view longer than a success.
    EXPECT_EQ(taskIn(snapshot, completed.front()).id, TransferID{});
    EXPECT_EQ(taskIn(snapshot, completed.back()).state, TransferState::completed);
}

TEST_F(TransferEngineTest, NewSubscribersStartWithTheCurrentSnapshot) {
    makeEngine(1);
    const TransferID id = engine_->enqueue(TransferRequest::upload({}, RemotePath("/up"), {}, true));
    waitForState(id, TransferState::completed);
    auto late = engine_->updates();
    // No waiting allowed: the snapshot must already be in the stream when the subscription is
    // made.
    const auto first = late.nextFor(0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, engine_->snapshot());
}

// Links found inside a requested folder are left out, while a requested item that is itself a link
// is followed. The depth cap ends a walk that would go too deep.
TEST_F(TransferEngineTest, DownloadPlanSkipsLinksAndStopsAtTheDepthCap) {
    makeEngine(1);
    fs::create_directories(server() / "tree/A");
    test::writeFile(server() / "tree/A/a.txt", "a");
    test::writeFile(server() / "tree/b.txt", "b");
    fs::create_directory_symlink(server() / "tree/A", server() / "tree/link-to-A");
    fs::create_symlink(server() / "tree/b.txt", server() / "tree/link-to-b");
    // Requested by name below, so this one must be followed, unlike the two links inside the tree.
    fs::create_directory_symlink(server() / "tree", server() / "tree-link");
    const fs::path inbox = folder_.path() / "inbox";
    const TransferID id =
        engine_->enqueue(TransferRequest::download({RemotePath("/tree-link"), RemotePath("/tree-link/b.txt")},
                                                   inbox, TransferConflictPolicy::overwrite, true));
    // A/a.txt and b.txt; the two links inside the tree are not in this number.
    EXPECT_EQ(waitForState(id, TransferState::completed).progress.filesTotal, 2);
    EXPECT_EQ(test::readFile(inbox / "tree-link/A/a.txt"), "a");
    EXPECT_EQ(test::readFile(inbox / "tree-link/b.txt"), "b");
    EXPECT_FALSE(fs::exists(inbox / "tree-link/link-to-A"));
    EXPECT_FALSE(fs::exists(inbox / "tree-link/link-to-b"));
    EXPECT_FALSE(fs::exists(inbox / "b.txt"));  // already planned inside the folder

    // 31 levels below a requested folder is fine, 32 is refused.
    fs::path deep = server() / "deep";
    // Builds 32 nested folders below /deep, one too many when the request starts there.
    for (int level = 0; level < 32; ++level)
        deep /= "d";
    fs::create_directories(deep);
    test::writeFile(deep / "f", "x");
    const TransferID tooDeep = engine_->enqueue(
        TransferRequest::download({RemotePath("/deep")}, inbox, TransferConflictPolicy::overwrite, true));
    const TransferTask failed = waitForState(tooDeep, TransferState::failed);
    ASSERT_TRUE(failed.errorMessage);
    // Only the start of the message is checked, enough to show the reason and that the named path
    // runs down the nested folders.
    EXPECT_TRUE(failed.errorMessage->starts_with("路径非法：目录层级过深，可能存在符号链接循环：/deep/d/d"))
        << *failed.errorMessage;
    // Starting two levels further down leaves 30 levels below the requested folder, which is
    // within the cap.
    const TransferID fits = engine_->enqueue(
        TransferRequest::download({RemotePath("/deep/d/d")}, inbox, TransferConflictPolicy::overwrite, true));
    waitForState(fits, TransferState::completed);
}

TEST_F(TransferEngineTest, UploadPlanPutsFoldersFirstAndLeavesLinksInsideOut) {
    makeEngine(1);
    const fs::path file = makeLocalFile("first.txt", "1");
    makeLocalFile("dir/inner.txt", "2");
    const fs::path outside = makeLocalFile("outside/secret", "s");
    // Both links lead out of the folder being uploaded. Following them would send files the user
    // did not choose.
    fs::create_symlink(outside, local() / "dir/secret-link");
    fs::create_directory_symlink(local() / "outside", local() / "dir/outside-link");
    std::vector<std::string> order;
    // Notes the order in which the client is asked to do things. The engine has one slot, so the
    // entries come from one task at a time.
    client_->setBeforeOperation([&](std::string_view operation, const RemotePath& path) {
        if (operation == "makeDirectory" || operation == "upload")
            order.push_back(std::string(operation) + " " + path.raw());
    });
    const TransferID id = engine_->enqueue(TransferRequest::upload({file, local() / "dir"}, RemotePath("/up"),
                                                                   TransferConflictPolicy::overwrite, true));
    waitForState(id, TransferState::completed);
    // The folder goes first although the file was named before it in the request. /up is asked for
    // when the first file needs it, and /up/dir is not asked for again before inner.txt.
    EXPECT_EQ(order, (std::vector<std::string>{"makeDirectory /up/dir", "makeDirectory /up",
                                               "upload /up/first.txt", "upload /up/dir/inner.txt"}));
    EXPECT_FALSE(fs::exists(server() / "up/dir/secret-link"));
    EXPECT_FALSE(fs::exists(server() / "up/dir/outside-link"));
}

// A FIFO beside a file once failed a whole folder's upload ("Operation not supported") with nothing
// sent. Links and special files are left out on both sides and counted in the task.
TEST_F(TransferEngineTest, PlansLeaveLinksAndSpecialFilesOutAndCountThem) {
    makeEngine(1);
    // The same tree locally and on the server: two files, a FIFO, a socket, a link, a dangling
    // link and, where this machine lets us make one, a device.
    std::vector<SocketFile> sockets;
    // Stays true only if the device could be made on both sides, which usually takes special
    // rights. The expected count depends on it.
    bool withDevice = true;
    for (const fs::path& root : {local() / "dir", server() / "dir"}) {
        fs::create_directories(root / "sub");
        test::writeFile(root / "a.txt", "a");
        test::writeFile(root / "sub/b.txt", "bb");
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
        // Kept in the vector outside the loop, so the sockets stay bound while the transfers run.
        sockets.emplace_back(root / "sock");
        fs::create_symlink(root / "a.txt", root / "link");
        // The target does not exist, so a planner that looked through the link would find nothing
        // there.
        fs::create_symlink(root / "missing", root / "sub/dangling");
        withDevice = withDevice && ::mknod((root / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    // Pipe, socket, link and dangling link make four; the device, where there is one, makes five.
    const int leftOut = withDevice ? 5 : 4;
    const auto upload = [&](const fs::path& item) {
        return TransferRequest::upload({item}, RemotePath("/up"), TransferConflictPolicy::overwrite, true);
    };
    const auto download = [&](const std::string& item) {
        return TransferRequest::download({RemotePath(item)}, folder_.path() / "inbox",
                                         TransferConflictPolicy::overwrite, true);
    };
    // The expected files, skipped count and landing place of each request. The FIFO cases ask for
    // a special file directly: the task then completes with no files and one left out, instead of
    // failing.
    const struct {
        std::string name;
        TransferRequest request;
        int files;
        int skipped;
        fs::path landed;
    } cases[] = {
        {"upload folder", upload(local() / "dir"), 2, leftOut, server() / "up/dir"},
        {"upload a FIFO", upload(local() / "dir/pipe"), 0, 1, server() / "up"},
        {"download folder", download("/dir"), 2, leftOut, folder_.path() / "inbox/dir"},
        {"download a FIFO", download("/dir/pipe"), 0, 1, folder_.path() / "inbox"},
    };
    for (const auto& example : cases) {
        const TransferID id = engine_->enqueue(example.request);
        // Completing is itself part of the check: what is left out may not turn into an error.
        const TransferTask done = waitForState(id, TransferState::completed);
        EXPECT_EQ(done.progress.filesTotal, example.files) << example.name;
        EXPECT_EQ(done.progress.filesSkipped, example.skipped) << example.name;
        if (example.files > 0) {
            EXPECT_EQ(test::readFile(example.landed / "a.txt"), "a") << example.name;
            EXPECT_EQ(test::readFile(example.landed / "sub/b.txt"), "bb") << example.name;
        }
        // symlink_status looks at the entry itself. A plain exists() would follow a copied
        // dangling link and wrongly report it as absent.
        for (const char* absent : {"pipe", "sock", "link", "null", "sub/dangling"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(example.landed / absent)))
                << example.name << " " << absent;
    }
}

// No transfer is started, so the client's root need not exist.
TEST(TransferEngine, SlotsAreCappedByTheUpperBound) {
    const auto client = std::make_shared<test::FakeSFTPClient>("/nonexistent");
    TransferEngineConfiguration configuration;
    // Above the cap on purpose; eight is what must come out.
    configuration.defaultMaxConcurrent = 20;
    EXPECT_EQ(
        TransferEngine::create(client, std::nullopt, std::nullopt, nullptr, configuration)->maxConcurrent(),
        8);
    // Zero slots would leave every task waiting, so the lowest count is one.
    EXPECT_EQ(TransferEngine::create(client, 0)->maxConcurrent(), 1);
    // Neither a count nor a configuration given: the default is three.
    EXPECT_EQ(TransferEngine::create(client)->maxConcurrent(), 3);
}

TEST(TransferFailure, ClassifiesAndWordsFailures) {
    // Takes the error by value with its own type, so the exception pointer holds that type and not
    // a base of it.
    const auto ptr = [](auto error) { return std::make_exception_ptr(error); };
    EXPECT_TRUE(TransferFailure::isCancellation(ptr(FileTransferError::cancelled())));
    // Not being connected is a failure like others; only a cancellation may end a task without
    // counting as one.
    EXPECT_FALSE(TransferFailure::isCancellation(ptr(FileTransferError::notConnected())));
    // For an SSH error the row shows the detail text alone, without the step or the code.
    EXPECT_EQ(
        TransferFailure::message(ptr(SSHError(SSHError::Kind::timeout, -1, "等待 socket 就绪", "操作超时"))),
        "操作超时");
    EXPECT_EQ(TransferFailure::message(ptr(FileTransferError::io("磁盘已满"))), "本地文件读写失败：磁盘已满");
    EXPECT_EQ(TransferFailure::message(ptr(RemotePathError::invalid("路径为空"))), "非法远端路径：路径为空");
    // Partial files are named by their targets, wherever they stand in the text.
    EXPECT_EQ(TransferFailure::message(ptr(
                  std::filesystem::filesystem_error("write", "/home/u/.big file.iso.velmora-part",
                                                    std::make_error_code(std::errc::no_space_on_device)))),
              "本地文件操作失败：/home/u/big file.iso（磁盘空间不足）");
    // The system's own words are English: a code without words of ours is named by its number.
    EXPECT_EQ(TransferFailure::message(ptr(std::filesystem::filesystem_error(
                  "read", "/srv/x", std::error_code(ENOLINK, std::generic_category())))),
              "本地文件操作失败：/srv/x（系统错误（错误码 " + std::to_string(ENOLINK) + "））");
    // The leading dot and the suffix are both removed, so the user reads the name of the target,
    // /srv/a.
    EXPECT_EQ(TransferFailure::message(ptr(FileTransferError::permissionDenied("/srv/.a.velmora-part"))),
              "没有权限访问：/srv/a");
    // There is no leading dot, so this is not one of the engine's partial files and the name stays
    // as it is.
    EXPECT_EQ(TransferFailure::message(ptr(FileTransferError::io("/x/not.velmora-part"))),
              "本地文件读写失败：/x/not.velmora-part");
}

TEST(TransferGate, OpeningWakesEveryParkedCaller) {
    TransferGate gate;
    // Would block the test here if a new gate were closed.
    gate.waitIfPaused();  // open: returns at once
    gate.setPaused(true);
    Arrivals woke;
    // Declared after the gate and the counter, so the threads are joined before either of those is
    // destroyed.
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            gate.waitIfPaused();
            woke.arrive();
        });
    // Some threads may not have reached the gate yet. They find it open and pass, so the count of
    // three holds in either order.
    gate.setPaused(false);
    EXPECT_TRUE(woke.waitFor(3));
}

namespace {

// Adds a queue file in a temporary home. Making a second engine over the same store plays the next
// connection to the same server.
class TransferEnginePersistenceTest : public TransferEngineTest {
protected:
    // Like makeEngine(), but with an endpoint key and the store, so unfinished tasks are written
    // out. Engines made one after another share the store and the clock, not the client.
    std::shared_ptr<TransferEngine> makePersistentEngine(int slots, std::size_t chunkBytes = 4) {
        client_ = std::make_shared<test::FakeSFTPClient>(server(), chunkBytes);
        engine_ = TransferEngine::create(client_, slots, kEndpoint, store_, {}, clock_);
        updates_ = engine_->updates();
        return engine_;
    }

    // Writes are finished in the background, so the engine is asked to complete them before the
    // file is read.
    std::vector<TransferQueueEntry> stored() {
        if (engine_)
            engine_->waitForPendingWrites();
        return store_->entries(kEndpoint);
    }

    static inline const std::string kEndpoint = "u@127.0.0.1:2222";
    // Declared before store_, so the temporary home is in place when the store's default path is
    // worked out.
    test::TemporaryHome home_;
    std::shared_ptr<TransferQueueStore> store_ =
        std::make_shared<TransferQueueStore>(TransferQueueStore::defaultFileURL());
};

}  // namespace

// Follows three tasks, one running, one waiting and one paused by hand, through a disconnect into
// a second engine.
TEST_F(TransferEnginePersistenceTest, UnfinishedTransfersSurviveADropAndResumeInTheNextEngine) {
    auto first = makePersistentEngine(1);
    Latch never;
    Arrivals running;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        if (chunk.index == 2) {
            running.arrive();
            never.waitOpen();
        }
    });
    const TransferID runningID = uploadOne(makeLocalFile("a", kForty));
    ASSERT_TRUE(running.waitFor(1));
    // Separates the creation times, so the saved order and the restored order are well defined.
    clock_->advance(1ms);
    const TransferID waiting = uploadOne(makeLocalFile("b", kForty));
    clock_->advance(1ms);
    const TransferID paused = uploadOne(makeLocalFile("c", kForty));
    first->pause(paused);
    // The last argument keeps this task out of the queue file, although it waits like the others.
    first->enqueue(TransferRequest::upload({makeLocalFile("d", kForty)}, RemotePath("/up"), {}, true), false);

    auto entries = stored();
    ASSERT_EQ(entries.size(), 3u);  // the non-persistent one is never written
    EXPECT_EQ(entries[0].id, runningID.raw);
    EXPECT_EQ(entries[1].id, waiting.raw);
    EXPECT_TRUE(entries[2].paused);
    // Each entry carries the identifier of the engine that holds it, by which another engine can
    // tell whose it is.
    EXPECT_EQ(entries[0].ownerID, first->queueOwnerID());

    // With false the entries stay in the file for the next engine; the live-engine test below
    // passes true to have them removed.
    first->suspendForDisconnect(false);
    never.open();  // the chunk under way is still written: 12 bytes in the partial file
    waitForState(runningID, TransferState::paused);
    entries = stored();
    ASSERT_EQ(entries.size(), 3u);
    // The interrupted and waiting tasks are saved as not paused, although their rows now show
    // paused. That is how the next engine knows to start them by itself and to leave the third one
    // alone.
    EXPECT_FALSE(entries[0].paused);
    EXPECT_FALSE(entries[1].paused);
    EXPECT_TRUE(entries[2].paused);
    first->close();

    auto second = makePersistentEngine(2);
    // Two slots are enough to run both unpaused tasks at once; the paused one comes back as a row
    // and does not start.
    second->restorePersisted();
    auto snapshot = second->snapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_LT(snapshot[0].createdAt, snapshot[1].createdAt);
    waitForState(snapshot[0].id, TransferState::completed);
    waitForState(snapshot[1].id, TransferState::completed);
    EXPECT_EQ(taskIn(second->snapshot(), snapshot[2].id).state, TransferState::paused);
    EXPECT_EQ(test::readFile(server() / "up/a"), kForty);
    const auto calls = client_->calls();
    // The new engine goes on from the 12 bytes of the old one instead of sending the file again.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "upload /up/a from 12"), calls.end());

    entries = stored();
    // The completed tasks have left the file; the paused one stays, now under the second engine's
    // ownership.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].paused);
    EXPECT_EQ(entries[0].ownerID, second->queueOwnerID());
    EXPECT_EQ(entries[0].id, snapshot[2].id.raw);

    // A second restore does nothing.
    second->restorePersisted();
    EXPECT_EQ(second->snapshot().size(), 3u);
}

// A change asks for its save to be built a little later, with whatever else comes meanwhile. One
// asked for just before the engine retired (a request queued, then the engine closed) was dropped
// with the retirement, and the request never reached the queue file.
TEST_F(TransferEnginePersistenceTest, ASaveStillWantedWhenTheEngineRetiresIsWritten) {
    TransferTable table(clock_, true);
    TransferPersistence persistence(kEndpoint, store_, {}, clock_, Uuid::random());
    TransferID queued;
    {
        // Held over the whole block: the methods ending in Locked expect it, and it keeps the
        // pending save from being built before the retirement below.
        const std::lock_guard lock(table.mutex());
        TransferRecord& record =
            table.add(TransferRequest::upload({makeLocalFile("a", kForty)}, RemotePath("/up"), {}, true),
                      TransferState::queued);
        table.queue(record);
        queued = record.task.id;
        persistence.persistSoonLocked(table);
        // The close: the save cannot be built before the lock is let go.
        persistence.retireLocked(table);
        // Set after retireLocked(), while the lock is still held.
        table.isRetired = true;
    }
    // Waits for the write that the retirement must have taken over; without it the file would be
    // read too early.
    persistence.waitForPendingWrites();
    persistence.stopBuilding();
    const auto entries = store_->entries(kEndpoint);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, queued.raw);
}

// What a partial file was begun from goes into the queue file with its transfer, so that the next
// engine continues it; an entry without it (a queue file from before it was kept) begins afresh.
TEST_F(TransferEnginePersistenceTest, APartialFileIsContinuedAfterARestartOnlyWithItsRecordedSource) {
    // The two passes differ only in whether the saved entry still says what the partial file was
    // begun from.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "older queue file" : "this version's");
        auto first = makePersistentEngine(1);
        Latch never;
        Arrivals running;
        client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
            if (chunk.index == 2) {
                running.arrive();
                never.waitOpen();
            }
        });
        // A name for each pass, so the second does not meet the first one's finished or partial
        // file.
        const fs::path source = makeLocalFile(older ? "old" : "new", kForty);
        const TransferID id = uploadOne(source);
        ASSERT_TRUE(running.waitFor(1));
        first->suspendForDisconnect(false);
        never.open();
        waitForState(id, TransferState::paused);
        auto entries = stored();
        ASSERT_EQ(entries.size(), 1u);
        const std::string part = older ? "/up/.old.velmora-part" : "/up/.new.velmora-part";
        // The key is the partial file's remote path and the value describes the local source as it
        // is now, unchanged since the upload began.
        EXPECT_EQ(entries[0].partialSources,
                  (std::map<std::string, SourceIdentity>{{part, *SourceIdentity::ofLocalFile(source)}}));
        first->close();
        if (older) {
            // Done after close(), as the engine writes the same file until then. Clearing the map
            // makes the entry look like one saved without a source.
            entries[0].partialSources.clear();
            store_->save(entries, {entries[0].id}, std::nullopt, kEndpoint);
        }

        auto second = makePersistentEngine(1);
        second->restorePersisted();
        const TransferTask done = waitForState(second->snapshot().at(0).id, TransferState::completed);
        EXPECT_EQ(test::readFile(server() / "up" / source.filename()), kForty);
        // Both engines find the same 12 bytes on the server; only the record decides between going
        // on at 12 and starting at 0.
        const std::string call =
            "upload /up/" + source.filename().string() + (older ? " from 0" : " from 12");
        const auto calls = client_->calls();
        EXPECT_NE(std::ranges::find(calls, call), calls.end()) << call;
        EXPECT_EQ(done.startedOverBecause,
                  older ? std::optional<std::string>("无从确认已传部分来自这个文件") : std::nullopt);
        second->close();
    }
}

// Two engines on one endpoint at the same time: neither may take over or remove what belongs to
// the other.
TEST_F(TransferEnginePersistenceTest, LiveEnginesKeepTheirEntriesAndDiscardingRemovesOnlyOurs) {
    auto live = makePersistentEngine(1);
    const auto liveClient = client_;
    Latch release;
    // Keeps the live upload unfinished, so its entry stays in the queue file during the checks.
    liveClient->setBeforeChunk([&](const test::FakeSFTPClient::Chunk&) { release.waitOpen(); });
    const TransferID liveID = uploadOne(makeLocalFile("live", kForty));
    live->waitForPendingWrites();

    // Made directly, so that engine_ goes on pointing at the first engine and both are alive.
    const auto other = TransferEngine::create(client_, 1, kEndpoint, store_, {}, clock_);
    other->restorePersisted();
    // The one entry in the file belongs to an engine that is still running, so there is nothing to
    // restore.
    EXPECT_TRUE(other->snapshot().empty());
    const TransferID mine =
        other->enqueue(TransferRequest::upload({makeLocalFile("mine", kForty)}, RemotePath("/up"), {}, true));
    other->pause(mine);
    other->waitForPendingWrites();
    // One entry for each engine; saving the second engine's queue did not overwrite the first
    // one's.
    EXPECT_EQ(store_->entries(kEndpoint).size(), 2u);

    // With true the engine takes its own entries out of the file as it goes.
    other->suspendForDisconnect(true);
    other->waitForPendingWrites();
    auto entries = store_->entries(kEndpoint);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, liveID.raw);

    // The discarder of a dropped engine removes its entries later, after the engine is gone.
    live->suspendForDisconnect(false);
    live->waitForPendingWrites();
    // Taken while the engine exists, as it has to do its work without it later.
    const auto discarder = live->queueDiscarder();
    // Opened before close(), which waits for the thread held in the hook.
    release.open();
    live->close();
    // Both references have to go for the engine to be destroyed.
    engine_.reset();
    live.reset();
    // An entry with some other owner, added so that discarding has something it must leave alone.
    store_->save(
        {TransferQueueEntry::make(TransferRequest::download({RemotePath("/x")}, "/tmp", {}, true), false,
                                  Uuid::random(), Uuid::random(), std::chrono::system_clock::now())},
        {}, std::nullopt, kEndpoint);
    ASSERT_TRUE(discarder);
    discarder->discard();
    entries = store_->entries(kEndpoint);
    // The live engine's entry is gone and the foreign one is still there.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].remotePaths, std::vector<std::string>{"/x"});
}

// What continues the partial file of a cancelled transfer keeps the time it was left, through
// every later write of the queue file, and goes with the queue's other entries once that is old;
// the newest are kept up to a bound.
TEST_F(TransferEnginePersistenceTest, LeftPartialFilesAgeFromWhenTheyWereLeftAndAreBounded) {
    auto engine = makePersistentEngine(1);
    IdBox box;
    client_->setBeforeChunk([&](const test::FakeSFTPClient::Chunk& chunk) {
        if (chunk.remote.raw() == "/up/c" && chunk.index == 2)
            engine_->cancel(box.get());
    });
    // Picks out the entries that only remember partial files, as opposed to transfers still to be
    // done.
    const auto leftEntries = [&] {
        std::vector<TransferQueueEntry> left;
        for (auto& entry : stored()) {
            if (entry.leftPartialFiles)
                left.push_back(std::move(entry));
        }
        return left;
    };
    const TransferID cancelled = uploadOne(makeLocalFile("c", kForty));
    box.set(cancelled);
    waitForState(cancelled, TransferState::cancelled);
    auto left = leftEntries();
    ASSERT_EQ(left.size(), 1u);
    // For these entries the field holds the time the partial file was left, and the later checks
    // compare against it.
    const auto leftAt = left[0].queuedAt;
    EXPECT_EQ(left[0].partialSources.count("/up/.c.velmora-part"), 1u);

    // A day later another transfer writes the queue file: the record is not made new.
    clock_->advance(24h);
    waitForState(uploadOne(makeLocalFile("d", kForty)), TransferState::completed);
    left = leftEntries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].queuedAt, leftAt);

    // Past the age the queue keeps its entries, it is no longer written.
    clock_->advance(
        std::chrono::seconds(static_cast<long long>(engine->configuration().persistedEntryMaxAge)));
    // Another transfer is needed to make the engine write its queue again; the old record drops
    // out with that write.
    waitForState(uploadOne(makeLocalFile("e", kForty)), TransferState::completed);
    EXPECT_TRUE(leftEntries().empty());
    engine->close();

    // Left by many transfers (here an earlier engine's, one a minute): only the newest are kept.
    const std::size_t many = TransferEngine::kLeftPartialsKept + 50;
    std::vector<TransferQueueEntry> earlier;
    const auto now = std::chrono::system_clock::now();
    for (std::size_t index = 0; index < many; ++index) {
        // Index 0 is the newest and each following one is a minute older.
        const auto when = now - std::chrono::minutes(index);
        earlier.push_back(
            TransferQueueEntry::leftPartials(TransferDirection::upload,
                                             {{"/up/.p" + std::to_string(index) + ".velmora-part",
                                               *SourceIdentity::ofLocalFile(local() / "c")}},
                                             std::nullopt, Uuid::random(), when));
    }
    store_->save(earlier, {}, std::nullopt, kEndpoint);
    // The old clock has been moved beyond the age limit. Seen from there, these entries, dated by
    // the system clock, would be dropped for their age and the bound would not be tested.
    clock_ = std::make_shared<test::ManualTransferClock>();
    auto next = makePersistentEngine(1);
    next->restorePersisted();
    // Causes the write at which the bound is applied.
    waitForState(uploadOne(makeLocalFile("f", kForty)), TransferState::completed);
    left = leftEntries();
    std::size_t kept = 0;
    for (const auto& entry : left) {
        // Counts partial files and not entries, since one entry can hold several.
        kept += entry.partialSources.size();
        // The newest kLeftPartialsKept records end one minute short of this time, so an entry at
        // or before it should have been dropped.
        EXPECT_GT(entry.queuedAt, now - std::chrono::minutes(TransferEngine::kLeftPartialsKept));
    }
    EXPECT_EQ(kept, TransferEngine::kLeftPartialsKept);
}

// What must not return: a failed task, an entry past its age, one whose paths cannot be read, and
// anything at all when there is no endpoint key.
TEST_F(TransferEnginePersistenceTest, FailedAndOldEntriesDoNotComeBack) {
    auto engine = makePersistentEngine(1);
    const TransferID failing = uploadOne(local() / "missing");
    waitForState(failing, TransferState::failed);
    // The failed row stays in the snapshot for the user, but is not saved for the next engine.
    EXPECT_TRUE(stored().empty());

    // Eight days old and valid otherwise, so its age is the only reason to leave it out.
    auto old = TransferQueueEntry::make(TransferRequest::download({RemotePath("/old")}, "/tmp", {}, true),
                                        false, std::nullopt, Uuid::random(),
                                        std::chrono::system_clock::now() - std::chrono::hours(24 * 8));
    auto bad =
        TransferQueueEntry::make(TransferRequest::download({RemotePath("/bad")}, "/tmp", {}, true), false,
                                 std::nullopt, Uuid::random(), std::chrono::system_clock::now());
    // A remote directory has to be absolute. The entry is dropped on its own and does not make the
    // whole restore fail.
    bad.remoteDirectory = "not absolute";
    store_->save({old, bad}, {}, std::nullopt, kEndpoint);
    auto next = makePersistentEngine(1);
    next->restorePersisted();
    EXPECT_TRUE(next->snapshot().empty());
    // Both are gone from the file as well, so the next engine will not meet them again.
    EXPECT_TRUE(stored().empty());

    // Without an endpoint key nothing is read or written.
    store_->save(
        {TransferQueueEntry::make(TransferRequest::download({RemotePath("/y")}, "/tmp", {}, true), false,
                                  std::nullopt, Uuid::random(), std::chrono::system_clock::now())},
        {}, std::nullopt, kEndpoint);
    // The store is passed in, but with no key there is no queue in it that belongs to this engine.
    const auto anonymous = TransferEngine::create(client_, 1, std::nullopt, store_, {}, clock_);
    anonymous->restorePersisted();
    EXPECT_TRUE(anonymous->snapshot().empty());
    // Nothing was saved by this engine, so there is nothing to hand over for later removal.
    EXPECT_FALSE(anonymous->queueDiscarder());
    // The entry saved above under the endpoint's key is still there, untouched.
    EXPECT_EQ(store_->entries(kEndpoint).size(), 1u);
}
