/*
 * Drives a session repository against real files in throwaway folders and checks both what it
 * holds in memory and what ends up on disk. Each test prepares the bytes at a path first and then
 * constructs the repository, because loading, setting a bad file aside and composing the notice
 * are all done once the constructor returns. Changes go through the repository's store and are
 * read back from the same path, as raw text or with a second store. Where a dated backup name
 * matters, the test passes a fixed time and holds the local zone at UTC while the repository is
 * built.
 */
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Stores/SSHConfigParser.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

// Local time in UTC for the test's life, so the time in a set-aside name is known.
struct UtcClock {
    // Declared first, gone last: the zone is read again once TZ is back.
    struct Reread {
        ~Reread() { ::tzset(); }
    } reread;
    // A POSIX zone string, name UTC with offset zero, so it works without a zone database on the
    // machine.
    ScopedVariable zone{"TZ", "UTC0"};
    // The members are set up before this body runs, so tzset already sees the new TZ; without the
    // call the C library could keep the zone it read earlier.
    UtcClock() { ::tzset(); }
};

SessionProfile bookmark(const std::string& name, const std::string& host = "h") {
    return SessionProfile(Uuid::random(), name, host, 22, "u", SessionAuthMode::password, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt);
}

TEST(SessionRepository, AMissingFileOpensEmptyWithoutNoticeAndCreatesNothing) {
    TemporaryDirectory folder("velmora-repo");
    const fs::path file = folder.path() / "sessions.json";
    SessionRepository repository(file);
    EXPECT_FALSE(repository.loadNotice());
    EXPECT_TRUE(repository.store.bookmarks().empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST(SessionRepository, AnUnreadableLibraryIsMovedAsideAndTheNoticeNamesTheBackup) {
    // The backup was named by the raw seconds ("…corrupt-1700000000") where the program's other
    // files carry the date and time.
    const UtcClock utc;
    // The first text is not JSON at all, the second parses but is no session library; both must
    // take the same way out.
    for (const std::string bytes : {"{not json", R"({"something":"else"})"}) {
        TemporaryDirectory folder("velmora-repo");
        const fs::path file = folder.path() / "sessions.json";
        writeFile(file, bytes);
        // 1'700'000'000 seconds after the epoch is 2023-11-14 22:13:20 UTC, hence the suffix
        // 20231114-221320.
        SessionRepository repository(file, 1'700'000'000);
        const fs::path backup = folder.path() / "sessions.json.corrupt-20231114-221320";
        EXPECT_EQ(readFile(backup), bytes);
        ASSERT_TRUE(repository.loadNotice());
        EXPECT_TRUE(repository.loadNotice()->starts_with(
            "连接配置文件无法读取，已备份为 sessions.json.corrupt-20231114-221320，书签从空白开始。\n原因："))
            << *repository.loadNotice();
        EXPECT_NE(repository.loadNotice()->find("连接配置文件损坏（"), std::string::npos);
        EXPECT_TRUE(repository.store.bookmarks().empty());
        repository.store.upsertBookmark(bookmark("a"));
        EXPECT_TRUE(fs::exists(file));
        // A second store reads the path afresh, so the count proves the bookmark reached the disk.
        EXPECT_EQ(SessionStore(file).bookmarks().size(), 1u);
    }
}

TEST(SessionRepository, AFileThatCannotBeMovedStaysUnchangedAndTheNoticeSaysNothingWillBeSaved) {
    const UtcClock utc;
    TemporaryDirectory folder("velmora-repo");
    const fs::path file = folder.path() / "sessions.json";
    writeFile(file, "{not json");
    // Folders under every name the backup may take make the move fail, even for root: an
    // earlier backup is never replaced, the next free number is taken instead.
    const fs::path blocker = folder.path() / "sessions.json.corrupt-20231114-221320";
    fs::create_directory(blocker);
    writeFile(blocker / "keep", "x");
    // The plain name counts as the first, so the numbered ones run from -2 to -100, which makes
    // 100 taken names in all.
    for (int n = 2; n <= 100; ++n)
        fs::create_directory(folder.path() / ("sessions.json.corrupt-20231114-221320-" + std::to_string(n)));
    {
        SessionRepository repository(file, 1'700'000'000);
        ASSERT_TRUE(repository.loadNotice());
        EXPECT_EQ(repository.loadNotice()->find("已备份为"), std::string::npos) << *repository.loadNotice();
        EXPECT_NE(repository.loadNotice()->find("文件保持原样"), std::string::npos);
        EXPECT_NE(repository.loadNotice()->find("不会保存"), std::string::npos);
        // Edits still work in memory for the session although none of them is written.
        EXPECT_NO_THROW(repository.store.upsertBookmark(bookmark("a")));
        EXPECT_EQ(repository.store.bookmarks().size(), 1u);
    }
    // Compared after the repository is gone, so a write during its destruction would show up too.
    EXPECT_EQ(readFile(file), "{not json");
    EXPECT_TRUE(fs::is_directory(blocker));
}

TEST(SessionRepository, SortedBookmarksFollowFileListOrderAndKeepTiesStable) {
    TemporaryDirectory folder("velmora-repo");
    SessionRepository repository(folder.path() / "sessions.json");
    for (const auto& [name, host] : std::vector<std::pair<std::string, std::string>>{
             {"b", "1"}, {"A", "2"}, {"a10", "3"}, {"a9", "4"}}) {
        repository.store.upsertBookmark(bookmark(name, host));
    }
    std::vector<std::string> names;
    for (const SessionProfile& profile : repository.sortedBookmarks())
        names.push_back(profile.name);
    // Letter case is ignored and digit runs count as numbers: plain byte order would put a10
    // before a9, and insertion order would start with b.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a9", "a10", "b"}));
}

TEST(SessionRepository, ImportingTheSameConfigurationTwiceAddsNothingTheSecondTime) {
    TemporaryDirectory folder("velmora-repo");
    const fs::path file = folder.path() / "sessions.json";
    const fs::path config = folder.path() / "config";
    writeFile(config,
              "Host web\n  HostName web.example.org\n  User ops\nHost db\n  HostName db.example.org\n");
    SessionRepository repository(file);
    EXPECT_EQ(repository.importSSHConfig(config).added, 2u);
    const std::string written = readFile(file);
    EXPECT_EQ(repository.importSSHConfig(config).added, 0u);
    // Comparing raw bytes also catches a rewrite that keeps the count but changes ids or order.
    EXPECT_EQ(readFile(file), written);

    // The bytes 0xFF and 0xFE never occur in UTF-8, so this configuration is not text; the import
    // must throw and leave the two earlier bookmarks alone.
    writeFile(config, std::string("Host x\n  HostName \xff\xfe\n"));
    EXPECT_THROW((void)repository.importSSHConfig(config), SSHConfigReadError);
    EXPECT_EQ(repository.store.bookmarks().size(), 2u);
}

}  // namespace
