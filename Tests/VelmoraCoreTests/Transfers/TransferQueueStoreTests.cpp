#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/Subprocess.hpp"
#include "Support/Unprivileged.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Transfers/TransferQueueOwners.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

TransferQueueEntry entryFor(const std::string& remote, std::optional<Uuid> owner = std::nullopt) {
    const auto request = TransferRequest::download({RemotePath(remote)}, "/home/u/Downloads",
                                                   TransferConflictPolicy::overwrite, true);
    return TransferQueueEntry::make(request, false, owner, Uuid::random(), std::chrono::system_clock::now());
}

std::vector<std::string> remotesOf(const std::vector<TransferQueueEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.remotePaths.at(0));
    return result;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class TransferQueueStoreTest : public ::testing::Test {
protected:
    test::TemporaryHome home_;
    fs::path file_ = home_.path() / ".velmora" / "transfers.json";
    TransferQueueStore store_{file_};
};

}  // namespace

TEST_F(TransferQueueStoreTest, SaveCreatesAPrivateFileAndReadsBackEveryField) {
    EXPECT_EQ(TransferQueueStore::defaultFileURL(), file_);
    EXPECT_TRUE(store_.entries("u@h").empty());
    EXPECT_FALSE(fs::exists(file_));

    const Uuid owner = Uuid::random();
    auto request = TransferRequest::upload({"/home/u/a b.txt", "/home/u/dir"}, RemotePath("/srv/www"),
                                           TransferConflictPolicy::skip, false);
    auto written =
        TransferQueueEntry::make(request, true, owner, Uuid::random(),
                                 std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    // What its partial files were begun from: a local source's to the nanosecond, a remote one's
    // with what the server tells; full 64-bit values and negative times survive.
    const SourceIdentity local{1u << 31, 1'700'000'000'123'456'789, -5, 18'446'744'073'709'551'615u, {}, {},
                               {}};
    const SourceIdentity remote{
        std::uint64_t{1} << 40, 1'700'000'000'000'000'000, {}, {}, 0644, 1000, 4294967295u};
    written.partialSources = {{"/srv/www/.a b.txt.velmora-part", local},
                              {"/srv/www/dir/.x.velmora-part", remote}};
    // And the files already in place, with their sources and copies as they were written.
    written.finishedFiles = {
        {"/srv/www/dir/done.txt", FinishedFile{local, SourceIdentity{1u << 31, {}, {}, {}, {}, {}, {}}}}};
    store_.save({written}, {}, owner, "u@h:2222");
    EXPECT_EQ(modeOf(file_), 0600u);
    EXPECT_EQ(modeOf(file_.parent_path()), 0700u);

    const auto read = store_.entries("u@h:2222");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], written);
    EXPECT_EQ(read[0].request(), request);

    const std::string text = test::readFile(file_);
    EXPECT_NE(text.find("\"\\/srv\\/www\""), std::string::npos) << text;
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 1);
    EXPECT_DOUBLE_EQ(json["endpoints"]["u@h:2222"][0]["queuedAt"].get<double>(), 1700000000.0 - 978307200.0);
    EXPECT_EQ(json["endpoints"]["u@h:2222"][0]["id"], written.id.toString());
}

// What continues the partial files finished transfers left is kept beside the queue, in an entry
// that nothing runs; written without "paused", so that a reader from before it drops the entry
// instead of running a cancelled transfer again.
TEST_F(TransferQueueStoreTest, LeftPartialFilesAreKeptInAnEntryThatRunsNothing) {
    const Uuid owner = Uuid::random();
    const SourceIdentity local{1u << 20, 1'700'000'000'123'456'789, 1'700'000'000'123'456'789, 42, {}, {},
                               {}};
    const auto left = TransferQueueEntry::leftPartials(
        TransferDirection::upload, {{"/srv/www/.big.iso.velmora-part", local}}, owner, Uuid::random(),
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    store_.save({entryFor("/queued", owner), left}, {}, owner, "u@h");

    const auto read = store_.entries("u@h");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_FALSE(read[0].leftPartialFiles);
    EXPECT_EQ(read[1], left);
    const auto json = nlohmann::json::parse(test::readFile(file_))["endpoints"]["u@h"];
    EXPECT_FALSE(json[1].contains("paused")) << json[1];
    EXPECT_FALSE(json[1].contains("localPaths")) << json[1];
    // A file written before such entries existed reads as it did.
    test::writeFile(file_, R"({"version": 1, "endpoints": {"u@h": [{"direction": "upload",
        "localPaths": ["/home/u/a"], "remotePaths": [], "remoteDirectory": "/srv", "localDirectory": "/home/u",
        "conflictPolicy": "overwrite", "resumeEnabled": true, "paused": false}]}})");
    const auto old = store_.entries("u@h");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_FALSE(old[0].leftPartialFiles);
    EXPECT_EQ(old[0].localPaths, (std::vector<std::string>{"/home/u/a"}));
}

TEST_F(TransferQueueStoreTest, SaveReplacesOnlyTheCallersEntries) {
    const Uuid mine = Uuid::random();
    const Uuid theirs = Uuid::random();
    const auto a = entryFor("/a", mine);
    const auto b = entryFor("/b", theirs);
    const auto c = entryFor("/c");  // no owner
    store_.save({a, b, c}, {}, std::nullopt, "k");
    store_.save({entryFor("/other")}, {}, std::nullopt, "elsewhere");

    // By owner stamp, and by id for the unowned one.
    store_.save({entryFor("/new", mine)}, {c.id}, mine, "k");
    EXPECT_EQ(remotesOf(store_.entries("k")), (std::vector<std::string>{"/b", "/new"}));
    // Without an owner only ids count; an entry of another owner stays even with a listed id.
    store_.save({}, {b.id}, std::nullopt, "k");
    EXPECT_EQ(remotesOf(store_.entries("k")), (std::vector<std::string>{"/new"}));
    store_.save({}, {}, mine, "k");
    EXPECT_TRUE(store_.entries("k").empty());
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(file_))["endpoints"].contains("k"));
    EXPECT_EQ(remotesOf(store_.entries("elsewhere")), (std::vector<std::string>{"/other"}));
}

TEST_F(TransferQueueStoreTest, ReadsLenientlyAndSetsAnUnreadableFileAsideBeforeWritingOverIt) {
    fs::create_directories(file_.parent_path());
    // One valid entry without id or queuedAt, then broken ones of every kind.
    test::writeFile(file_, R"({"version": 3, "endpoints": {
        "k": [
          {"direction": "download", "conflictPolicy": "overwrite", "resumeEnabled": true, "paused": false,
           "remoteDirectory": "/home/user", "localDirectory": "/Users/user/Downloads",
           "localPaths": [], "remotePaths": ["/home/user/a.txt"], "ownerID": null, "extra": 1,
           "partialSources": {"/Users/user/Downloads/.a.txt.velmora-part": {"size": -1}},
           "finishedFiles": {"/Users/user/Downloads/b": {"source": {"size": 1}}, "/c": 3}},
          {"direction": "Upload", "conflictPolicy": "overwrite", "resumeEnabled": true, "paused": false,
           "remoteDirectory": "/", "localDirectory": "/", "localPaths": [], "remotePaths": []},
          {"direction": "upload", "conflictPolicy": "overwrite", "resumeEnabled": true, "paused": false,
           "remoteDirectory": "/", "localDirectory": "/", "localPaths": [], "remotePaths": [], "id": "nope"},
          {"direction": "upload", "conflictPolicy": "skip", "resumeEnabled": true, "paused": false,
           "remoteDirectory": "/", "localDirectory": "/", "localPaths": [], "remotePaths": [], "queuedAt": "x"},
          7
        ],
        "allBad": [{"direction": "upload"}]
    }})");
    const auto entries = store_.entries("k");
    ASSERT_EQ(entries.size(), 1u);
    // Partial-file sources that cannot be read whole are none: those files only start afresh.
    EXPECT_TRUE(entries[0].partialSources.empty());
    // Finished files that cannot be read are not finished: they are only moved again.
    EXPECT_TRUE(entries[0].finishedFiles.empty());
    // The id of an entry stored without one depends on its content only.
    EXPECT_EQ(entries[0].id.toString(), "2D31E54F-1045-4EE8-BA7D-25F5C808CB23");
    EXPECT_EQ(store_.entries("k")[0].id, entries[0].id);
    EXPECT_TRUE(store_.entries("allBad").empty());

    // A rewrite keeps the version and the derived id, and drops the broken entries and endpoints.
    store_.save({}, {}, Uuid::random(), "k");
    const auto json = nlohmann::json::parse(test::readFile(file_));
    EXPECT_EQ(json["version"], 3);
    EXPECT_EQ(json["endpoints"]["k"].size(), 1u);
    EXPECT_EQ(json["endpoints"]["k"][0]["id"], "2D31E54F-1045-4EE8-BA7D-25F5C808CB23");
    EXPECT_FALSE(json["endpoints"].contains("allBad"));

    // A file that does not parse is kept under a new name, never overwritten.
    test::writeFile(file_, "{ not json");
    EXPECT_TRUE(store_.entries("k").empty());
    store_.save({entryFor("/fresh")}, {}, std::nullopt, "k");
    EXPECT_EQ(remotesOf(store_.entries("k")), (std::vector<std::string>{"/fresh"}));
    std::vector<std::string> asides;
    for (const auto& element : fs::directory_iterator(file_.parent_path())) {
        if (element.path().filename().string().starts_with("transfers.json.unreadable-"))
            asides.push_back(test::readFile(element.path()));
    }
    EXPECT_EQ(asides, std::vector<std::string>{"{ not json"});

    // An empty file reads as empty.
    test::writeFile(file_, "");
    EXPECT_TRUE(store_.entries("k").empty());
}

// A queue file the user cannot read (mode 000, or left to root by a run with sudo) was read as an
// empty queue and replaced by one at the next save: the queued transfers were gone without a word.
// It stays as it is; saves are refused, and the engines keep their queue in memory.
TEST_F(TransferQueueStoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    fs::create_directories(file_.parent_path());
    fs::permissions(file_.parent_path(), fs::perms::all);
    fs::permissions(home_.path(), fs::perms::all);
    store_.save({entryFor("/queued")}, {}, std::nullopt, "u@h");
    const std::string saved = test::readFile(file_);
    fs::permissions(file_, fs::perms::none);
    const std::string asUser = test::runUnprivileged([&] {
        std::string result = store_.entries("u@h").empty() ? "empty" : "entries";
        store_.prune(1);
        (void)store_.migrateLegacyKeys("u@h");
        try {
            store_.save({entryFor("/new")}, {}, std::nullopt, "u@h");
            result += " saved";
        } catch (const TransferQueueStoreError& error) {
            result += std::string(" refused: ") + error.what();
        }
        return result;
    });
    EXPECT_TRUE(asUser.starts_with("empty refused: 无法写入传输队列（" + file_.string() + "）")) << asUser;
    EXPECT_EQ(test::readFile(file_), saved);
    EXPECT_EQ(modeOf(file_), 0u);

    // A folder in its place is left alone the same way.
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_TRUE(store_.entries("u@h").empty());
    EXPECT_THROW(store_.save({entryFor("/new")}, {}, std::nullopt, "u@h"), TransferQueueStoreError);
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(TransferQueueStoreTest, PruneDropsOldEntriesEverywhereAndWritesOnlyWhenNeeded) {
    auto old = entryFor("/old");
    old.queuedAt = std::chrono::system_clock::now() - std::chrono::hours(24 * 8);
    store_.save({entryFor("/young"), old}, {}, std::nullopt, "a");
    store_.save({old}, {}, std::nullopt, "b");
    store_.prune(604800);
    EXPECT_EQ(remotesOf(store_.entries("a")), (std::vector<std::string>{"/young"}));
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(file_))["endpoints"].contains("b"));

    const auto before = fs::last_write_time(file_);
    test::writeFile(file_.parent_path() / "marker", "");
    store_.prune(604800);
    EXPECT_EQ(fs::last_write_time(file_), before);
}

TEST_F(TransferQueueStoreTest, MigratesLegacyKeysOnce) {
    auto shared = entryFor("/same");
    store_.save({shared}, {}, std::nullopt, "k#1");
    store_.save({shared, entryFor("/two")}, {}, std::nullopt, "k#2");
    store_.save({entryFor("/untouched")}, {}, std::nullopt, "k2");
    EXPECT_EQ(store_.migrateLegacyKeys("k"), 2);
    auto moved = remotesOf(store_.entries("k"));
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"/same", "/two"}));
    EXPECT_TRUE(store_.entries("k#1").empty());
    EXPECT_EQ(remotesOf(store_.entries("k2")), (std::vector<std::string>{"/untouched"}));
    EXPECT_EQ(store_.migrateLegacyKeys("k"), 0);
}

TEST_F(TransferQueueStoreTest, BadRemoteTextRefusesTheRequestAndInMemoryStoresNeverWrite) {
    auto entry = entryFor("/ok");
    entry.remotePaths.push_back("relative");
    EXPECT_THROW((void)entry.request(), RemotePathError);

    const auto memory = TransferQueueStore::volatileStore();
    memory.save({entryFor("/x")}, {}, std::nullopt, "k");
    EXPECT_TRUE(memory.entries("k").empty());
    EXPECT_TRUE(memory.isInMemory());

    fs::create_directories(file_);  // a folder where the file should be
    try {
        store_.save({}, {}, std::nullopt, "k");
        FAIL() << "wrote over a folder";
    } catch (const TransferQueueStoreError& error) {
        EXPECT_EQ(std::string(error.what()), "无法写入传输队列（" + file_.string() + "）：不是普通文件");
    }
}

TEST(TransferQueueOwners, TokensRegisterUntilUnregisteredOrGone) {
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    EXPECT_FALSE(TransferQueueOwners::shared().isLive(first));
    {
        TransferQueueOwnerToken a(first);
        const TransferQueueOwnerToken b(second);
        EXPECT_TRUE(TransferQueueOwners::shared().isLive(first));
        a.unregister();
        a.unregister();
        EXPECT_FALSE(TransferQueueOwners::shared().isLive(first));
        EXPECT_TRUE(TransferQueueOwners::shared().isLive(second));
    }
    EXPECT_FALSE(TransferQueueOwners::shared().isLive(second));
    TransferQueueOwners::shared().unregister(Uuid::random());
}
