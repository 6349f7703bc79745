// Fetching dragged-out remote rows into a local staging folder, against a real OpenSSH server.

#include "VelmoraCore/Interface/DropMaterializer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/FakeSFTPClient.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

/// Every path below `folder`, relative to it, sorted; links are listed with a trailing "@".
std::vector<std::string> treeOf(const fs::path& folder) {
    // A missing folder gives an empty list, just as an empty one does, so tests that care about
    // the difference check for existence separately.
    std::vector<std::string> found;
    if (!fs::exists(folder))
        return found;
    // By default this iterator does not descend into linked folders, so a link shows up as one
    // name and its target's content stays out of the list.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        std::string name = item.path().lexically_relative(folder).string();
        if (item.is_symlink())
            name += "@";
        found.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets the tests compare against a fixed
    // list.
    std::sort(found.begin(), found.end());
    return found;
}

/// The listing entry of `name` in `folder`, as the panel would hold it for a dragged row.
RemoteEntry entryNamed(SFTPClient& client, const RemotePath& folder, const std::string& name) {
    for (auto& entry : client.list(folder, true).entries)
        if (entry.name == name)
            return entry;
    // A fatal assertion cannot be used in a function that returns a value, so the test is marked
    // as failed and carries on with an empty entry.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the tests that need the server
// get a fixture name of their own.
class DropMaterializerLive : public SFTPServerTest {};

}  // namespace

TEST(DropMaterializer, LocalNamesFollowTheComponentRule) {
    // Slashes and NUL become "_", blanks at the ends are trimmed, and a result that is empty, "."
    // or ".." becomes "_". The order matters: " .. " is harmless only if it is trimmed before the
    // dot names are checked. The name with a NUL is built with its length, since a plain literal
    // would end after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report.txt"},
        {".hidden", ".hidden"},
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"/", "_"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {" .. ", "_"},
        {std::string("a\0b", 3), "a_b"},
        {"  名字 ", "名字"},
        {"...", "..."},
    };
    for (const auto& [remote, local] : cases) {
        SCOPED_TRACE(remote);
        EXPECT_EQ(DropMaterializer::localComponent(remote), local);
    }
}

TEST(DropMaterializer, TotalIsKnownOnlyWhenEveryFetchedRowIsAListedFile) {
    // Size, folder and link are the only things that vary; the shared name and path show that the
    // total does not depend on them.
    const auto row = [](std::optional<std::uint64_t> size, bool folder = false, bool link = false) {
        RemoteEntry entry;
        entry.name = "row";
        entry.path = RemotePath("/srv/row");
        entry.attributes.size = size;
        entry.attributes.isDirectory = folder;
        entry.attributes.isSymlink = link;
        return entry;
    };
    // An empty optional means unknown, which is not the same as 0: a single empty file has the
    // known total 0. The 4096 of the folder row is not added to the 5, because a folder's own size
    // says nothing about the files in it.
    const std::pair<std::vector<RemoteEntry>, std::optional<std::uint64_t>> cases[] = {
        {{row(100 << 20)}, 100 << 20},
        {{row(3), row(4)}, 7},
        {{row(0)}, 0},
        {{row(5), row(1 << 30, false, true)}, 5},   // a link writes nothing
        {{row(5), row(4096, true)}, std::nullopt},  // a folder's content is not listed yet
        {{row(5), row(std::nullopt)}, std::nullopt},
    };
    for (const auto& [rows, total] : cases) {
        SCOPED_TRACE(rows.size());
        EXPECT_EQ(DropMaterializer::knownTotalBytes(rows), total);
    }
}

TEST(DropMaterializer, SweepsOnlyStagingFoldersPastTheirLifetime) {
    TemporaryDirectory parent;
    const auto now = fs::file_time_type::clock::now();
    // One minute on either side of the limit, measured from the same instant that is handed to the
    // sweep, so the time the test takes cannot tip the result.
    const auto old = now - DropMaterializer::stagingLifetime - std::chrono::minutes(1);
    const auto recent = now - DropMaterializer::stagingLifetime + std::chrono::minutes(1);
    const std::string oldName = Uuid::random().toString();
    const std::string recentName = Uuid::random().toString();
    const std::string linkName = Uuid::random().toString();
    // The outdated folder has nested content, so the sweep has to remove a whole tree and not just
    // an empty folder.
    fs::create_directories(parent.path() / oldName / "tree");
    writeFile(parent.path() / oldName / "tree" / "file", "x");
    fs::create_directories(parent.path() / recentName);
    // This folder is given an old time as well, so only its name, which is no UUID, can save it.
    fs::create_directories(parent.path() / "not-a-staging-folder");
    writeFile(parent.path() / Uuid::random().toString(), "a file, not a folder");
    TemporaryDirectory elsewhere;
    writeFile(elsewhere.path() / "keep", "keep");
    // The link has a name of the right form and points to a folder with a file in it; a sweep that
    // followed it would delete "keep".
    fs::create_directory_symlink(elsewhere.path(), parent.path() / linkName);
    // Times are set last because creating an entry inside a folder updates that folder's
    // modification time. Links are passed over, since setting the time through a link would change
    // its target instead.
    for (const auto& item : fs::directory_iterator(parent.path()))
        if (!item.is_symlink())
            fs::last_write_time(item.path(), item.path().filename() == recentName ? recent : old);

    DropMaterializer::removeStaleStagingFolders(parent.path(), now);
    EXPECT_FALSE(fs::exists(parent.path() / oldName));
    EXPECT_TRUE(fs::exists(parent.path() / recentName));
    EXPECT_TRUE(fs::exists(parent.path() / "not-a-staging-folder"));
    EXPECT_TRUE(fs::is_symlink(parent.path() / linkName));
    EXPECT_EQ(readFile(elsewhere.path() / "keep"), "keep");
    // Five items were made and one is swept: the recent folder, the oddly named folder, the plain
    // file and the link remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 4);
    // A missing parent is no failure.
    EXPECT_NO_THROW(DropMaterializer::removeStaleStagingFolders(parent.path() / "missing", now));
}

TEST_F(DropMaterializerLive, FetchesTreesWithHiddenFilesAndEmptyFoldersAndSkipsLinks) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "tree" / "sub" / "inner");
    fs::create_directories(served / "tree" / "empty");
    fs::create_directories(served / "outside");
    writeFile(served / "tree" / ".hidden", "dot");
    writeFile(served / "tree" / "sub" / "inner" / "deep.txt", "deep");
    writeFile(served / "outside" / "secret", "not part of the drag");
    writeFile(served / "single.txt", "one");
    // Links sit at three places, directly in the dragged folder, deeper inside it and as a dragged
    // row of their own, so that each way of meeting one is covered.
    fs::create_symlink(served / "outside", served / "tree" / "folder-link");
    fs::create_symlink(served / "outside" / "secret", served / "tree" / "sub" / "file-link");
    fs::create_symlink(served / "single.txt", served / "dragged-link");

    SFTPClient client(readySession());
    const std::vector<RemoteEntry> dragged = {entryNamed(client, remote(served), "tree"),
                                              entryNamed(client, remote(served), "dragged-link"),
                                              entryNamed(client, remote(served), "single.txt")};
    const fs::path staging = root_ / "staging";
    fs::create_directories(staging);
    std::vector<fs::path> shownFiles;
    const auto written = DropMaterializer::materializeDragOut(
        dragged, staging, client, {},
        [&](const DropMaterializer::TreeDownloadProgress& step) { shownFiles.push_back(step.currentFile); });

    // The result holds one path per row written, in the order of the drag; the link in the middle
    // leaves no gap and no placeholder.
    EXPECT_EQ(written, (std::vector<fs::path>{staging / "tree", staging / "single.txt"}));
    // The empty folder is present although no file leads to it, and neither link appears, not even
    // as a link, which would be listed with "@".
    EXPECT_EQ(treeOf(staging),
              (std::vector<std::string>{"single.txt", "tree", "tree/.hidden", "tree/empty", "tree/sub",
                                        "tree/sub/inner", "tree/sub/inner/deep.txt"}));
    EXPECT_EQ(readFile(staging / "tree" / ".hidden"), "dot");
    EXPECT_EQ(readFile(staging / "tree" / "sub" / "inner" / "deep.txt"), "deep");
    EXPECT_EQ(readFile(staging / "single.txt"), "one");
    // Progress reports paths relative to the staging folder, starting with the dragged row's own
    // name.
    EXPECT_NE(std::find(shownFiles.begin(), shownFiles.end(), fs::path("tree/sub/inner/deep.txt")),
              shownFiles.end());

    // Dragging a link alone completes and writes nothing.
    const fs::path linkOnly = root_ / "link-only";
    // Here the second argument is the exact target of the row, not a parent folder to put it in,
    // so nothing at all may exist at that path afterwards.
    EXPECT_NO_THROW(DropMaterializer::downloadTree(dragged[1], linkOnly, client));
    EXPECT_FALSE(fs::exists(linkOnly));
}

// A folder whose listing left out names no local file can take was copied out without them, and
// the drop showed an incomplete folder as if whole.
TEST(DropMaterializer, AFolderWithNamesLeftOutIsNotHandedOverIncomplete) {
    const TemporaryDirectory root("velmora-drag-out");
    const fs::path server = root.path() / "server";
    fs::create_directories(server / "tree" / "sub");
    writeFile(server / "tree" / "a.txt", "a");
    writeFile(server / "tree" / "sub" / "b.txt", "b");
    test::FakeSFTPClient client(server);
    SkippedRemoteEntries skipped;
    skipped.add(SkippedRemoteEntries::Reason::invalidName, "../x");
    // The fake serves the local folder as its root, so "/tree/sub" stands for server/tree/sub. The
    // gap is one level below the dragged row, which shows that nested listings are checked as
    // well.
    client.setSkipped(RemotePath("/tree/sub"), skipped);
    RemoteEntry tree;
    for (RemoteEntry& entry : client.list(RemotePath("/"), true).entries)
        if (entry.name == "tree")
            tree = entry;
    // If the loop found nothing, the entry is still empty and the rest of the test would prove
    // nothing, so it stops here.
    ASSERT_EQ(tree.name, "tree");

    const fs::path staging = root.path() / "staging";
    fs::create_directories(staging);
    try {
        (void)DropMaterializer::materializeDragOut({tree}, staging, client, {});
        FAIL() << "an incomplete folder was handed over";
    } catch (const FileTransferError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("/tree/sub"), std::string::npos) << text;
        EXPECT_NE(text.find("跳过 1 个名称非法的条目：../x"), std::string::npos) << text;
    }
    // The staging folder itself goes on failure, along with whatever had already been fetched into
    // it.
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(DropMaterializerLive, StopLeavesNoPartialTreeAndFailuresAreDescribed) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "big" / "more");
    // Several chunks per file leave data outstanding when the first progress report asks for the
    // stop, so the cancel lands in the middle of a transfer.
    writeRandomFile(served / "big" / "a.bin", 4 * SFTPClient::chunkBytes, 1);
    writeRandomFile(served / "big" / "more" / "b.bin", 4 * SFTPClient::chunkBytes, 2);

    SFTPClient client(readySession());
    const RemoteEntry big = entryNamed(client, remote(served), "big");
    const fs::path staging = root_ / "staging";
    fs::create_directories(staging);
    std::stop_source stop;
    std::exception_ptr failure;
    try {
        (void)DropMaterializer::materializeDragOut({big}, staging, client, stop.get_token(),
                                                   [&](const DropMaterializer::TreeDownloadProgress& step) {
                                                       // The user cancels once the first bytes are in.
                                                       if (step.bytesWritten > 0)
                                                           stop.request_stop();
                                                   });
    } catch (...) {
        // The exception is kept as a pointer because describe takes it in that form and works out
        // the text from whatever was thrown.
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(DropMaterializer::describe(failure), FileTransferError::cancelled().what());
    EXPECT_FALSE(fs::exists(staging)) << "left behind: " << ::testing::PrintToString(treeOf(staging));

    // A tree deeper than the cap (what a link loop looks like to a server that hides the link) fails
    // with a readable text and leaves nothing behind either.
    fs::path deep = served / "deep";
    // The loop counts from 0 up to and including the cap plus one, so it appends two folders more
    // than the cap: with a cap of 3 it would add five. The tree is therefore too deep whichever
    // end the levels are counted from.
    for (int level = 0; level <= DropMaterializer::deepestDownloadLevel + 1; ++level)
        deep /= "d";
    fs::create_directories(deep);
    writeFile(deep / "bottom.txt", "x");
    // The cancelled run above removed the staging folder, so it has to be made again.
    fs::create_directories(staging);
    try {
        (void)DropMaterializer::materializeDragOut({entryNamed(client, remote(served), "deep")}, staging,
                                                   client);
        ADD_FAILURE() << "the depth cap did not hold";
    } catch (const FileTransferError& error) {
        EXPECT_EQ(error.kind(), FileTransferError::Kind::invalidPath);
        EXPECT_NE(std::string(error.what()).find("目录层级过深"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(staging));

    // A local write that fails names the path in the user's language.
    writeFile(root_ / "plain", "");
    // "plain" is a file, so no folder can be created beneath it; this fails for root too, which a
    // test based on permissions would not.
    try {
        DropMaterializer::downloadTree(big, root_ / "plain" / "below", client);
        ADD_FAILURE() << "a folder was made below a file";
    } catch (...) {
        const std::string text = DropMaterializer::describe(std::current_exception());
        // A find that may only match at position 0 is a prefix test; the system's own reason
        // follows the colon and is left open.
        EXPECT_EQ(text.rfind("无法写入本地文件“" + (root_ / "plain" / "below").string() + "”：", 0), 0U)
            << text;
    }
}

namespace {

// A server whose listings show names no real server could hold.
class DropMaterializerHostileServerLive : public SFTPServerTest {
protected:
    DropMaterializerHostileServerLive() : SFTPServerTest(options()) {}

    // Static because it is called to build the base class's argument, before this object's own
    // part exists.
    static SSHServerOptions options() {
        SSHServerOptions options;
        // Each row begins with a name that the test below creates on disk, followed by the name
        // shown in its place; two climb out of the folder and one holds a slash.
        options.sftpSubsystem = renamingSFTPSubsystem(
            {{"climbs", "../x", ".._x"}, {"nested", "a/b", "a_b"}, {"up", "../../up", ".._.._up"}});
        return options;
    }
};

}  // namespace

TEST_F(DropMaterializerHostileServerLive, EveryServerNameStaysInsideTheStagingFolder) {
    const fs::path served = root_ / "served";
    fs::create_directories(served / "up");
    writeFile(served / "climbs", "from climbs");
    writeFile(served / "nested", "from nested");
    writeFile(served / "up" / "inner", "from up");
    // Seen from "served", the name "../x" leads to this file, so its content shows whether that
    // name was ever followed.
    writeFile(root_ / "x", "decoy");

    SFTPClient client(readySession());
    RemoteEntry top = entryNamed(client, remote(root_), "served");
    // The dragged row's own name is the server's too.
    top.name = "../served";
    // Staging lies one level down so that a write escaping by one step would land in "outer",
    // where the listing at the end sees it.
    const fs::path outer = root_ / "outer";
    const fs::path staging = outer / "staging";
    fs::create_directories(staging);
    // Names that are not one path component never reach the listing, so nothing of them is
    // fetched; a folder that held them is not handed over without them, and says why.
    try {
        (void)DropMaterializer::materializeDragOut({top}, staging, client);
        FAIL() << "a folder missing entries was handed over";
    } catch (const FileTransferError& error) {
        EXPECT_NE(std::string(error.what()).find("名称非法的条目"), std::string::npos) << error.what();
    }
    // Empty means both that staging was removed and that nothing was written beside it.
    EXPECT_EQ(treeOf(outer), std::vector<std::string>{});
    EXPECT_EQ(readFile(root_ / "x"), "decoy");
    EXPECT_EQ(readFile(served / "climbs"), "from climbs");
}

TEST_F(DropMaterializerLive, DelegateReportsOneFailureThenFinishesLast) {
    const fs::path served = root_ / "served";
    fs::create_directories(served);
    writeFile(served / "kept.txt", "kept");

    SFTPClient client(readySession());
    std::vector<RemoteEntry> rows = client.list(remote(served), true).entries;
    // A row whose file went away on the server after the listing.
    RemoteEntry gone = rows.front();
    // The copied row keeps valid attributes, but its path leads nowhere on the server, while its
    // name has slashes to exercise the local naming rule.
    gone.name = "gone/../x";
    gone.path = remote(served).child("gone");
    rows.push_back(gone);

    std::mutex mutex;
    std::vector<std::string> calls;
    std::optional<Uuid> finishedID;
    const auto delegate = RemotePromiseDelegate::make(
        rows, client,
        [&](const std::string& message) {
            const std::lock_guard lock(mutex);
            calls.push_back("error: " + message);
        },
        [&](const Uuid& id) {
            const std::lock_guard lock(mutex);
            calls.push_back("finish");
            finishedID = id;
        });
    // The promised names already follow the local component rule before anything is fetched, so
    // "gone/../x" is announced as "gone_.._x".
    EXPECT_EQ(delegate->fileNames(), (std::vector<std::string>{"kept.txt", "gone_.._x"}));

    const fs::path staging = root_ / "staging";
    fs::create_directories(staging);
    // The failure goes two ways: the caller gets the exception and the error callback gets the
    // text.
    EXPECT_THROW((void)delegate->write(staging), FileTransferError);
    // Both callbacks have run by the time write is left, so the list is complete here; the count
    // is asserted first because the next lines index into it.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].rfind("error: ", 0), 0U);
    EXPECT_NE(calls[0].find("gone"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[1], "finish");
    EXPECT_EQ(finishedID, delegate->id);
    // kept.txt comes first and could be fetched, yet a failure in a later row takes the whole
    // staging folder with it.
    EXPECT_FALSE(fs::exists(staging));

    calls.clear();
    fs::create_directories(staging);
    // Dropping the last row removes the missing file and leaves only the one that can be fetched.
    rows.pop_back();
    const auto good =
        RemotePromiseDelegate::make(rows, client, {}, [&](const Uuid&) { calls.push_back("finish"); });
    EXPECT_EQ(good->write(staging), std::vector<fs::path>{staging / "kept.txt"});
    // Success is reported through the finish callback as well, exactly once, so a caller can
    // release its delegate there in both cases.
    EXPECT_EQ(calls, std::vector<std::string>{"finish"});
}
