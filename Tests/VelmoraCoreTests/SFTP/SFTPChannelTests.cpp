// The SFTP channel's steps against a real OpenSSH server: handle lifetimes, batches and chunks,
// and how failures are told apart.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPChannelRoute.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatches.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

class SFTPChannelLive : public SFTPServerTest {};

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<end>");
}

// Bytes of file `file`, `size` of them, in a pattern of `step` that differs from file to file.
std::vector<std::uint8_t> patterned(std::size_t size, unsigned step, unsigned file) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<std::uint8_t>(at * step + file);
    return bytes;
}

// `count` small uploads into `folder`, f0, f1, … each through its partial file, with the bytes
// and mode their index gives.
std::vector<SFTPSmallUpload> uploadsInto(const fs::path& folder, unsigned count,
                                         const std::function<std::vector<std::uint8_t>(unsigned)>& bytesOf,
                                         const std::function<long(unsigned)>& modeOf) {
    std::vector<SFTPSmallUpload> uploads;
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        uploads.push_back({RemotePath((folder / ("." + name + ".part")).string()),
                           RemotePath((folder / name).string()), bytesOf(i), modeOf(i), false, std::nullopt});
    }
    return uploads;
}

}  // namespace

TEST(SFTPChannel, StatusTexts) {
    const std::vector<std::pair<unsigned long, std::string>> cases = {
        {2, "文件不存在"},        {3, "权限不足"},           {4, "远端操作失败"}, {8, "服务端不支持该操作"},
        {14, "远端磁盘空间不足"}, {15, "超出远端配额"},      {18, "目录不为空"},  {19, "目标不是目录"},
        {5, "远端返回状态码 5"},  {31, "远端返回状态码 31"},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(SFTPChannel::message(status), expected) << status;
}

// The seconds a silent server's text names are those waited, or the limit when the wait was
// shorter than one (a library that gave up at once); never 0.
TEST(SFTPChannel, NoAnswerTextNamesTheSecondsWaited) {
    using std::chrono::milliseconds;
    const struct {
        std::optional<std::string> limit;
        std::chrono::steady_clock::duration waited;
        const char* expected;
    } cases[] = {
        {std::nullopt, milliseconds(0), "服务器 30 秒没有回应，已中止"},
        {"7", milliseconds(0), "服务器 7 秒没有回应，已中止"},
        {"7", milliseconds(400), "服务器 7 秒没有回应，已中止"},
        {"7", milliseconds(5'000), "服务器 5 秒没有回应，已中止"},
        {"45", milliseconds(44'600), "服务器 45 秒没有回应，已中止"},
        {std::nullopt, milliseconds(30'200), "服务器 30 秒没有回应，已中止"},
    };
    for (const auto& each : cases) {
        const ScopedVariable limit("VELMORA_SFTP_ANSWER_SECONDS", each.limit);
        EXPECT_EQ(SFTPChannel::noAnswerText(each.waited), each.expected)
            << each.limit.value_or("-") << " " << each.waited.count();
    }
}

TEST_F(SFTPChannelLive, FileHandlesReadWriteAndCloseOnce) {
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    writeFile(root_ / "digits", "0123456789");

    // Closing with bytes read ahead and not yet handed out is a plain close of a read handle.
    const Uuid partly = channel->openRead(remote(root_ / "digits"), 0);
    EXPECT_EQ(text(channel->readChunk(partly, 1)), "0");
    EXPECT_NO_THROW(channel->closeHandle(partly));
    EXPECT_EQ(readFile(root_ / "digits"), "0123456789");

    const Uuid reader = channel->openRead(remote(root_ / "digits"), 5);
    EXPECT_EQ(text(channel->readChunk(reader, 0)), "5");
    // Reads may come back short; the end is an absent chunk, never an empty one.
    std::string rest;
    for (int round = 0; round < 10; ++round) {
        const auto chunk = channel->readChunk(reader, 1'000'000);
        if (!chunk)
            break;
        EXPECT_FALSE(chunk->empty());
        rest += text(chunk);
    }
    EXPECT_EQ(rest, "6789");
    EXPECT_EQ(text(channel->readChunk(reader, 100)), "<end>");
    channel->closeHandle(reader);
    channel->closeHandle(reader);
    EXPECT_EQ(expectTransferError([&] { (void)channel->readChunk(reader, 10); }),
              FileTransferError::sftpUnavailable("文件句柄已失效"));

    // Write and create, without truncating: bytes beyond the write stay.
    const Uuid writer =
        channel->openFile(remote(root_ / "digits"), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT, 2, 0644);
    channel->writeChunk(writer, {});
    const std::string ab = "ab";
    channel->writeChunk(writer, std::span(reinterpret_cast<const std::uint8_t*>(ab.data()), ab.size()));
    channel->closeHandle(writer);
    EXPECT_EQ(readFile(root_ / "digits"), "01ab456789");
    EXPECT_EQ(expectTransferError([&] { channel->writeChunk(writer, std::span<const std::uint8_t>()); }),
              FileTransferError::sftpUnavailable("文件句柄已失效"));

    // A refused write is reported, at the latest by the close, even while writes are still on
    // their way to the server when a write step returns.
    const Uuid readOnly = channel->openRead(remote(root_ / "digits"), 0);
    const auto refused = expectTransferError([&] {
        channel->writeChunk(readOnly, std::span(reinterpret_cast<const std::uint8_t*>(ab.data()), ab.size()));
        channel->closeHandle(readOnly);
    });
    EXPECT_NE(refused.kind(), FileTransferError::Kind::cancelled) << refused.what();
    channel->closeHandle(readOnly);
    EXPECT_EQ(expectTransferError([&] { (void)channel->readChunk(readOnly, 10); }),
              FileTransferError::sftpUnavailable("文件句柄已失效"));
    EXPECT_EQ(readFile(root_ / "digits"), "01ab456789");

    EXPECT_EQ(expectTransferError([&] { (void)channel->openRead(remote(root_ / "missing"), 0); }),
              FileTransferError::notFound((root_ / "missing").string()));

    // Handles still open when the connection is cleaned up are gone with it.
    const Uuid orphan = channel->openRead(remote(root_ / "digits"), 0);
    session->disconnect();
    EXPECT_EQ(expectTransferError([&] { (void)channel->readChunk(orphan, 10); }),
              FileTransferError::sftpUnavailable("文件句柄已失效"));
    channel->closeHandle(orphan);
}

TEST_F(SFTPChannelLive, FolderBatchesAndCancelledListings) {
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "three");
    for (const char* name : {"a", "b", "c"})
        writeFile(root_ / "three" / name, "");

    const Uuid empty = channel->openDirectory(remote(root_ / "empty"));
    const auto none = channel->readDirectoryBatch(empty, remote(root_ / "empty"), 0);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_FALSE(none.reachedEnd);
    const auto all = channel->readDirectoryBatch(empty, remote(root_ / "empty"), 128);
    EXPECT_TRUE(all.entries.empty());
    EXPECT_TRUE(all.reachedEnd);
    channel->closeHandle(empty);
    EXPECT_EQ(expectTransferError([&] { (void)channel->readDirectoryBatch(empty, remote(root_), 1); }),
              FileTransferError::sftpUnavailable("目录句柄已失效"));

    // Batches of two: "." and ".." never count as entries.
    const Uuid three = channel->openDirectory(remote(root_ / "three"));
    std::size_t seen = 0;
    for (int round = 0; round < 10; ++round) {
        const auto batch = channel->readDirectoryBatch(three, remote(root_ / "three"), 2);
        EXPECT_LE(batch.entries.size(), 2u);
        for (const auto& entry : batch.entries)
            EXPECT_TRUE(entry.name != "." && entry.name != "..");
        seen += batch.entries.size();
        if (batch.reachedEnd)
            break;
    }
    EXPECT_EQ(seen, 3u);
    channel->closeHandle(three);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(
        expectTransferError([&] { (void)channel->list(remote(root_ / "three"), true, stop.get_token()); }),
        FileTransferError::cancelled());
    // The cancelled listing closed its handle and gave the lock back.
    EXPECT_EQ(channel->list(remote(root_ / "three"), true).entries.size(), 3u);
}

TEST_F(SFTPChannelLive, ConcurrentCreatorsOfOneTreeBothSucceed) {
    SFTPClient first(readySession());
    SFTPClient second(readySession());
    for (int round = 0; round < 5; ++round) {
        const RemotePath deep = remote(root_ / ("r" + std::to_string(round)) / "a" / "b" / "c" / "d");
        std::exception_ptr failure;
        std::jthread other([&] {
            try {
                second.makeDirectory(deep, true);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        EXPECT_NO_THROW(first.makeDirectory(deep, true));
        other.join();
        EXPECT_FALSE(failure) << "round " << round;
        EXPECT_TRUE(fs::is_directory(deep.raw()));
    }
}

TEST_F(SFTPChannelLive, ADroppedConnectionIsNeverReadAsAStaleStatus) {
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    // The last SFTP reply the library saw says "no such file".
    EXPECT_EQ(expectTransferError([&] { (void)channel->attributes(remote(root_ / "missing"), true); }).kind(),
              FileTransferError::Kind::notFound);
    killConnections(server_);
    try {
        (void)channel->attributes(remote(root_), true);
        ADD_FAILURE() << "a dead connection answered";
    } catch (const FileTransferError& error) {
        EXPECT_EQ(error.kind(), FileTransferError::Kind::sftpUnavailable) << error.what();
    } catch (const SSHError& error) {
        EXPECT_TRUE(error.kind() == SSHError::Kind::socket || error.kind() == SSHError::Kind::timeout)
            << error.what();
    }
}

TEST_F(SFTPChannelLive, ListingsStopPastFiftyThousandEntriesHiddenOnesIncluded) {
    const fs::path big = root_ / "big";
    fs::create_directories(big);
    for (int i = 0; i < 50'000; ++i)
        ::close(::open((big / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    EXPECT_EQ(channel->list(remote(big), true).entries.size(), 50'000u);

    writeFile(big / ".one-more", "");
    EXPECT_EQ(expectTransferError([&] { (void)channel->list(remote(big), false); }),
              FileTransferError::sftpUnavailable("目录条目超过 50000 上限，已中止列举"));
    // The refused listing closed its handle and gave the lock back.
    EXPECT_EQ(channel->list(remote(root_), false).entries.size(), 1u);
}

TEST_F(SFTPChannelLive, BatchesMoveEveryFileAndKeepEachFailureToItsOwnEntry) {
    const fs::path up = root_ / "up";
    fs::create_directories(up / "occupied");
    writeFile(up / "occupied" / "inside", "x");
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);

    // More files than a batch opens at once, an empty one among them, and two that must fail
    // alone: a folder that is not there, and a target that is a folder with something in it.
    std::vector<SFTPSmallUpload> uploads = uploadsInto(
        up, 45, [](unsigned i) { return patterned((i * 7919u) % 70'000u, 31, i); },
        [](unsigned i) { return i % 2 == 0 ? 0640L : 0600L; });
    uploads.push_back({remote(root_ / "nowhere" / ".x.part"),
                       remote(root_ / "nowhere" / "x"),
                       {1, 2, 3},
                       0644,
                       false,
                       std::nullopt});
    uploads.push_back(
        {remote(up / ".occupied.part"), remote(up / "occupied"), {4, 5}, 0644, false, std::nullopt});
    SFTPFileBatches(*channel).put(uploads, {});

    for (unsigned i = 0; i < 45; ++i) {
        const SFTPSmallUpload& entry = uploads[i];
        const fs::path target = up / ("f" + std::to_string(i));
        ASSERT_TRUE(entry.done) << i << ": " << (entry.failure ? std::string(entry.failure->what()) : "");
        const std::string written = readFile(target);
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), entry.bytes) << i;
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  i % 2 == 0 ? fs::perms(0640) : fs::perms(0600))
            << i;
        EXPECT_FALSE(fs::exists(up / (".f" + std::to_string(i) + ".part"))) << i;
    }
    ASSERT_TRUE(uploads[45].failure);
    EXPECT_EQ(uploads[45].failure->kind(), FileTransferError::Kind::notFound);
    ASSERT_TRUE(uploads[46].failure);
    EXPECT_FALSE(uploads[46].done);
    EXPECT_EQ(readFile(up / "occupied" / "inside"), "x");

    // Back again, with a file grown past its plan, a missing one and one the server may not read.
    writeRandomFile(up / "grown", 100'000, 3);
    writeFile(up / "locked", "secret");
    fs::permissions(up / "locked", fs::perms::none);
    std::vector<SFTPSmallDownload> downloads;
    for (unsigned i = 0; i < 45; ++i)
        downloads.push_back(
            {remote(up / ("f" + std::to_string(i))), uploads[i].bytes.size(), {}, false, std::nullopt});
    downloads.push_back({remote(up / "grown"), 10, {}, false, std::nullopt});
    downloads.push_back({remote(up / "missing"), 10, {}, false, std::nullopt});
    downloads.push_back({remote(up / "locked"), 6, {}, false, std::nullopt});
    // Told only of files read to their end, once each, whole at that moment.
    std::vector<std::size_t> told;
    SFTPFileBatches(*channel).get(downloads, {}, [&](std::size_t index) {
        told.push_back(index);
        ASSERT_LT(index, 46u);
        const std::string expected = index == 45 ? readFile(up / "grown") : "";
        EXPECT_EQ(downloads[index].bytes, index == 45
                                              ? std::vector<std::uint8_t>(expected.begin(), expected.end())
                                              : uploads[index].bytes)
            << index;
    });
    // Told where the batch would have waited: perhaps of none when answers come at once, never twice.
    EXPECT_EQ(std::set<std::size_t>(told.begin(), told.end()).size(), told.size());

    for (unsigned i = 0; i < 45; ++i) {
        ASSERT_TRUE(downloads[i].done) << i;
        EXPECT_EQ(downloads[i].bytes, uploads[i].bytes) << i;
    }
    ASSERT_TRUE(downloads[45].done);
    EXPECT_EQ(std::string(downloads[45].bytes.begin(), downloads[45].bytes.end()), readFile(up / "grown"));
    ASSERT_TRUE(downloads[46].failure);
    EXPECT_EQ(downloads[46].failure->kind(), FileTransferError::Kind::notFound);
    ASSERT_TRUE(downloads[47].failure);
    EXPECT_EQ(downloads[47].failure->kind(), FileTransferError::Kind::permissionDenied);
    // Every handle was closed: the channel goes on.
    EXPECT_EQ(channel->list(remote(up), false).entries.size(), 48u);
}

namespace {

// A server that takes two session channels per connection, each SFTP session's requests logged to
// a file of its own (named after the shell that starts its server process).
struct SessionLogFolder {
    SessionLogFolder() { fs::permissions(logs.path(), fs::perms::all); }  // the server's account writes it
    TemporaryDirectory logs{"velmora-batch-sessions"};
};

class SFTPBatchSessionsLive : protected SessionLogFolder, public SFTPServerTest {
protected:
    SFTPBatchSessionsLive() : SFTPServerTest(options(logs.path())) {}
    static SSHServerOptions options(const fs::path& folder) {
        SSHServerOptions options;
        options.maxSessions = 2;
        options.sftpSubsystem = TestSSHServer::sftpServerPath().string() + " -e -l VERBOSE 2>>" +
                                (folder / "sftp.").string() + "$$";
        return options;
    }
    // How many of the sessions opened files.
    [[nodiscard]] std::size_t sessionsThatOpened() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(logs.path()))
            count += readFile(entry.path()).find("open \"") != std::string::npos ? 1 : 0;
        return count;
    }
};

}  // namespace

// A large batch spreads over more SFTP sessions than the server takes: the refused one costs
// nothing but the refusal, every file arrives whole both ways, and the channel goes on.
TEST_F(SFTPBatchSessionsLive, ABatchGoesOnWithTheSessionsTheServerTakes) {
    const fs::path up = root_ / "up";
    fs::create_directories(up);
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    std::vector<SFTPSmallUpload> uploads = uploadsInto(
        up, 64, [](unsigned i) { return patterned(100 + i * 97, 13, i); }, [](unsigned) { return 0644L; });
    for (int round = 0; round < 2; ++round) {
        SFTPFileBatches(*channel).put(uploads, {});
        std::vector<SFTPSmallDownload> downloads;
        for (unsigned i = 0; i < 64; ++i) {
            ASSERT_TRUE(uploads[i].done)
                << i << ": " << (uploads[i].failure ? uploads[i].failure->text() : "");
            EXPECT_EQ(readFile(up / ("f" + std::to_string(i))),
                      std::string(uploads[i].bytes.begin(), uploads[i].bytes.end()))
                << i;
            downloads.push_back(
                {remote(up / ("f" + std::to_string(i))), uploads[i].bytes.size(), {}, false, std::nullopt});
        }
        SFTPFileBatches(*channel).get(downloads, {}, {});
        for (unsigned i = 0; i < 64; ++i) {
            ASSERT_TRUE(downloads[i].done) << i;
            EXPECT_EQ(downloads[i].bytes, uploads[i].bytes) << i;
        }
    }
    EXPECT_EQ(sessionsThatOpened(), 2u);
    EXPECT_EQ(channel->list(remote(up), false).entries.size(), 64u);
}

namespace {

// A server whose every write waits 40 ms, so that a batch is still under way when it is stopped.
class SFTPSlowBatchLive : public SFTPServerTest {
protected:
    SFTPSlowBatchLive() : SFTPServerTest(options()) {}
    static SSHServerOptions options() {
        SSHServerOptions options;
        options.sftpSubsystem =
            slowSFTPSubsystem(40, ~std::uint64_t{0}, 0, fs::temp_directory_path() / "unused");
        return options;
    }
};

}  // namespace

TEST_F(SFTPSlowBatchLive, AStoppedBatchClosesWhatItOpenedAndLeavesTheChannelUsable) {
    const fs::path up = root_ / "up";
    fs::create_directories(up);
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    std::vector<SFTPSmallUpload> uploads = uploadsInto(
        up, 60, [](unsigned) { return std::vector<std::uint8_t>(1000, 7); }, [](unsigned) { return 0644L; });
    std::stop_source stop;
    std::jthread stopper([&] {
        for (int round = 0; round < 500 && !fs::exists(up / "f0"); ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    EXPECT_EQ(expectTransferError([&] { SFTPFileBatches(*channel).put(uploads, stop.get_token()); }).kind(),
              FileTransferError::Kind::cancelled);
    stopper.join();
    std::size_t renamed = 0;
    for (unsigned i = 0; i < 60; ++i)
        renamed += fs::exists(up / ("f" + std::to_string(i))) ? 1 : 0;
    EXPECT_GE(renamed, 1u);
    EXPECT_LT(renamed, 60u);
    EXPECT_NO_THROW((void)channel->list(remote(up), true));
}

// A server that stops answering (its sftp-server stopped) and wakes after the step gave up. The
// library keeps one open, stat or readdir in flight per SFTP session and used to take the late
// answer of the step given up on as the answer to the next step of its kind: an open of b.txt read
// a.txt's bytes, a listing of one folder showed another's rows.
TEST_F(SFTPChannelLive, AStepGivenUpOnNeverHandsItsAnswerToTheNext) {
    const ScopedVariable quickLimit("VELMORA_SFTP_ANSWER_SECONDS", "2");
    writeFile(root_ / "a.txt", "AAAA");
    writeFile(root_ / "b.txt", "BBBBBBBBB");
    fs::create_directories(root_ / "dirA");
    writeFile(root_ / "dirA" / "a1", "1");
    fs::create_directories(root_ / "dirB");
    writeFile(root_ / "dirB" / "b1", "1");
    writeFile(root_ / "dirB" / "b2", "2");
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    ASSERT_TRUE(channel->start());

    const auto names = [](const std::vector<RemoteEntry>& entries) {
        std::string joined;
        for (const auto& entry : entries)
            joined += entry.name + " ";
        return joined;
    };
    const auto readAll = [&](const fs::path& path) {
        const Uuid handle = channel->openRead(remote(path), 0);
        std::string bytes;
        for (int chunk = 0; chunk < 100; ++chunk) {
            const auto next = channel->readChunk(handle, 65'536);
            if (!next)
                break;
            bytes.append(next->begin(), next->end());
        }
        channel->closeHandle(handle);
        return bytes;
    };
    struct Case {
        const char* step;
        std::function<void()> givenUp;
        std::function<std::string()> next;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"open", [&] { (void)channel->openRead(remote(root_ / "a.txt"), 0); },
         [&] { return readAll(root_ / "b.txt"); }, "BBBBBBBBB"},
        {"stat", [&] { (void)channel->attributes(remote(root_ / "a.txt"), true); },
         [&] { return std::to_string(channel->attributes(remote(root_ / "b.txt"), true).size.value_or(0)); },
         "9"},
        {"listing", [&] { (void)channel->list(remote(root_ / "dirA"), true); },
         [&] { return names(channel->list(remote(root_ / "dirB"), true).entries); }, "b1 b2 "},
        {"mkdir", [&] { channel->createDirectory(remote(root_ / "made1")); },
         [&] {
             channel->createDirectory(remote(root_ / "made2"));
             return std::string(fs::is_directory(root_ / "made2") ? "made" : "not made");
         },
         "made"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.step);
        StoppedProcesses stopped(server_.connectionProcesses("sftp-server"));
        ASSERT_GE(stopped.count(), 1u);
        const FileTransferError silent = expectTransferError(each.givenUp);
        EXPECT_EQ(silent.kind(), FileTransferError::Kind::noAnswer) << silent.what();
        EXPECT_STREQ(silent.what(), "服务器 2 秒没有回应，已中止");
        stopped.resume();
        std::string got;
        try {
            got = each.next();
        } catch (const FileTransferError& error) {
            got = error.kind() == FileTransferError::Kind::notFound ? "notFound" : error.what();
        }
        EXPECT_EQ(got, each.expected);
    }
    EXPECT_EQ(readFile(root_ / "a.txt"), "AAAA");
}

// The library gives up on an answer after the session's read time-out, the limit of the session's
// other requests: an SFTP answer limit longer than it still acts at its own value, and the session
// has its own time-out again once the step is over.
TEST_F(SFTPChannelLive, AnAnswerLimitLongerThanTheSessionsReadTimeOutActsAtItsValue) {
    const ScopedVariable sessionLimit("VELMORA_SSH_ANSWER_SECONDS", "2");
    const ScopedVariable limit("VELMORA_SFTP_ANSWER_SECONDS", "4");
    writeFile(root_ / "kept.txt", "kept");
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    ASSERT_TRUE(channel->start());
    StoppedProcesses stopped(server_.connectionProcesses("sftp-server"));
    ASSERT_EQ(stopped.count(), 1U);
    const auto asked = std::chrono::steady_clock::now();
    const FileTransferError silent =
        expectTransferError([&] { (void)channel->attributes(remote(root_ / "kept.txt"), true); });
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(silent.kind(), FileTransferError::Kind::noAnswer) << silent.what();
    EXPECT_STREQ(silent.what(), "服务器 4 秒没有回应，已中止");
    EXPECT_GE(waited, std::chrono::milliseconds(3'900));
    {
        const SSHOperationHold operation(*session);
        EXPECT_EQ(libssh2_session_get_read_timeout(session->libraryLocked()), 2);
    }
    stopped.resume();
    EXPECT_EQ(channel->attributes(remote(root_ / "kept.txt"), true).size, 4U);
}

// A server that wakes still runs the requests its old session had queued: an open that empties a
// partial file could land in the middle of a new session's upload of the same file and leave a
// hole reported as done. Nothing new starts while the old session is still there.
TEST_F(SFTPChannelLive, NoNewSessionStartsUntilTheOldOneHasEnded) {
    const ScopedVariable quickLimit("VELMORA_SFTP_ANSWER_SECONDS", "2");
    writeFile(root_ / "kept.txt", "kept");
    auto session = readySession();
    const auto channel = SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing);
    ASSERT_TRUE(channel->start());
    StoppedProcesses stopped(server_.connectionProcesses("sftp-server"));
    ASSERT_EQ(stopped.count(), 1U);
    EXPECT_EQ(
        expectTransferError([&] { (void)channel->attributes(remote(root_ / "kept.txt"), true); }).kind(),
        FileTransferError::Kind::noAnswer);
    // The old server is still asleep: the next step waits for it and gives up, starting nothing.
    EXPECT_EQ(
        expectTransferError([&] { (void)channel->attributes(remote(root_ / "kept.txt"), true); }).kind(),
        FileTransferError::Kind::noAnswer);
    EXPECT_EQ(server_.connectionProcesses("sftp-server").size(), 1U);
    stopped.resume();
    EXPECT_EQ(channel->attributes(remote(root_ / "kept.txt"), true).size, 4U);
}

namespace {

// A steady clock that moves only when the test says, and knows which threads have read it.
class SteppedClock {
public:
    std::chrono::steady_clock::time_point now() {
        const std::lock_guard lock(mutex_);
        ++reads_[std::this_thread::get_id()];
        return start_ + elapsed_;
    }
    void advance(std::chrono::steady_clock::duration by) {
        const std::lock_guard lock(mutex_);
        elapsed_ += by;
    }
    [[nodiscard]] int reads(std::thread::id thread) {
        const std::lock_guard lock(mutex_);
        return reads_[thread];
    }

private:
    std::mutex mutex_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration elapsed_{};
    std::map<std::thread::id, int> reads_;
};

// One step on a thread of its own; its outcome is "ok" or the kind of failure.
class StepThread {
public:
    explicit StepThread(std::function<void()> step)
        : outcome_(done_.get_future()), thread_([this, step = std::move(step)] {
              try {
                  step();
                  done_.set_value("ok");
              } catch (const FileTransferError& error) {
                  done_.set_value(error.kind() == FileTransferError::Kind::noAnswer ? "noAnswer"
                                                                                    : error.what());
              } catch (const std::exception& error) {
                  done_.set_value(error.what());
              }
          }) {}
    ~StepThread() { thread_.join(); }
    [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }
    [[nodiscard]] bool ended(std::chrono::seconds within) {
        return outcome_.wait_for(within) == std::future_status::ready;
    }
    [[nodiscard]] std::string outcome() { return outcome_.get(); }

private:
    std::promise<std::string> done_;
    std::future<std::string> outcome_;
    std::thread thread_;
};

// Waits, bounded, until `thread` has read the clock `count` times.
bool readAtLeast(SteppedClock& clock, std::thread::id thread, int count) {
    for (int round = 0; round < 2000 && clock.reads(thread) < count; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return clock.reads(thread) >= count;
}

}  // namespace

// The limit a step waits for a silent server counts from when it asked for its turn: steps that
// queued behind one waiting for that server (another transfer's chunk, the panel's listing) give up
// with it instead of waiting the whole limit again, one after the other, once it has given up. A
// step asked for after the server woke gets its whole limit for the old session's close.
TEST_F(SFTPChannelLive, StepsQueuedBehindASilentServerGiveUpWithTheStepTheyWaitedFor) {
    const ScopedVariable limit("VELMORA_SFTP_ANSWER_SECONDS", "2");
    writeFile(root_ / "kept.txt", "kept");
    fs::create_directories(root_ / "folder");
    auto session = readySession();
    auto clock = std::make_shared<SteppedClock>();
    const auto channel = std::static_pointer_cast<SFTPChannel>(session->attachment("stepped-sftp", [&] {
        return std::make_shared<SFTPChannel>(std::weak_ptr<SSHChannelHost>(session),
                                             SFTPChannelRoute::SecondConnectionOpener{},
                                             [clock] { return clock->now(); });
    }));
    ASSERT_TRUE(channel->start());
    StoppedProcesses stopped(server_.connectionProcesses("sftp-server"));
    ASSERT_EQ(stopped.count(), 1U);

    StepThread first([&] { (void)channel->attributes(remote(root_ / "kept.txt"), true); });
    // Asked its turn, then read the clock again to wait for the answer.
    ASSERT_TRUE(readAtLeast(*clock, first.id(), 2));
    StepThread queued([&] { (void)channel->list(remote(root_ / "folder"), true); });
    ASSERT_TRUE(readAtLeast(*clock, queued.id(), 1));
    // The whole limit passes for both, once.
    clock->advance(std::chrono::seconds(3));
    ASSERT_TRUE(first.ended(std::chrono::seconds(60)));
    EXPECT_EQ(first.outcome(), "noAnswer");
    const bool queuedEnded = queued.ended(std::chrono::seconds(30));
    EXPECT_TRUE(queuedEnded) << "the queued step waits a whole limit of its own";
    if (!queuedEnded)
        clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(queued.outcome(), "noAnswer");

    stopped.resume();
    EXPECT_EQ(channel->attributes(remote(root_ / "kept.txt"), true).size, 4U);
    EXPECT_EQ(channel->list(remote(root_ / "folder"), true).entries.size(), 0U);
}
