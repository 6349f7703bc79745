// The SFTP client against a real OpenSSH server on loopback, checked on disk.

#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

class SFTPClientLive : public SFTPServerTest {};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.name);
    return result;
}

}  // namespace

TEST_F(SFTPClientLive, ListsHiddenFilesLinksOddNamesAndLargeFolders) {
    const fs::path folder = root_ / "list";
    fs::create_directories(folder / "Zeta folder");
    fs::create_directories(folder / "alpha");
    writeFile(folder / "b.txt", "bee");
    writeFile(folder / ".hidden", "h");
    writeFile(folder / "名前 スペース.txt", "x");
    writeFile(folder / "-dash", "x");
    writeFile(folder / "..dots", "x");
    writeFile(folder / "new\nline", "x");
    writeFile(folder / "file10", "x");
    writeFile(folder / "file9", "x");
    writeFile(folder / std::string("bad\xff.bin"), "x");
    fs::create_symlink("alpha", folder / "link-to-folder");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::permissions(folder / "b.txt", fs::perms(0640));

    SFTPClient client(readySession());
    const auto visible = client.list(remote(folder), false).entries;
    EXPECT_EQ(names(visible), (std::vector<std::string>{"alpha", "Zeta folder", "-dash", "b.txt",
                                                        "bad\xEF\xBF\xBD.bin", "dangling", "file9", "file10",
                                                        "link-to-folder", "new\nline", "名前 スペース.txt"}));
    for (const auto& entry : visible) {
        EXPECT_EQ(entry.path.parent(), remote(folder)) << entry.name;
        // The path keeps the server's bytes; only the shown name is repaired.
        EXPECT_EQ(entry.path.lastComponent(),
                  entry.name == "bad\xEF\xBF\xBD.bin" ? "bad\xff.bin" : entry.name);
    }
    const auto byName = [&](const std::string& name) {
        return *std::find_if(visible.begin(), visible.end(), [&](const auto& e) { return e.name == name; });
    };
    EXPECT_EQ(byName("b.txt").attributes.size, 3u);
    EXPECT_EQ(byName("b.txt").attributes.permissions, 0640);
    EXPECT_EQ(byName("b.txt").attributes.uid, ::getuid());
    EXPECT_TRUE(byName("b.txt").attributes.modifiedAt.has_value());
    // A link keeps what the listing says of the link itself.
    EXPECT_TRUE(byName("link-to-folder").isSymlink());
    EXPECT_FALSE(byName("link-to-folder").isDirectory());
    EXPECT_TRUE(byName("dangling").isSymlink());

    const auto all = client.list(remote(folder), true).entries;
    EXPECT_EQ(all.size(), visible.size() + 2);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& e) { return e.name == ".hidden" || e.name == "..dots"; }),
              2);
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& e) { return e.name == "." || e.name == ".."; }),
        0);

    // Several batches of the server's entries, and an empty folder.
    const fs::path big = root_ / "big";
    fs::create_directories(big);
    for (int i = 0; i < 300; ++i)
        writeFile(big / ("f" + std::to_string(i)), "");
    const auto many = client.list(remote(big), false).entries;
    EXPECT_EQ(many.size(), 300u);
    EXPECT_EQ(many.front().name, "f0");
    EXPECT_EQ(many.back().name, "f299");
    fs::create_directories(root_ / "empty");
    EXPECT_TRUE(client.list(remote(root_ / "empty"), true).entries.empty());

    EXPECT_EQ(expectTransferError([&] { (void)client.list(remote(root_ / "missing"), false); }),
              FileTransferError::notFound((root_ / "missing").string()));
    // The server starts its sessions in the account's home folder.
    const passwd* account = ::getpwnam(TestSSHServer::loginUser().c_str());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(client.homeDirectory(), RemotePath(fs::canonical(account->pw_dir).string()));
}

TEST_F(SFTPClientLive, FileOperationsAndOpenSSHsAnswers) {
    SFTPClient client(readySession());
    const fs::path base = root_ / "ops";
    fs::create_directories(base);
    writeFile(base / "file", "data");

    // Folders: an existing one counts as success even though OpenSSH answers it with status 4.
    client.makeDirectory(remote(base / "made"), false);
    EXPECT_TRUE(fs::is_directory(base / "made"));
    EXPECT_EQ(modeOf(base / "made") & 0700, 0700);
    client.makeDirectory(remote(base / "made"), false);
    EXPECT_EQ(expectTransferError([&] { client.makeDirectory(remote(base / "file"), false); }),
              FileTransferError::remote(4, "创建远端目录", "远端操作失败"));
    EXPECT_EQ(expectTransferError([&] { client.makeDirectory(remote(base / "no" / "parent"), false); }),
              FileTransferError::notFound((base / "no" / "parent").string()));
    client.makeDirectory(remote(base / "made" / "a" / "b" / "c"), true);
    EXPECT_TRUE(fs::is_directory(base / "made" / "a" / "b" / "c"));
    client.makeDirectory(remote(base / "made" / "a" / "b" / "c"), true);
    client.makeDirectory(RemotePath::root(), true);
    EXPECT_EQ(expectTransferError([&] { client.makeDirectory(remote(base / "file" / "x" / "y"), true); }),
              FileTransferError::alreadyExists((base / "file").string()));
    fs::create_symlink(base / "made", base / "via-link");
    client.makeDirectory(remote(base / "via-link" / "a" / "new"), true);
    EXPECT_TRUE(fs::is_directory(base / "made" / "a" / "new"));
    EXPECT_TRUE(fs::is_symlink(base / "via-link"));

    // Attributes follow links; the session's own lstat does not.
    fs::create_symlink("file", base / "file-link");
    EXPECT_FALSE(client.attributes(remote(base / "file-link")).isSymlink);
    EXPECT_EQ(client.attributes(remote(base / "file-link")).size, 4u);
    EXPECT_TRUE(client.channel()->attributes(remote(base / "file-link"), false).isSymlink);
    EXPECT_TRUE(client.attributes(remote(base / "made")).isDirectory);
    EXPECT_TRUE(client.exists(remote(base / "file")));
    EXPECT_FALSE(client.exists(remote(base / "missing")));
    fs::create_symlink("missing", base / "dangling");
    EXPECT_FALSE(client.exists(remote(base / "dangling")));

    // Rename replaces an existing file (the server's POSIX rename).
    writeFile(base / "other", "other");
    client.rename(remote(base / "other"), remote(base / "file"));
    EXPECT_EQ(readFile(base / "file"), "other");
    EXPECT_FALSE(fs::exists(base / "other"));
    EXPECT_EQ(expectTransferError([&] { client.rename(remote(base / "gone"), remote(base / "x")); }),
              FileTransferError::notFound((base / "x").string()));
    // The plain rename never replaces, whatever the target is; both stay as they were.
    writeFile(base / "kept", "kept");
    fs::create_directory(base / "empty-folder");
    fs::create_directory(base / "moving-folder");
    EXPECT_ANY_THROW(client.renameWithoutReplacing(remote(base / "kept"), remote(base / "file")));
    EXPECT_ANY_THROW(
        client.renameWithoutReplacing(remote(base / "moving-folder"), remote(base / "empty-folder")));
    EXPECT_EQ(readFile(base / "kept"), "kept");
    EXPECT_EQ(readFile(base / "file"), "other");
    EXPECT_TRUE(fs::is_directory(base / "moving-folder"));
    client.renameWithoutReplacing(remote(base / "kept"), remote(base / "renamed"));
    EXPECT_EQ(readFile(base / "renamed"), "kept");
    EXPECT_FALSE(fs::exists(base / "kept"));

    // Permissions: set-id and sticky bits go through, the file type never does. Only the owner
    // may change them: the file is the signed-in account's, as a user's own files are.
    shareWithTestAccount(base / "file");
    client.setPermissions(remote(base / "file"), 0104755);
    EXPECT_EQ(modeOf(base / "file"), 04755);
    client.setPermissions(remote(base / "file"), 0600);
    EXPECT_EQ(client.attributes(remote(base / "file")).permissions, 0600);

    // Removal, with OpenSSH's status 4 for a folder that is not empty.
    EXPECT_EQ(expectTransferError([&] { client.channel()->removeDirectory(remote(base / "made")); }),
              FileTransferError::remote(4, "删除远端目录", "远端操作失败"));
    EXPECT_EQ(expectTransferError([&] { client.removeFile(remote(base / "missing")); }),
              FileTransferError::notFound((base / "missing").string()));
    client.removeFile(remote(base / "file"));
    EXPECT_FALSE(fs::exists(base / "file"));
}

// Another tab removes or moves folders this client made: the next recursive make of the same path
// asks and makes every folder of it again, however much of it is gone.
TEST_F(SFTPClientLive, ARecursiveMakeAgainAfterAnotherTabRemovedItsFoldersMakesThemAll) {
    SFTPClient client(readySession());
    SFTPClient otherTab(readySession());
    const fs::path base = root_ / "made";
    const fs::path deep = base / "a" / "b";
    const std::vector<std::pair<std::string, std::function<void()>>> removals = {
        {"the folder", [&] { otherTab.removeTree(remote(deep)); }},
        {"its parent", [&] { otherTab.removeTree(remote(base / "a")); }},
        {"the whole tree", [&] { otherTab.removeTree(remote(base)); }},
        {"the tree moved", [&] { otherTab.rename(remote(base), remote(root_ / "moved")); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [what, remove] : removals) {
            SCOPED_TRACE(what + ", round " + std::to_string(round));
            client.makeDirectory(remote(deep), true);
            client.makeDirectory(remote(deep), true);
            ASSERT_TRUE(fs::is_directory(deep));
            remove();
            ASSERT_FALSE(fs::exists(deep));
            client.makeDirectory(remote(deep), true);
            EXPECT_TRUE(fs::is_directory(deep));
            if (fs::exists(root_ / "moved"))
                otherTab.removeTree(remote(root_ / "moved"));
        }
    }
}

TEST_F(SFTPClientLive, RemoveTreeTakesHiddenFilesAndNeverFollowsLinks) {
    SFTPClient client(readySession());
    const fs::path tree = root_ / "tree";
    const fs::path outside = root_ / "outside";
    fs::create_directories(tree / "a" / "b" / "c");
    fs::create_directories(outside);
    writeFile(outside / "keep", "keep");
    writeFile(tree / ".hidden", "h");
    writeFile(tree / "a" / "b" / "c" / "deep", "d");
    writeFile(tree / "a" / ".dot", "d");
    fs::create_symlink(outside, tree / "a" / "link-out");

    client.removeTree(remote(tree / "a" / "link-out"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "a" / "link-out")));
    fs::create_symlink(outside, tree / "a" / "link-out");
    client.removeTree(remote(tree));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(readFile(outside / "keep"), "keep");

    writeFile(root_ / "single", "s");
    client.removeTree(remote(root_ / "single"));
    EXPECT_FALSE(fs::exists(root_ / "single"));
    EXPECT_EQ(expectTransferError([&] { client.removeTree(remote(root_ / "missing")); }),
              FileTransferError::notFound((root_ / "missing").string()));
}

TEST_F(SFTPClientLive, BeforeSignInNothingStartsAndAfterItTheSubsystemDoes) {
    auto session = connectedSession();
    SFTPClient client(session);
    EXPECT_EQ(expectTransferError([&] { (void)client.list(remote(root_), false); }),
              FileTransferError::notConnected());
    signIn(*session);
    EXPECT_TRUE(client.list(remote(root_), false).entries.empty());
    session->disconnect();
    EXPECT_EQ(expectTransferError([&] { (void)client.attributes(remote(root_)); }),
              FileTransferError::notConnected());
}

TEST_F(SFTPClientLive, LargeUploadAndDownloadMatchByteForByte) {
    constexpr std::size_t size = 64u << 20;
    const fs::path source = root_ / "source.bin";
    writeRandomFile(source, size, 7);
    fs::permissions(source, fs::perms(0640));
    fs::create_directories(root_ / "up");
    SFTPClient client(readySession());

    std::vector<std::uint64_t> reports;
    client.upload(source, remote(root_ / "up" / "copy.bin"), [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(sha256OfFile(root_ / "up" / "copy.bin"), sha256OfFile(source));
    EXPECT_EQ(modeOf(root_ / "up" / "copy.bin"), 0640);
    // A report per chunk counts what the server has acknowledged, never more than was handed
    // over; the last one counts the whole file.
    ASSERT_EQ(reports.size(), size / SFTPClient::chunkBytes + 1);
    for (std::size_t index = 0; index + 1 < reports.size(); ++index)
        EXPECT_LE(reports[index], (index + 1) * SFTPClient::chunkBytes) << index;
    EXPECT_LT(reports.front(), size);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), size);
    EXPECT_FALSE(fs::exists(root_ / "up" / TransferStaging::partName("copy.bin")));

    reports.clear();
    const fs::path target = root_ / "down" / "nested" / "back.bin";
    client.download(remote(root_ / "up" / "copy.bin"), target,
                    [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(sha256OfFile(target), sha256OfFile(source));
    EXPECT_EQ(reports.back(), size);
    EXPECT_EQ(modeOf(target), 0640 & ~LocalFiles::currentUmask());
    EXPECT_FALSE(fs::exists(TransferStaging::localPartURL(target)));
}

TEST_F(SFTPClientLive, InterruptedTransfersResumeFromThePartialFileOnANewSession) {
    constexpr std::size_t size = 16u << 20;
    constexpr std::uint64_t cutAfter = 4u << 20;
    const fs::path source = root_ / "source.bin";
    writeRandomFile(source, size, 11);
    const RemotePath target = remote(root_ / "uploaded.bin");

    // Upload: the server's connection processes die mid-way.
    std::optional<SourceIdentity> begunFrom;
    PartialFileResume first;
    first.begun = [&](const SourceIdentity& identity) { begunFrom = identity; };
    {
        SFTPClient client(readySession());
        bool killed = false;
        EXPECT_ANY_THROW(client.upload(source, target, first, [&](std::uint64_t n) {
            if (n >= cutAfter && !killed) {
                killed = true;
                killConnections(server_);
            }
        }));
        EXPECT_TRUE(killed);
    }
    EXPECT_EQ(begunFrom, SourceIdentity::ofLocalFile(source));
    const fs::path remotePart = root_ / TransferStaging::partName("uploaded.bin");
    ASSERT_TRUE(fs::exists(remotePart));
    EXPECT_FALSE(fs::exists(root_ / "uploaded.bin"));
    {
        SFTPClient client(readySession());
        const auto partSize = client.attributes(TransferStaging::remotePartPath(target)).size;
        const std::uint64_t offset = TransferResume::offset(partSize, size);
        ASSERT_GT(offset, 0u);
        std::vector<std::uint64_t> reports;
        PartialFileResume again = PartialFileResume::upTo(offset, begunFrom);
        client.upload(source, target, again, [&](std::uint64_t n) { reports.push_back(n); });
        ASSERT_FALSE(reports.empty());
        // It counts on from the resume point, as far as the server has taken the bytes.
        EXPECT_GE(reports.front(), offset);
        EXPECT_LE(reports.front(), std::min<std::uint64_t>(offset + SFTPClient::chunkBytes, size));
        EXPECT_EQ(sha256OfFile(root_ / "uploaded.bin"), sha256OfFile(source));
        EXPECT_FALSE(fs::exists(remotePart));
    }

    // Download: the same, from the local partial file.
    const fs::path local = root_ / "downloads" / "copy.bin";
    {
        SFTPClient client(readySession());
        bool killed = false;
        begunFrom.reset();
        EXPECT_ANY_THROW(client.download(target, local, first, [&](std::uint64_t n) {
            if (n >= cutAfter && !killed) {
                killed = true;
                killConnections(server_);
            }
        }));
    }
    const fs::path localPart = TransferStaging::localPartURL(local);
    const std::uint64_t partSize = LocalFiles::partialFileSize(localPart);
    ASSERT_GE(partSize, cutAfter);
    EXPECT_EQ(modeOf(localPart), 0600);
    EXPECT_FALSE(fs::exists(local));
    {
        SFTPClient client(readySession());
        std::vector<std::uint64_t> reports;
        PartialFileResume again = PartialFileResume::upTo(TransferResume::offset(partSize, size), begunFrom);
        client.download(target, local, again, [&](std::uint64_t n) { reports.push_back(n); });
        EXPECT_GT(reports.front(), partSize);
        EXPECT_LE(reports.front(), partSize + SFTPClient::chunkBytes);
        EXPECT_EQ(sha256OfFile(local), sha256OfFile(source));
        EXPECT_FALSE(fs::exists(localPart));
    }
}

TEST_F(SFTPClientLive, ResumeTakesTheSmallerOfOffsetAndPartialFile) {
    SFTPClient client(readySession());
    const fs::path source = root_ / "five-thousand";
    writeRandomFile(source, 5000, 3);
    const std::string bytes = readFile(source);

    // Partial files begun from this very source.
    const auto upTo = &PartialFileResume::upTo;
    const auto local = SourceIdentity::ofLocalFile(source);
    const auto onServer = SourceIdentity::ofRemote(client.attributes(remote(source)));

    // Upload: the remote partial file holds 600 right bytes and a stale tail is never sent again.
    const RemotePath target = remote(root_ / "up.bin");
    writeFile(root_ / TransferStaging::partName("up.bin"), bytes.substr(0, 600));
    std::vector<std::uint64_t> reports;
    client.upload(source, target, upTo(1000, local), [&](std::uint64_t n) { reports.push_back(n); });
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_GE(reports.front(), 600U);
    EXPECT_EQ(reports.back(), 5000U);
    EXPECT_EQ(readFile(root_ / "up.bin"), bytes);
    // A remote partial file larger than the source starts over, truncated.
    writeFile(root_ / TransferStaging::partName("up.bin"), std::string(9000, 'x'));
    client.upload(source, target, upTo(5000, local), {});
    EXPECT_EQ(readFile(root_ / "up.bin"), bytes);

    // Download: offset 300 with 800 bytes in the partial file cuts it back to 300.
    const fs::path down = root_ / "local" / "down.bin";
    fs::create_directories(down.parent_path());
    writeFile(TransferStaging::localPartURL(down), bytes.substr(0, 300) + std::string(500, '!'));
    reports.clear();
    client.download(remote(source), down, upTo(300, onServer),
                    [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{5000, 5000}));
    EXPECT_EQ(readFile(down), bytes);
    // A partial file larger than the source is started afresh.
    writeFile(TransferStaging::localPartURL(down), std::string(8000, '!'));
    client.download(remote(source), down, upTo(8000, onServer), {});
    EXPECT_EQ(readFile(down), bytes);

    // Empty files: no chunk, one report of 0.
    writeFile(root_ / "empty", "");
    reports.clear();
    client.upload(root_ / "empty", remote(root_ / "empty-up"),
                  [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{0}));
    reports.clear();
    client.download(remote(root_ / "empty"), root_ / "local" / "empty-down",
                    [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(fs::exists(root_ / "local" / "empty-down"));
}

// A partial file is continued only for the source it was begun from, both ways. Another version
// of the source used to be resumed onto whenever the partial file was written after it last
// changed (a replacement with an older modification time, as cp -p, tar or git leave it): the
// result joined the old version's first bytes to the new one's tail and was called done.
TEST_F(SFTPClientLive, APartialFileIsContinuedOnlyForTheSourceItWasBegunFrom) {
    SFTPClient client(readySession());
    // Past what an upload keeps unacknowledged on its way (1 MiB), so that the server has it.
    constexpr std::size_t size = 4u << 20;
    constexpr std::uint64_t kept = 1u << 20;
    struct Case {
        std::string name;
        // Changes the source after its partial file was begun; what the resume is then told.
        std::function<void(const fs::path& source, const fs::path& partial)> change;
        std::optional<std::string> upReason;
        std::optional<std::string> downReason;
        bool forget = false;
    };
    const auto anotherVersion = [](const fs::path& source, const fs::path&) {
        const auto before = fs::last_write_time(source);
        writeRandomFile(source, size, 99);
        fs::last_write_time(source, before - std::chrono::hours(1));
    };
    const std::vector<Case> cases = {
        {"the same source", [](const fs::path&, const fs::path&) {}, std::nullopt, std::nullopt},
        {"another version, older", anotherVersion, "本地文件在上次传输之后有过改动",
         "远端文件在上次传输之后有过改动"},
        // The partial file's own bytes spoilt just before the resume point: the source is the same.
        {"other bytes kept",
         [](const fs::path&, const fs::path& partial) {
             std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(kept - 10));
             file.write("##########", 10);
         },
         "已传部分与本地文件的内容不符", "已下载部分与远端文件的内容不符"},
        // Nothing says whose bytes it holds (a queue file from before this was kept).
        {"no record", [](const fs::path&, const fs::path&) {}, "无从确认已传部分来自这个文件",
         "无从确认已下载部分来自这个文件", true},
    };
    for (const Case& c : cases) {
        for (const bool up : {true, false}) {
            SCOPED_TRACE(c.name + (up ? " (upload)" : " (download)"));
            const std::string stem = std::string(up ? "up-" : "down-") + std::to_string(&c - cases.data());
            const fs::path source = root_ / (stem + ".src");
            writeRandomFile(source, size, 7);
            const fs::path local = root_ / "local" / (stem + ".bin");
            fs::create_directories(local.parent_path());
            const RemotePath target = remote(root_ / (stem + ".bin"));
            const fs::path partial =
                up ? root_ / TransferStaging::partName(stem + ".bin") : TransferStaging::localPartURL(local);

            // The first try stops after the first chunks, leaving its partial file.
            PartialFileResume resume;
            resume.begun = [&](const SourceIdentity& identity) { resume.begunFrom = identity; };
            std::stop_source stop;
            std::vector<std::uint64_t> reports;
            const auto stopAt = [&](std::uint64_t n) {
                if (n >= kept)
                    stop.request_stop();
            };
            EXPECT_EQ(expectTransferError([&] {
                          if (up)
                              client.upload(source, target, resume, stopAt, stop.get_token());
                          else
                              client.download(remote(source), local, resume, stopAt, stop.get_token());
                      }),
                      FileTransferError::cancelled());
            ASSERT_TRUE(resume.begunFrom);
            ASSERT_GE(fs::file_size(partial), kept);
            fs::resize_file(partial, kept);

            c.change(source, partial);
            if (c.forget)
                resume.begunFrom.reset();
            std::optional<std::string> told;
            resume.offset = kept;
            resume.startedOver = [&](const std::string& reason) { told = reason; };
            const auto report = [&](std::uint64_t n) { reports.push_back(n); };
            if (up)
                client.upload(source, target, resume, report);
            else
                client.download(remote(source), local, resume, report);
            EXPECT_EQ(sha256OfFile(up ? root_ / (stem + ".bin") : local), sha256OfFile(source));
            EXPECT_EQ(told, up ? c.upReason : c.downReason);
            // Continued from the partial file, or from byte 0 (an upload counts what the server
            // has acknowledged, so its first report may be the resume point itself).
            ASSERT_FALSE(reports.empty());
            if (told)
                EXPECT_LT(reports.front(), kept);
            else
                EXPECT_GE(reports.front(), kept);
        }
    }
}

TEST_F(SFTPClientLive, TransferFailuresKeepThePartialFileAndTheTarget) {
    SFTPClient client(readySession());
    const fs::path source = root_ / "source";
    writeRandomFile(source, 300'000, 5);

    // A folder at the local target: the whole file arrives, then the commit refuses.
    fs::create_directories(root_ / "local" / "taken");
    EXPECT_EQ(expectTransferError([&] { client.download(remote(source), root_ / "local" / "taken", {}); }),
              FileTransferError::invalidPath("本地已存在同名目录：" + (root_ / "local" / "taken").string()));
    EXPECT_EQ(LocalFiles::partialFileSize(TransferStaging::localPartURL(root_ / "local" / "taken")),
              300'000u);

    EXPECT_EQ(expectTransferError([&] { client.download(remote(root_), root_ / "local" / "x", {}); }),
              FileTransferError::invalidPath("目标是目录：" + root_.string()));
    EXPECT_EQ(
        expectTransferError([&] { client.download(remote(root_ / "missing"), root_ / "local" / "x", {}); }),
        FileTransferError::notFound((root_ / "missing").string()));

    // A stop before the first chunk: cancelled, the partial file stays, the target is untouched.
    writeFile(root_ / "existing", "old");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(
        expectTransferError([&] { client.upload(source, remote(root_ / "existing"), {}, stop.get_token()); }),
        FileTransferError::cancelled());
    EXPECT_EQ(readFile(root_ / "existing"), "old");
    EXPECT_TRUE(fs::exists(root_ / TransferStaging::partName("existing")));
    EXPECT_EQ(expectTransferError(
                  [&] { client.download(remote(source), root_ / "existing", {}, stop.get_token()); }),
              FileTransferError::cancelled());
    EXPECT_EQ(readFile(root_ / "existing"), "old");

    // A pause check runs before every chunk; a stop it lets through ends the transfer a chunk later.
    std::stop_source late;
    int pauses = 0;
    EXPECT_EQ(expectTransferError([&] {
                  client.download(
                      remote(source), root_ / "local" / "paused", PartialFileResume::fresh(), {},
                      [&] {
                          if (++pauses == 2)
                              late.request_stop();
                      },
                      late.get_token());
              }),
              FileTransferError::cancelled());
    EXPECT_EQ(pauses, 2);
    const auto kept = LocalFiles::partialFileSize(TransferStaging::localPartURL(root_ / "local" / "paused"));
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 2 * SFTPClient::chunkBytes);

    // A missing local source: the remote partial file is made empty, the local error comes through.
    EXPECT_THROW(client.upload(root_ / "no-such-file", remote(root_ / "nothing"), {}), fs::filesystem_error);
    EXPECT_EQ(fs::file_size(root_ / TransferStaging::partName("nothing")), 0u);
    EXPECT_FALSE(fs::exists(root_ / "nothing"));
}

TEST_F(SFTPClientLive, DownloadsNeverWriteThroughLinksOutsideTheChosenFolder) {
    SFTPClient client(readySession());
    const fs::path source = root_ / "source";
    writeFile(source, "remote bytes");
    const fs::path chosen = root_ / "chosen";
    const fs::path outside = root_ / "outside";
    fs::create_directories(chosen);
    fs::create_directories(outside);
    writeFile(outside / "victim", "precious");

    // A link planted where the partial file goes, pointing out of the folder, fresh or resumed.
    fs::create_symlink(outside / "victim", TransferStaging::localPartURL(chosen / "a"));
    client.download(remote(source), chosen / "a", {});
    fs::create_symlink(outside / "victim", TransferStaging::localPartURL(chosen / "b"));
    client.download(remote(source), chosen / "b",
                    PartialFileResume::upTo(5, SourceIdentity::ofRemote(client.attributes(remote(source)))),
                    {});
    // A link at the target itself is replaced, not written through.
    fs::create_symlink(outside / "victim", chosen / "c");
    client.download(remote(source), chosen / "c", {});
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_FALSE(fs::is_symlink(chosen / name)) << name;
        EXPECT_EQ(readFile(chosen / name), "remote bytes") << name;
    }
    EXPECT_EQ(readFile(outside / "victim"), "precious");

    // Names a server lists join the folder as one component, whatever they hold.
    for (const auto& entry : client.list(remote(root_), true).entries) {
        EXPECT_EQ(entry.path.parent(), remote(root_));
        EXPECT_EQ(entry.path.lastComponent().find('/'), std::string::npos);
    }
}

namespace {

// A server whose listings show names no real server could hold: "../x" and "a/b".
class SFTPHostileServerLive : public SFTPServerTest {
protected:
    SFTPHostileServerLive() : SFTPServerTest(options()) {}

    static SSHServerOptions options() {
        SSHServerOptions options;
        // The home folder's real path comes back relative, which no path on the server may be.
        options.sftpSubsystem = renamingSFTPSubsystem({{"climbs", "../x", ".._x"},
                                                       {"nested", "a/b", "a_b"},
                                                       {homeFolder(), "home/relative", "unused"}});
        return options;
    }

    static std::string homeFolder() {
        const passwd* entry = ::getpwnam(TestSSHServer::loginUser().c_str());
        return entry ? fs::canonical(entry->pw_dir).string() : "/";
    }
};

}  // namespace

TEST_F(SFTPHostileServerLive, ServerNamesNeverReachOutsideTheChosenFolder) {
    const fs::path served = root_ / "served";
    fs::create_directories(served);
    writeFile(served / "climbs", "from climbs");
    writeFile(served / "nested", "from nested");
    // What a naive join of "../x" would hit, on the server and here.
    writeFile(root_ / "x", "decoy");

    SFTPClient client(readySession());
    // Names that are not one path component are left out: no cleaned stand-in could reach them.
    EXPECT_TRUE(client.list(remote(served), true).entries.empty());

    EXPECT_EQ(expectTransferError([&] { (void)client.homeDirectory(); }),
              FileTransferError::invalidPath("home/relative"));

    // Removing the served tree takes nothing it did not list and nothing beside it.
    EXPECT_THROW(client.removeTree(remote(served)), FileTransferError);
    EXPECT_EQ(readFile(served / "climbs"), "from climbs");
    EXPECT_EQ(readFile(served / "nested"), "from nested");
    EXPECT_EQ(readFile(root_ / "x"), "decoy");
    EXPECT_FALSE(fs::exists(root_ / "a"));
}

namespace {

// A server whose listings hold entries whose names are empty, "../x", "a/b", "/etc", hold a NUL, or
// are 5000 bytes long, among good ones.
class SFTPBrokenNamesServerLive : public SFTPServerTest {
protected:
    SFTPBrokenNamesServerLive() : SFTPServerTest(options()) {}

    static SSHServerOptions options() {
        SSHServerOptions options;
        options.sftpSubsystem = renamingSFTPSubsystem({{"blank", "HEX:", "unused"},
                                                       {"climbs", "../x", "unused"},
                                                       {"nested", "a/b", "unused"},
                                                       {"absolute", "/etc", "unused"},
                                                       {"nul", "HEX:610062", "unused"},
                                                       {"long", "REPEAT:5000:n", "unused"}});
        return options;
    }
};

}  // namespace

// The empty name read as the end of the folder: a folder of 19 entries listed as empty. The long
// name failed the whole folder ("would block") and took the SFTP session down with it. Names that
// are not one path component were told only on stderr.
TEST_F(SFTPBrokenNamesServerLive, AListingRunsPastNamesItCannotUseAndCountsThem) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "sub");
    std::vector<std::string> good;
    for (int index = 0; index < 20; ++index)
        good.push_back("good" + std::to_string(index) + ".txt");
    for (const auto& name : good)
        writeFile(served / name, name);
    for (const char* bad : {"blank", "climbs", "nested", "absolute", "nul", "long"})
        writeFile(served / bad, "bad");
    for (const char* bad : {"blank", "climbs", "long"})
        writeFile(served / "sub" / bad, "bad");
    writeFile(served / "sub" / "inner.txt", "inner");
    good.insert(good.begin(), "sub");
    const std::set<std::string> invalid = {"", "../x", "a/b", "/etc", std::string("a\0b", 3)};

    SFTPClient client(readySession());
    for (int round = 0; round < 2; ++round) {
        const RemoteListing listed = client.list(remote(served), true);
        EXPECT_EQ(names(listed.entries), names(RemoteEntry::sorted(listed.entries)));
        std::vector<std::string> shown = names(listed.entries);
        std::sort(shown.begin(), shown.end());
        std::vector<std::string> expected = good;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << "round " << round;

        EXPECT_EQ(listed.skipped.invalidName.count, 5);
        EXPECT_EQ(listed.skipped.invalidName.names.size(), SkippedRemoteEntries::keptNames);
        for (const auto& name : listed.skipped.invalidName.names) {
            EXPECT_TRUE(invalid.contains(name.start)) << name.start;
            EXPECT_EQ(name.bytes, name.start.size());
        }
        ASSERT_EQ(listed.skipped.nameTooLong.count, 1);
        EXPECT_EQ(listed.skipped.nameTooLong.names.at(0).bytes, 5000u);
        EXPECT_EQ(listed.skipped.nameTooLong.names.at(0).start,
                  std::string(SkippedRemoteEntries::keptNameBytes, 'n'));
    }
    // The channel lives on: the long name did not end the SFTP session.
    EXPECT_EQ(names(client.list(remote(served / "sub"), true).entries),
              std::vector<std::string>{"inner.txt"});
    EXPECT_EQ(client.list(remote(served / "sub"), true).skipped.count(), 3);

    // A removal cannot take what no request can name: it says so before it removes anything there,
    // not with the server's bare failure once the rest of the folder is gone.
    EXPECT_EQ(expectTransferError([&] { client.removeTree(remote(served / "sub")); }),
              FileTransferError::invalidPath(remote(served / "sub").raw() +
                                             " 中有 3 个名称无法使用的条目，无法删除该目录"));
    EXPECT_EQ(readFile(served / "sub" / "inner.txt"), "inner");
}

TEST_F(SFTPClientLive, ASourceThatShrinksMidTransferFailsAndKeepsThePartialFile) {
    SFTPClient client(readySession());
    const fs::path source = root_ / "shrinking";
    writeRandomFile(source, 200'000, 9);
    bool cut = false;
    EXPECT_EQ(expectTransferError([&] {
                  client.upload(source, remote(root_ / "up"), [&](std::uint64_t) {
                      if (!std::exchange(cut, true))
                          fs::resize_file(source, 100'000);
                  });
              }),
              FileTransferError::io("源文件在上传期间变小：已传 100000，计划 200000 字节。已保留暂存文件"));
    EXPECT_EQ(fs::file_size(root_ / TransferStaging::partName("up")), 100'000u);
    EXPECT_FALSE(fs::exists(root_ / "up"));

    // The server may already have sent some bytes past the cut; it cannot send the planned total.
    constexpr std::uint64_t planned = 8u << 20;
    writeRandomFile(source, planned, 9);
    cut = false;
    const auto error = expectTransferError([&] {
        client.download(remote(source), root_ / "down", [&](std::uint64_t) {
            if (!std::exchange(cut, true))
                fs::resize_file(source, 100'000);
        });
    });
    EXPECT_EQ(error.kind(), FileTransferError::Kind::io);
    EXPECT_TRUE(error.text().starts_with("远端文件在下载期间变小：已读 ")) << error.what();
    EXPECT_TRUE(error.text().ends_with("，计划 " + std::to_string(planned) + " 字节。已保留暂存文件"))
        << error.what();
    EXPECT_GE(LocalFiles::partialFileSize(TransferStaging::localPartURL(root_ / "down")), 100'000u);
    EXPECT_FALSE(fs::exists(root_ / "down"));
}

TEST_F(SFTPClientLive, EveryListedNameReachesExactlyItsOwnFile) {
    // Names that one cleaning rule would fold together, and one that is not UTF-8.
    const fs::path folder = root_ / "odd";
    fs::create_directories(folder);
    const std::vector<std::string> odd = {"x", "x ", " x", std::string("bad\xff")};
    const auto contentOf = [](const std::string& name) { return "content of [" + name + "]"; };
    for (const auto& name : odd)
        writeFile(folder / name, contentOf(name));
    const auto onDisk = [&] {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::directory_iterator(folder))
            files[item.path().filename().string()] = readFile(item.path());
        return files;
    };

    SFTPClient client(readySession());
    const auto entries = client.list(remote(folder), true).entries;
    ASSERT_EQ(entries.size(), odd.size());
    std::map<std::string, RemotePath> pathOf;
    for (const auto& entry : entries) {
        pathOf.emplace(entry.path.lastComponent(), entry.path);
        EXPECT_EQ(client.attributes(entry.path).size, contentOf(entry.path.lastComponent()).size());
    }
    ASSERT_EQ(pathOf.size(), odd.size());
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.name == "bad\xEF\xBF\xBD"; }),
              1);

    client.removeFile(pathOf.at("x "));
    auto expected = std::map<std::string, std::string>{
        {"x", contentOf("x")}, {" x", contentOf(" x")}, {"bad\xff", contentOf("bad\xff")}};
    EXPECT_EQ(onDisk(), expected);

    client.rename(pathOf.at(" x"), remote(folder / "moved"));
    expected.erase(" x");
    expected["moved"] = contentOf(" x");
    EXPECT_EQ(onDisk(), expected);

    client.removeFile(pathOf.at("bad\xff"));
    expected.erase("bad\xff");
    EXPECT_EQ(onDisk(), expected);
}

namespace {

struct FailingServerMarker {
    TemporaryDirectory markers{"velmora-failing-sftp"};
};

// A server that fails one write at 2 MiB while the writes sent after it still land.
class SFTPFailingWriteLive : protected FailingServerMarker, public SFTPServerTest {
protected:
    SFTPFailingWriteLive() : SFTPServerTest(options(marker())) {}

    [[nodiscard]] fs::path marker() const { return markers.path() / "failures"; }

    static SSHServerOptions options(const fs::path& marker) {
        SSHServerOptions options;
        options.sftpSubsystem = slowSFTPSubsystem(0, 2u << 20, 1, marker);
        return options;
    }
};

}  // namespace

TEST_F(SFTPFailingWriteLive, AFailedWriteLeavesOnlyAcknowledgedBytesForTheResume) {
    constexpr std::size_t size = 8u << 20;
    const fs::path source = root_ / "source.bin";
    writeRandomFile(source, size, 5);
    fs::create_directories(root_ / "up");
    SFTPClient client(readySession());

    const fs::path part = root_ / "up" / TransferStaging::partName("copy.bin");
    PartialFileResume resume;
    resume.begun = [&](const SourceIdentity& identity) { resume.begunFrom = identity; };
    expectTransferError([&] { client.upload(source, remote(root_ / "up" / "copy.bin"), resume, {}); });
    // Writes pipelined behind the failed one reached the file; it was cut back before them, so a
    // resume from its size cannot skip the bytes that never arrived.
    const std::string failure = readFile(marker());
    ASSERT_TRUE(failure.starts_with("failed "));
    const std::uint64_t failedAt = std::stoull(failure.substr(7));
    ASSERT_TRUE(fs::exists(part));
    const std::uintmax_t kept = fs::file_size(part);
    EXPECT_LE(kept, failedAt);
    EXPECT_EQ(readFile(part), readFile(source).substr(0, kept));

    resume.offset = kept;
    client.upload(source, remote(root_ / "up" / "copy.bin"), resume, {});
    EXPECT_EQ(sha256OfFile(root_ / "up" / "copy.bin"), sha256OfFile(source));
}

namespace {

// A server that never answers one write at 2 MiB and answers every other request.
class SFTPHeldWriteLive : protected FailingServerMarker, public SFTPServerTest {
protected:
    SFTPHeldWriteLive() : SFTPServerTest(options(marker())) {}

    [[nodiscard]] fs::path marker() const { return markers.path() / "held"; }

    static SSHServerOptions options(const fs::path& marker) {
        SSHServerOptions options;
        options.sftpSubsystem = slowSFTPSubsystem(0, 2u << 20, 1, marker, true);
        return options;
    }
};

}  // namespace

// The upload waited for that answer for ever, holding the session all along: the terminal of the
// same connection took no keystrokes until the upload was cancelled.
TEST_F(SFTPHeldWriteLive, AnUnansweredWriteFailsTheUploadResumablyAndNeverHoldsTheTerminal) {
    const fs::path source = root_ / "source.bin";
    writeRandomFile(source, 8u << 20, 6);
    fs::create_directories(root_ / "up");
    const auto session = readySession();
    const auto terminal = session->openPTY("xterm-256color", 80, 24);
    SFTPClient client(session);
    PartialFileResume resume;
    resume.begun = [&](const SourceIdentity& identity) { resume.begunFrom = identity; };
    auto upload = std::async(std::launch::async, [&] {
        try {
            client.upload(source, remote(root_ / "up" / "copy.bin"), resume, {});
            return std::string("uploaded");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    });

    // While the upload waits for the held answer, typed text comes back.
    // The server makes the marker before it writes the line.
    const auto held = [&] { return fs::exists(marker()) && readFile(marker()).starts_with("held "); };
    for (int round = 0; round < 600 && !held(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(held()) << (fs::exists(marker()) ? readFile(marker()) : "no marker");
    const std::string typed = "echo typed-$((6*7))\n";
    terminal->write(std::vector<std::uint8_t>(typed.begin(), typed.end()));
    std::string seen;
    for (int round = 0; round < 600 && seen.find("typed-42") == std::string::npos; ++round) {
        if (const auto chunk = terminal->output().nextFor(std::chrono::milliseconds(100)))
            seen.append(chunk->begin(), chunk->end());
    }
    EXPECT_NE(seen.find("typed-42"), std::string::npos) << seen;
    EXPECT_EQ(upload.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the terminal answered only once the upload had ended";

    // The upload fails on its own, leaving a partial file that resumes to the whole.
    EXPECT_EQ(upload.get(), "服务器 30 秒没有回应，已中止");
    const std::uint64_t heldAt = std::stoull(readFile(marker()).substr(5));
    const fs::path part = root_ / "up" / TransferStaging::partName("copy.bin");
    ASSERT_TRUE(fs::exists(part));
    const std::uintmax_t kept = fs::file_size(part);
    EXPECT_LE(kept, heldAt);
    EXPECT_EQ(readFile(part), readFile(source).substr(0, kept));
    resume.offset = kept;
    client.upload(source, remote(root_ / "up" / "copy.bin"), resume, {});
    EXPECT_EQ(sha256OfFile(root_ / "up" / "copy.bin"), sha256OfFile(source));
    terminal->close();
}

namespace {

// OpenSSH's sftp-server writing each request it serves to `requests`.
class SFTPLoggedRequestsLive : protected FailingServerMarker, public SFTPServerTest {
protected:
    SFTPLoggedRequestsLive() : SFTPServerTest(options(requests())) {
        // The server runs as the test account.
        ::chmod(markers.path().c_str(), 0777);
    }

    [[nodiscard]] fs::path requests() const { return markers.path() / "requests"; }

    static SSHServerOptions options(const fs::path& log) {
        SSHServerOptions options;
        options.sftpSubsystem =
            TestSSHServer::sftpServerPath().string() + " -e -l VERBOSE 2>>" + log.string();
        return options;
    }

    // The requests naming `name`, as "open …" or "stat …", in the order served.
    [[nodiscard]] std::vector<std::string> requestsFor(const std::string& name) const {
        std::vector<std::string> found;
        std::istringstream lines(readFile(requests()));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(name) == std::string::npos)
                continue;
            for (const char* verb : {"open ", "stat ", "lstat ", "rename "}) {
                if (line.find(verb) != std::string::npos) {
                    found.emplace_back(verb);
                    break;
                }
            }
        }
        return found;
    }
};

}  // namespace

// A resumable upload with no partial file on the server asks nothing before its first byte: the
// open that makes the partial file says there was none. One that finds a partial file begun from
// the same source asks its size, reads back the bytes before the resume point and continues.
TEST_F(SFTPLoggedRequestsLive, AFreshUploadOpensItsPartialFileWithoutAskingFirst) {
    SFTPClient client(readySession());
    const fs::path source = root_ / "fresh.bin";
    writeRandomFile(source, 3000, 5);
    client.upload(source, remote(root_ / "fresh-up.bin"), PartialFileResume::upTo(3000), {});
    EXPECT_EQ(readFile(root_ / "fresh-up.bin"), readFile(source));
    EXPECT_EQ(requestsFor("fresh-up.bin"), (std::vector<std::string>{"open ", "rename "}))
        << readFile(requests());

    writeFile(root_ / TransferStaging::partName("again.bin"), readFile(source).substr(0, 1000));
    const PartialFileResume resume = PartialFileResume::upTo(3000, SourceIdentity::ofLocalFile(source));
    std::vector<std::uint64_t> reports;
    client.upload(source, remote(root_ / "again.bin"), resume,
                  [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(readFile(root_ / "again.bin"), readFile(source));
    // The size, then the bytes before the resume point read back, then the open that goes on.
    EXPECT_EQ(requestsFor("again.bin"),
              (std::vector<std::string>{"open ", "stat ", "open ", "open ", "rename "}))
        << readFile(requests());
}

namespace {

struct RequestLogFolder {
    RequestLogFolder() { fs::permissions(logs.path(), fs::perms::all); }  // the server's account writes it
    TemporaryDirectory logs{"velmora-sftp-requests"};
};

// OpenSSH's sftp-server logging every request it takes, one line each, named as it names them.
class SFTPRequestCountLive : protected RequestLogFolder, public SFTPServerTest {
protected:
    SFTPRequestCountLive() : SFTPServerTest(options(log())) {}

    [[nodiscard]] fs::path log() const { return logs.path() / "requests.log"; }

    static SSHServerOptions options(const fs::path& log) {
        SSHServerOptions options;
        options.sftpSubsystem = TestSSHServer::sftpServerPath().string() + " -e -l DEBUG3 2>>" + log.string();
        return options;
    }

    [[nodiscard]] std::vector<std::string> logLines() const {
        std::ifstream in(log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    /// The requests the server took after the first `from` lines of its log, by name ("stat",
    /// "mkdir", "open", ...), up to the first write.
    [[nodiscard]] std::vector<std::string> requestsBeforeFirstWrite(std::size_t from) const {
        const std::vector<std::string> lines = logLines();
        std::vector<std::string> names;
        for (std::size_t index = from; index < lines.size(); ++index) {
            std::istringstream words(lines[index]);
            std::string level, request, number, name;
            // "limits" is asked once as each SFTP session starts.
            if (!(words >> level >> request >> number >> name) || request != "request" || name == "sent" ||
                name == "limits")
                continue;
            if (name == "write")
                break;
            names.push_back(name);
        }
        return names;
    }
};

}  // namespace

TEST_F(SFTPRequestCountLive, AnUploadIntoAFolderMadeOrListedBeforeAsksOnlyItsOpenBeforeItsFirstByte) {
    fs::create_directories(root_ / "listed");
    writeRandomFile(root_ / "source.bin", 100'000, 11);
    SFTPClient client(readySession());
    (void)client.list(remote(root_ / "listed"), true);
    client.makeDirectory(remote(root_ / "made"), true);

    // Below a folder made before, only the new folders are asked about.
    std::size_t mark = logLines().size();
    client.makeDirectory(remote(root_ / "made" / "a" / "b"), true);
    EXPECT_EQ(requestsBeforeFirstWrite(mark), (std::vector<std::string>{"stat", "mkdir", "stat", "mkdir"}));
    EXPECT_TRUE(fs::is_directory(root_ / "made" / "a" / "b"));

    for (const fs::path& folder : {root_ / "listed", root_ / "made" / "a" / "b", root_ / "made"}) {
        SCOPED_TRACE(folder.string());
        mark = logLines().size();
        client.makeDirectoryUnlessKnown(remote(folder));
        client.upload(root_ / "source.bin", remote(folder / "copy.bin"), PartialFileResume{}, {});
        EXPECT_EQ(requestsBeforeFirstWrite(mark), (std::vector<std::string>{"open"}));
        EXPECT_EQ(sha256OfFile(folder / "copy.bin"), sha256OfFile(root_ / "source.bin"));
    }
    // Making a folder asks about it every time, known or not: one stat when it is there.
    mark = logLines().size();
    client.makeDirectory(remote(root_ / "made" / "a" / "b"), true);
    EXPECT_EQ(requestsBeforeFirstWrite(mark), (std::vector<std::string>{"stat"}));

    // A folder removed behind the client's back is made again once what it knew is forgotten.
    fs::remove_all(root_ / "made");
    client.forgetKnownFolders();
    client.makeDirectory(remote(root_ / "made" / "a"), true);
    EXPECT_TRUE(fs::is_directory(root_ / "made" / "a"));
    // Removing a tree through the client forgets it by itself.
    client.removeTree(remote(root_ / "made"));
    client.makeDirectory(remote(root_ / "made" / "c"), true);
    EXPECT_TRUE(fs::is_directory(root_ / "made" / "c"));
}

// The engine's checks of a file's folder ask the client, whose memory its transfer channel shares
// with the browsing one: a folder the panel listed, or a transfer made before, costs no request. A
// folder the upload itself reports making is asked about every time.
TEST_F(SFTPRequestCountLive, AQueuedUploadAsksOnlyAboutItsOwnFoldersBeforeItsFirstByte) {
    fs::create_directories(root_ / "listed");
    fs::create_directories(root_ / "tree");
    writeRandomFile(root_ / "source.bin", 100'000, 12);
    writeRandomFile(root_ / "tree" / "inner.bin", 100'000, 13);
    const auto client = std::make_shared<SFTPClient>(readySession());
    (void)client->list(remote(root_ / "listed"), true);
    const auto engine = TransferEngine::create(client);
    auto updates = engine->updates();
    const auto upload = [&](const fs::path& local) {
        const std::size_t mark = logLines().size();
        const TransferID id = engine->enqueue(TransferRequest::upload(
            {local}, remote(root_ / "listed"), TransferConflictPolicy::overwrite, true));
        std::optional<TransferState> state;
        for (int round = 0;
             round < 600 && state != TransferState::completed && state != TransferState::failed; ++round) {
            for (const TransferTask& task :
                 updates.nextFor(std::chrono::milliseconds(200)).value_or(engine->snapshot()))
                state = task.id == id ? std::optional(task.state) : state;
        }
        EXPECT_EQ(state, TransferState::completed);
        return requestsBeforeFirstWrite(mark);
    };

    EXPECT_EQ(upload(root_ / "source.bin"), (std::vector<std::string>{"open"}));
    EXPECT_EQ(upload(root_ / "tree"), (std::vector<std::string>{"stat", "mkdir", "open"}));
    EXPECT_EQ(upload(root_ / "tree"), (std::vector<std::string>{"stat", "open"}));
    EXPECT_EQ(sha256OfFile(root_ / "listed" / "tree" / "inner.bin"),
              sha256OfFile(root_ / "tree" / "inner.bin"));
    engine->close();
}

// A listing that no longer shows a folder the client knew forgets it, so an upload into it makes it
// before its open instead of failing first; a listing without hidden names forgets no hidden one.
TEST_F(SFTPRequestCountLive, AListingThatNoLongerShowsAKnownFolderForgetsIt) {
    fs::create_directories(root_ / "listed" / "gone");
    fs::create_directories(root_ / "listed" / ".hidden");
    writeRandomFile(root_ / "source.bin", 100'000, 14);
    const auto client = std::make_shared<SFTPClient>(readySession());
    (void)client->list(remote(root_ / "listed" / "gone"), true);
    (void)client->list(remote(root_ / "listed" / ".hidden"), true);
    fs::remove_all(root_ / "listed" / "gone");
    (void)client->list(remote(root_ / "listed"), false);

    const auto engine = TransferEngine::create(client);
    auto updates = engine->updates();
    const auto upload = [&](const fs::path& folder) {
        const std::size_t mark = logLines().size();
        const TransferID id = engine->enqueue(TransferRequest::upload(
            {root_ / "source.bin"}, remote(folder), TransferConflictPolicy::overwrite, true));
        std::optional<TransferState> state;
        for (int round = 0;
             round < 600 && state != TransferState::completed && state != TransferState::failed; ++round) {
            for (const TransferTask& task :
                 updates.nextFor(std::chrono::milliseconds(200)).value_or(engine->snapshot()))
                state = task.id == id ? std::optional(task.state) : state;
        }
        EXPECT_EQ(state, TransferState::completed);
        EXPECT_EQ(sha256OfFile(folder / "source.bin"), sha256OfFile(root_ / "source.bin"));
        return requestsBeforeFirstWrite(mark);
    };
    EXPECT_EQ(upload(root_ / "listed" / "gone"), (std::vector<std::string>{"stat", "mkdir", "open"}));
    EXPECT_EQ(upload(root_ / "listed" / ".hidden"), (std::vector<std::string>{"open"}));
    engine->close();
}

namespace {

// Every request in `lines`: its name, with the file and offset of each read.
struct LoggedRequests {
    std::map<std::string, int> named;
    std::vector<std::pair<fs::path, std::uint64_t>> reads;
    int sessions = 0;
    int total = 0;
};

LoggedRequests requestsIn(const std::vector<std::string>& lines, std::size_t from) {
    LoggedRequests found;
    for (std::size_t index = from; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.starts_with("session opened"))
            ++found.sessions;
        std::istringstream words(line);
        std::string level, request, number, name;
        if (!(words >> level >> request >> number >> name) || request != "request" || name == "sent")
            continue;
        ++found.named[name];
        // Asked once as each SFTP session starts, not for a file.
        if (name != "limits")
            ++found.total;
        // read "PATH" (handle N) off X len Y
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind('"');
        const std::size_t off = line.find(" off ");
        if (name == "read" && open != close && off != std::string::npos)
            found.reads.emplace_back(line.substr(open + 1, close - open - 1),
                                     std::stoull(line.substr(off + 5)));
    }
    return found;
}

// Waits until every one of `ids` has completed; false when one failed or the wait ran out. The
// engine keeps only its latest finished rows: one gone from the list has completed (failed ones are
// kept longest).
bool allCompleted(TransferEngine& engine, Stream<TransferEngine::Snapshot>& updates,
                  const std::vector<TransferID>& ids) {
    for (int round = 0; round < 1200; ++round) {
        const TransferEngine::Snapshot snapshot =
            updates.nextFor(std::chrono::milliseconds(100)).value_or(engine.snapshot());
        bool pending = false;
        for (const TransferTask& task : snapshot) {
            if (std::find(ids.begin(), ids.end(), task.id) == ids.end())
                continue;
            if (task.state == TransferState::failed || task.state == TransferState::cancelled)
                return false;
            pending = pending || task.state != TransferState::completed;
        }
        if (!pending && !engine.hasActiveTasks())
            return true;
    }
    return false;
}

}  // namespace

// Small files sent as separate requests, the way a user queues them one by one: each costs the
// server only the requests it must (an upload its open, one write, close and rename; a download
// its stat, open, one read and the one past the end that tells it ended, and close), and separate
// transfers overlap on more SFTP sessions of the same connection. 200 KiB is still one request of
// OpenSSH's server, which says it takes 255 KiB.
TEST_F(SFTPRequestCountLive, SeparateSmallTransfersAskOnlyWhatTheyMustAndOverlap) {
    constexpr int kFiles = 24;
    const auto bytesOf = [](int index) -> std::uint64_t {
        constexpr std::uint64_t kSizes[] = {16 * 1024, 64 * 1024, 200 * 1024};
        return kSizes[index % 3];
    };
    const auto nameOf = [](int index) { return "f" + std::to_string(index); };
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "up");
    fs::create_directories(root_ / "down");
    for (int index = 0; index < kFiles; ++index)
        writeRandomFile(root_ / "local" / nameOf(index), bytesOf(index), 40 + index);
    const auto client = std::make_shared<SFTPClient>(readySession());
    (void)client->list(remote(root_ / "up"), true);
    const auto engine = TransferEngine::create(client);

    std::size_t mark = logLines().size();
    std::vector<TransferID> ids;
    for (int index = 0; index < kFiles; ++index)
        ids.push_back(
            engine->enqueue(TransferRequest::upload({root_ / "local" / nameOf(index)}, remote(root_ / "up"),
                                                    TransferConflictPolicy::overwrite, true)));
    auto updates = engine->updates();
    ASSERT_TRUE(allCompleted(*engine, updates, ids));
    const LoggedRequests up = requestsIn(logLines(), mark);
    EXPECT_EQ(up.total, 4 * kFiles) << "per file: open, write, close, rename";
    for (const char* name : {"open", "write", "close", "posix-rename"})
        EXPECT_EQ(up.named.count(name) ? up.named.at(name) : 0, kFiles) << name;
    // The queue ran up to three at once, and they did not wait for one another's steps.
    EXPECT_GE(up.sessions, 2) << "the transfers channel and at least one more";

    mark = logLines().size();
    ids.clear();
    for (int index = 0; index < kFiles; ++index)
        ids.push_back(
            engine->enqueue(TransferRequest::download({remote(root_ / "up" / nameOf(index))}, root_ / "down",
                                                      TransferConflictPolicy::overwrite, true)));
    ASSERT_TRUE(allCompleted(*engine, updates, ids));
    const LoggedRequests down = requestsIn(logLines(), mark);
    EXPECT_LE(down.total, 6 * kFiles);
    for (int index = 0; index < kFiles; ++index) {
        const fs::path source = root_ / "up" / nameOf(index);
        int reads = 0;
        int pastTheEnd = 0;
        for (const auto& [path, off] : down.reads) {
            if (path != source)
                continue;
            ++reads;
            pastTheEnd += off >= bytesOf(index) ? 1 : 0;
        }
        EXPECT_EQ(reads, 2) << source;
        EXPECT_EQ(pastTheEnd, 1) << source << ": one read past the end, no more";
        EXPECT_EQ(sha256OfFile(root_ / "down" / nameOf(index)), sha256OfFile(root_ / "local" / nameOf(index)))
            << index;
    }
    engine->close();
}

namespace {

// A server that takes two SFTP sessions per connection: the browsing one and the transfers one.
class SFTPTwoSessionsLive : public SFTPServerTest {
protected:
    SFTPTwoSessionsLive() : SFTPServerTest(options()) {}

    static SSHServerOptions options() {
        SSHServerOptions options;
        options.maxSessions = 2;
        return options;
    }
};

}  // namespace

// Separate small transfers that find the transfers channel busy ask for another; a server that
// refuses it serves them all on the transfers channel, one after another, and every file arrives.
TEST_F(SFTPTwoSessionsLive, SmallTransfersWithoutAChannelOfTheirOwnStillMoveEveryFile) {
    constexpr int kFiles = 12;
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "up");
    fs::create_directories(root_ / "down");
    for (int index = 0; index < kFiles; ++index)
        writeRandomFile(root_ / "local" / ("f" + std::to_string(index)), 3000 + 100 * index, 60 + index);
    const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(readySession()));
    auto updates = engine->updates();
    std::vector<TransferID> ids;
    for (int index = 0; index < kFiles; ++index)
        ids.push_back(engine->enqueue(
            TransferRequest::upload({root_ / "local" / ("f" + std::to_string(index))}, remote(root_ / "up"),
                                    TransferConflictPolicy::overwrite, true)));
    ASSERT_TRUE(allCompleted(*engine, updates, ids));
    ids.clear();
    for (int index = 0; index < kFiles; ++index)
        ids.push_back(engine->enqueue(
            TransferRequest::download({remote(root_ / "up" / ("f" + std::to_string(index)))}, root_ / "down",
                                      TransferConflictPolicy::overwrite, true)));
    ASSERT_TRUE(allCompleted(*engine, updates, ids));
    for (int index = 0; index < kFiles; ++index) {
        const std::string name = "f" + std::to_string(index);
        EXPECT_EQ(sha256OfFile(root_ / "down" / name), sha256OfFile(root_ / "local" / name)) << name;
    }
    engine->close();
}
