/*
 * Drives the session store through its life on disk: opening, changing, saving and reading back
 * the JSON file of bookmarks and recents. Changes are made on the library in memory and then
 * written as a whole new file that replaces the old one, which lets the tests tell a skipped write
 * from a repeated one by the file's inode. Many tests end by opening a second store on the same
 * path, to prove that memory and disk agree. Refused changes must leave the file alone, and a
 * failed write must not lose the change in memory.
 */
#include "VelmoraCore/Stores/SessionStore.hpp"

#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Both parts are compared: a rewrite with the same bytes still shows in the inode.
struct FileIdentity {
    ino_t inode = 0;
    std::string bytes;
    bool operator==(const FileIdentity&) const = default;
};

// A rewrite replaces the file by rename, so an unchanged inode proves nothing was written.
FileIdentity identity(const fs::path& path) {
    struct stat info {};
    // A file that does not exist gives the default value, which equals that of another missing
    // file.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_ino, test::readFile(path)};
}

// The mask drops the file type and keeps the permission bits together with the set-id and sticky
// bits, so an unexpected one of those fails the comparison too.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// sys_days counts in UTC, so the expected times do not depend on the time zone of the machine.
SessionProfile::Time utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    return std::chrono::sys_days{std::chrono::year{year} / month / day} + std::chrono::hours{hour} +
           std::chrono::minutes{minute} + std::chrono::seconds{second};
}

// Every call has a new random id, so two profiles made for one host agree in their endpoint but
// never in their id.
SessionProfile profile(const std::string& name, const std::string& host, const std::string& user = "root",
                       std::uint16_t port = 22) {
    return SessionProfile(Uuid::random(), name, host, port, user, SessionAuthMode::password, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt);
}

std::vector<std::string> names(const std::vector<SessionProfile>& profiles) {
    std::vector<std::string> result;
    for (const auto& p : profiles)
        result.push_back(p.name);
    return result;
}

}  // namespace

TEST(SessionProfile, DerivedValues) {
    // Without a name the profile is called user@host. The port 2222 is missing from that name but
    // appears in the endpoint description, because it is not 22.
    const SessionProfile unnamed(Uuid::random(), std::nullopt, "db.lan", 2222, "ops", SessionAuthMode::agent,
                                 std::nullopt, std::nullopt, "jump@bastion:2200,inner", std::nullopt);
    EXPECT_EQ(unnamed.name, "ops@db.lan");
    EXPECT_EQ(unnamed.endpointDescription(), "ops@db.lan:2222");
    EXPECT_EQ(profile("x", "h").endpointDescription(), "root@h");
    ASSERT_EQ(unnamed.proxyHops().size(), 2u);
    EXPECT_EQ(unnamed.proxyHops()[0], (ProxyJumpHop{"jump", "bastion", 2200}));
    EXPECT_FALSE(unnamed.hasInvalidProxyJump());

    // The text is parsed when asked for, so changing proxyJump changes the answers at once. Broken
    // text and no text are told apart by hasInvalidProxyJump.
    SessionProfile broken = unnamed;
    broken.proxyJump = "a,,b";
    EXPECT_TRUE(broken.hasInvalidProxyJump());
    EXPECT_TRUE(broken.proxyHops().empty());
    broken.proxyJump.reset();
    EXPECT_FALSE(broken.hasInvalidProxyJump());

    // Host letter case makes a different endpoint; canonically equivalent text does not.
    EXPECT_FALSE(profile("a", "Db1").isSameEndpoint(profile("b", "db1")));
    EXPECT_TRUE(profile("a", "caf\xC3\xA9").isSameEndpoint(profile("b", "cafe\xCC\x81")));
    EXPECT_TRUE(profile("a", "K").isSameEndpoint(profile("b", "\xE2\x84\xAA")));  // KELVIN SIGN is K
}

TEST(SessionStore, MissingFileCreatesNothingUntilFirstChangeThenWritesTheFormat) {
    test::TemporaryHome home;
    // The default path follows HOME, so the temporary home has to be set up before this call.
    const fs::path file = SessionStore::defaultFileURL();
    EXPECT_EQ(file, home.path() / ".velmora" / "sessions.json");

    // Opening a path with no file is not an error: it gives the empty library and leaves the
    // folder unmade.
    SessionStore store(file);
    EXPECT_EQ(store.library(), SessionLibrary::empty());
    EXPECT_EQ(store.library().version, 1);
    EXPECT_FALSE(fs::exists(home.path() / ".velmora"));

    // The id is given in lower case and the time with 750 ms on purpose: the file must hold the id
    // in capitals and the time in whole seconds.
    SessionProfile saved(*Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), "prod/web", "web.lan", 22,
                         "deploy", SessionAuthMode::privateKey, "/home/me/.ssh/id_ed25519", std::nullopt,
                         std::nullopt, utc(2025, 3, 1, 9, 30, 0) + 750ms);
    store.upsertBookmark(saved);
    // The first write makes both the folder and the file, and neither gives access to the group or
    // others.
    EXPECT_EQ(modeOf(home.path() / ".velmora"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // The comparison is exact to the byte. Members are sorted by name, slashes are escaped, an
    // absent value such as proxyJump is left out instead of written as null, and the text ends
    // with a newline.
    const std::string expected = R"({
  "bookmarks": [
    {
      "authMode": "privateKey",
      "host": "web.lan",
      "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
      "lastUsedAt": "2025-03-01T09:30:00Z",
      "name": "prod\/web",
      "port": 22,
      "privateKeyPath": "\/home\/me\/.ssh\/id_ed25519",
      "username": "deploy"
    }
  ],
  "recents": [],
  "version": 1
}
)";
    EXPECT_EQ(test::readFile(file), expected);

    // Reading it back gives the profile with the time cut to whole seconds.
    SessionStore reopened(file);
    saved.lastUsedAt = utc(2025, 3, 1, 9, 30, 0);
    ASSERT_EQ(reopened.bookmarks().size(), 1u);
    EXPECT_EQ(reopened.bookmarks()[0], saved);
}

TEST(SessionStore, ReadsAnyLayoutKeepsVersionAndDropsUnknownMembers) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "sessions.json";
    // Nothing here has the store's own layout: other member order, unknown members, an explicit
    // null and a time with an offset.
    test::writeFile(file, R"({"version": 7, "extra": true, "recents": [],
        "bookmarks": [{"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "n", "host": "h", "port": 2222,
                       "username": "u", "authMode": "agent", "proxyJump": null, "note": "x",
                       "lastUsedAt": "2025-03-01T10:30:00+01:00"}]})");
    SessionStore store(file);
    EXPECT_EQ(store.library().version, 7);
    const SessionProfile& read = store.bookmarks().at(0);
    EXPECT_EQ(read.id.toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(read.authMode, SessionAuthMode::agent);
    EXPECT_EQ(read.port, 2222);
    EXPECT_FALSE(read.proxyJump.has_value());
    // 10:30 at offset +01:00 is 09:30 in UTC.
    EXPECT_EQ(read.lastUsedAt, utc(2025, 3, 1, 9, 30, 0));

    // Unknown members are lost with the first write, whatever that change was, while the version
    // that was read is written back.
    store.recordRecent(profile("r", "other"), utc(2026, 1, 2, 3, 4, 5));
    const std::string written = test::readFile(file);
    EXPECT_NE(written.find("\"version\": 7"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(written.find("note"), std::string::npos);
    EXPECT_EQ(written.find("proxyJump"), std::string::npos);

    // Checked through a new store, so the emptied library must have reached the disk.
    store.removeAll();
    EXPECT_EQ(SessionStore(file).library(), SessionLibrary::empty());
}

TEST(SessionStore, UnreadableFileIsReportedAndLeftAsItWas) {
    // The valid part of a bookmark. Each case adds the remaining members with a single flaw, so a
    // refusal can only come from that flaw.
    const std::string good =
        R"("id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "name": "n", "host": "h", "username": "u")";
    // A flaw in one entry refuses the whole file; the entry is not dropped silently. The port must
    // be a whole number within 16 bits and not a string, authMode is strict about letter case, and
    // the byte FF in the last case can never occur in UTF-8.
    const std::vector<std::string> cases = {
        "not json",
        "[]",
        R"({"bookmarks": [], "version": 1})",
        R"({"bookmarks": [], "recents": []})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": 70000, "authMode": "password"}], "recents": [], "version": 1})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": 22.5, "authMode": "password"}], "recents": [], "version": 1})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": -1, "authMode": "password"}], "recents": [], "version": 1})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": 22, "authMode": "PrivateKey"}], "recents": [], "version": 1})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": "22", "authMode": "password"}], "recents": [], "version": 1})",
        R"({"bookmarks": [{)" + good +
            R"(, "port": 22, "authMode": "agent", "lastUsedAt": "yesterday"}], "recents": [], "version": 1})",
        R"({"bookmarks": [], "recents": [{"id": "nope", "name": "n", "host": "h", "port": 22, "username": "u",
            "authMode": "agent"}], "version": 1})",
        "{\"bookmarks\": [], \"recents\": [], \"version\": 1, \"x\": \"\xff\"}",
    };
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents);
        test::TemporaryDirectory root;
        const fs::path file = root.path() / "sessions.json";
        test::writeFile(file, contents);
        const FileIdentity before = identity(file);
        try {
            // The constructor reads the file, so this is where the error comes from.
            SessionStore store(file);
            ADD_FAILURE() << "opened";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::corrupted);
            EXPECT_EQ(error.path(), file.string());
            // Only the start of the message is fixed; the detail after the colon depends on what
            // was wrong.
            EXPECT_EQ(std::string(error.what()).rfind("连接配置文件损坏（" + file.string() + "）：", 0), 0u)
                << error.what();
            EXPECT_FALSE(error.message().empty());
        }
        // Opening must not put an empty library over a file it cannot read, or the user's entries
        // would be gone for good.
        EXPECT_EQ(identity(file), before);
    }
}

TEST(SessionStore, UpsertRefusesDuplicateNamesAndReplacesByIdOrEndpoint) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "sessions.json";
    SessionStore store(file);
    // Kept in a variable because its id is compared after the endpoint has been saved again under
    // another profile.
    SessionProfile prod = profile("prod", "prod.lan");
    store.upsertBookmark(prod);
    store.upsertBookmark(profile("Prod", "other.lan"));  // letter case makes another name
    store.recordRecent(profile("old recent name", "prod.lan"), utc(2026, 1, 1, 0, 0, 0));

    // The name is checked before anything is written, so the refused bookmark leaves even the
    // inode as it was.
    const FileIdentity before = identity(file);
    try {
        store.upsertBookmark(profile("prod", "third.lan"));
        ADD_FAILURE() << "saved a duplicate name";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.kind(), SessionStoreError::Kind::duplicateName);
        EXPECT_STREQ(error.what(), "已存在同名会话「prod」，换一个名称。");
    }
    EXPECT_EQ(identity(file), before);
    // Canonically equivalent spellings are the same name.
    store.upsertBookmark(profile("caf\xC3\xA9", "cafe.lan"));
    EXPECT_THROW(store.upsertBookmark(profile("cafe\xCC\x81", "elsewhere")), SessionStoreError);
    // Removed again so that the positions in the checks below count only prod and Prod.
    store.deleteBookmark(store.bookmark(std::string_view("caf\xC3\xA9"))->id);
    EXPECT_EQ(store.bookmarks().size(), 2u);

    // A new id for a known endpoint replaces that bookmark in place and keeps its id.
    SessionProfile renamed = profile("production", "prod.lan");
    store.upsertBookmark(renamed);
    EXPECT_EQ(names(store.bookmarks()), (std::vector<std::string>{"production", "Prod"}));
    EXPECT_EQ(store.bookmarks()[0].id, prod.id);
    // Replacing the bookmark of a known endpoint also renames the recent of that endpoint, which
    // was "old recent name" until now.
    EXPECT_EQ(store.recents()[0].name, "production");

    // Same id: replaced whatever its endpoint; recents of the new endpoint follow the name.
    SessionProfile moved = store.bookmarks()[1];
    moved.host = "moved.lan";
    moved.name = "moved";
    store.upsertBookmark(moved);
    EXPECT_EQ(store.bookmarks()[1].host, "moved.lan");

    // A new endpoint is appended; a recent of that endpoint keeps its own name.
    store.recordRecent(profile("recent name", "new.lan"), utc(2026, 1, 2, 0, 0, 0));
    store.upsertBookmark(profile("new", "new.lan"));
    EXPECT_EQ(names(store.bookmarks()), (std::vector<std::string>{"production", "moved", "new"}));
    EXPECT_EQ(store.recents()[0].name, "recent name");

    // After all these steps a new store must read exactly what this one holds in memory.
    EXPECT_EQ(SessionStore(file).library(), store.library());
}

TEST(SessionStore, RenameTrimsChecksAndSkipsNoOps) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "sessions.json";
    SessionStore store(file);
    const SessionProfile web = profile("web", "web.lan");
    store.upsertBookmark(web);
    store.upsertBookmark(profile("db", "db.lan"));
    store.recordRecent(web, utc(2026, 1, 1, 0, 0, 0));
    // Recorded last, so it stands at the front: recents()[0] is "db recent" and recents()[1] is
    // web.
    store.recordRecent(profile("db recent", "db.lan"), utc(2026, 1, 2, 0, 0, 0));

    const FileIdentity before = identity(file);
    try {
        store.renameBookmark(web.id, "  ");
        ADD_FAILURE() << "renamed to blank";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.kind(), SessionStoreError::Kind::emptyName);
        EXPECT_STREQ(error.what(), "会话名称不能为空。");
    }
    // None of these three calls may write. " web\n" is trimmed to the name it already has, an
    // unknown id is passed over without an error, and " db " is trimmed before it is compared, so
    // it counts as taken.
    store.renameBookmark(web.id, " web\n");
    store.renameBookmark(Uuid::random(), "anything");
    EXPECT_THROW(store.renameBookmark(web.id, " db "), SessionStoreError);
    EXPECT_EQ(identity(file), before);

    // The trimmed name reaches the bookmark and also the recent recorded from the same profile.
    store.renameBookmark(web.id, "\t前端 ");
    EXPECT_EQ(store.bookmarks()[0].name, "前端");
    EXPECT_EQ(store.recents()[1].name, "前端");

    // Recents are renamed alone, and only other recents' names count as taken.
    store.renameRecent(store.recents()[0].id, "db");
    // A bookmark is called db as well, which does not stand in the way of a recent.
    EXPECT_EQ(store.recents()[0].name, "db");
    EXPECT_THROW(store.renameRecent(store.recents()[1].id, "db"), SessionStoreError);
    EXPECT_EQ(store.bookmarks()[1].name, "db");
    EXPECT_EQ(SessionStore(file).library(), store.library());
}

TEST(SessionStore, RecordRecentMovesToFrontAndKeepsTwelve) {
    test::TemporaryDirectory root;
    SessionStore store(root.path() / "sessions.json");
    // The number is also the second of use, so h0 is the oldest and h11 ends at the front.
    for (int i = 0; i < 12; ++i)
        store.recordRecent(profile("h" + std::to_string(i), "h" + std::to_string(i)),
                           utc(2026, 1, 1, 0, 0, i));
    const Uuid newId = Uuid::random();
    // h3 is in the list already. Recording it again moves it to the front with the new name, id
    // and time, and the count stays at twelve.
    SessionProfile again = profile("renamed", "h3");
    again.id = newId;
    store.recordRecent(again, utc(2026, 2, 1, 0, 0, 0));
    ASSERT_EQ(store.recents().size(), 12u);
    EXPECT_EQ(store.recents()[0].name, "renamed");
    EXPECT_EQ(store.recents()[0].id, newId);
    EXPECT_EQ(store.recents()[0].lastUsedAt, utc(2026, 2, 1, 0, 0, 0));

    // h12 is a new endpoint and would be the thirteenth entry, so the last one falls off. That
    // leaves h1 at the end, since h3 has moved to the front.
    store.recordRecent(profile("thirteenth", "h12"), utc(2026, 2, 2, 0, 0, 0));
    ASSERT_EQ(store.recents().size(), 12u);
    EXPECT_EQ(store.recents().back().name, "h1");  // h0 was the oldest and is gone

    // Hosts differing in letter case are two endpoints for the store.
    store.recordRecent(profile("a", "Db1"), utc(2026, 3, 1, 0, 0, 0));
    store.recordRecent(profile("b", "db1"), utc(2026, 3, 2, 0, 0, 0));
    EXPECT_EQ(store.recents()[0].host, "db1");
    EXPECT_EQ(store.recents()[1].host, "Db1");
}

TEST(SessionStore, ImportAddsUnknownEndpointsUnderUniqueNames) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "sessions.json";
    SessionStore store(file);
    // An import that adds nothing does not write, so the file is not even created.
    EXPECT_EQ(store.importProfiles({}).added, 0u);
    EXPECT_FALSE(fs::exists(file));

    store.upsertBookmark(profile("web", "web.lan"));
    // The first "web" becomes "web (2)" because the bookmark has the name, and " web " is trimmed
    // and becomes "web (3)". The two blank names get the placeholder name, the second one with a
    // number. Four of the six are added.
    const std::vector<SessionProfile> imported = {
        profile("web", "web2.lan"),   profile("web", "web2.lan"),  // same endpoint twice: the first only
        profile(" web ", "web3.lan"), profile("  ", "a.lan"),
        profile("", "b.lan"),         profile("web", "web.lan"),  // known endpoint
    };
    const SessionImportResult result = store.importProfiles(imported);
    EXPECT_EQ(result.added, 4u);
    // Each one left out says which bookmark has its endpoint, and whether that came in just now.
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].name, "web");
    EXPECT_EQ(result.skipped[0].bookmark, "web (2)");
    EXPECT_TRUE(result.skipped[0].sameImport);
    EXPECT_EQ(result.skipped[1].bookmark, "web");
    EXPECT_FALSE(result.skipped[1].sameImport);
    EXPECT_EQ(names(store.bookmarks()),
              (std::vector<std::string>{"web", "web (2)", "web (3)", "未命名会话", "未命名会话 (2)"}));
    // An imported profile keeps its own id, unlike an upsert on a known endpoint, where the id of
    // the existing bookmark stays.
    EXPECT_EQ(store.bookmarks()[1].id, imported[0].id);

    // Now all six endpoints are known, so the second import adds nothing and leaves the file
    // alone.
    const FileIdentity before = identity(file);
    EXPECT_EQ(store.importProfiles(imported).added, 0u);
    EXPECT_EQ(identity(file), before);
    // Imported profiles go into the bookmarks only.
    EXPECT_TRUE(store.recents().empty());
}

// The import looks endpoints and names up by key, not by a walk over every bookmark: the same
// answers as one by one, canonical equivalence and long runs of one name included.
TEST(SessionStore, ImportKeysFollowTheRulesOfOneByOne) {
    test::TemporaryDirectory root;
    SessionStore store(root.path() / "sessions.json");
    store.upsertBookmark(profile("Caf\u00e9", "caf\u00e9.lan"));  // composed
    store.upsertBookmark(profile("web (3)", "w3.lan"));
    // The first shares only its name with a bookmark and is added under a numbered name; the
    // second shares only its endpoint and is left out.
    std::vector<SessionProfile> imported = {
        profile("Cafe\u0301", "other.lan"),  // the same name typed decomposed
        profile("x", "cafe\u0301.lan"),      // the same endpoint typed decomposed
    };
    // Gives the sixty different hosts w100.lan to w159.lan, so only their names collide.
    for (int i = 0; i < 60; ++i)
        imported.push_back(profile("web", "w" + std::to_string(100 + i) + ".lan"));
    const SessionImportResult result = store.importProfiles(imported);
    // Sixty times web and the one decomposed name.
    EXPECT_EQ(result.added, 61u);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].bookmark, "Caf\u00e9");
    EXPECT_FALSE(result.skipped[0].sameImport);
    const std::vector<std::string> all = names(store.bookmarks());
    // Positions 0 and 1 are the bookmarks from before the import. The new one keeps its own
    // decomposed spelling and only gets the number added.
    EXPECT_EQ(all[2], "Cafe\u0301 (2)");
    // "web (3)" was taken before: web, web (2), web (4), web (5), ...
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 7),
              (std::vector<std::string>{"web", "web (2)", "web (4)", "web (5)"}));
    // Sixty names are web and 59 numbered ones: 2 to 61 without the 3.
    EXPECT_EQ(all.back(), "web (61)");
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

TEST(SessionStore, DeleteRewritesEvenWhenNothingMatched) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "sessions.json";
    SessionStore store(file);
    SessionProfile web = profile("web", "web.lan");
    store.upsertBookmark(web);
    store.recordRecent(web, utc(2026, 1, 1, 0, 0, 0));
    const FileIdentity before = identity(file);
    // Unlike a rename, a delete with an unknown id still writes. The old file exists until the new
    // one replaces it, so the two cannot have the same inode.
    store.deleteBookmark(Uuid::random());
    EXPECT_NE(identity(file).inode, before.inode);

    store.deleteBookmark(web.id);
    EXPECT_TRUE(store.bookmarks().empty());
    EXPECT_EQ(store.recents().size(), 1u);  // the recent of that id stays
    // The bookmark and the recent share one id, and each delete touches only its own list.
    store.deleteRecent(web.id);
    EXPECT_TRUE(store.recents().empty());
}

TEST(SessionStore, FailedWriteKeepsTheChangeInMemory) {
    test::TemporaryDirectory root;
    // A plain file where the folder should be.
    test::writeFile(root.path() / ".velmora", "in the way");
    const fs::path file = root.path() / ".velmora" / "sessions.json";
    // Opening succeeds although the folder cannot exist; the trouble shows only with the first
    // write.
    SessionStore store(file);
    try {
        store.upsertBookmark(profile("web", "web.lan"));
        ADD_FAILURE() << "wrote through a file";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.kind(), SessionStoreError::Kind::writeFailed);
        EXPECT_EQ(std::string(error.what()).rfind("无法写入连接配置文件（" + file.string() + "）：", 0), 0u)
            << error.what();
    }
    // The error does not undo the change, so the bookmark stays usable in this store although it
    // is not on disk.
    EXPECT_EQ(store.bookmarks().size(), 1u);
    // The file in the way must not be removed to make room for the folder.
    EXPECT_EQ(test::readFile(root.path() / ".velmora"), "in the way");
}

TEST(SessionStore, VolatileStoreNeverTouchesTheDisk) {
    // Moves the default path into an empty folder, where a stray write would be seen.
    test::TemporaryHome home;
    SessionStore store = SessionStore::volatileStore(true);
    EXPECT_TRUE(store.isInMemory());
    EXPECT_EQ(store.fileURL(), fs::path("/dev/null"));
    store.upsertBookmark(profile("web", "web.lan"));
    store.recordRecent(profile("web", "web.lan"), utc(2026, 1, 1, 0, 0, 0));
    // Goes through clearing and a further save as well, since each of them would write in a store
    // with a file.
    store.removeAll();
    store.upsertBookmark(profile("db", "db.lan"));
    EXPECT_EQ(store.bookmarks().size(), 1u);
    EXPECT_FALSE(fs::exists(home.path() / ".velmora"));

    // Without the in-memory flag it must still not write: the rename would replace /dev/null.
    SessionStore unflagged = SessionStore::volatileStore(false);
    EXPECT_FALSE(unflagged.isInMemory());
    EXPECT_NO_THROW(unflagged.upsertBookmark(profile("web", "web.lan")));
    // A store that did write would leave a regular file here in place of the device.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
