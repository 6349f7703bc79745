/*
 * Exercises the actions behind the session list: filling a draft from a profile and the keyring,
 * choosing between connecting and opening the form, deleting, renaming and importing an SSH
 * configuration. Each test works in its own temporary folder with a keyring held in memory. The
 * actions change the repository, write to the operation log on success and return the text to
 * show. Deleting a bookmark takes two steps: the entry goes first, and the secrets it names are
 * forgotten by a separate call.
 */
#include "VelmoraCore/Interface/Connection/SessionListActions.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

// The order of the members matters: the folder must exist before the repository and the log take
// their paths from it, and it is destroyed after them. The keyring is shared with the credential
// store, so a test can make it fail or count its accounts while the store uses it.
struct Library {
    TemporaryDirectory folder{"velmora-list"};
    SessionRepository repository{folder.path() / "sessions.json"};
    std::shared_ptr<InMemorySecretBackend> keyring = std::make_shared<InMemorySecretBackend>();
    CredentialStore credentials{"velmora-test", keyring};
    OperationLog log{folder.path() / "operations.log", OperationLogConfiguration::defaults(), true};
    const SessionProfile::Time now = std::chrono::system_clock::now();

    // Puts the bookmark straight into the store, past the actions, so it leaves no log line. Only
    // a private key profile gets a key path; the jump host is set for all modes.
    SessionProfile add(const std::string& name, const std::string& host, SessionAuthMode mode) {
        const SessionProfile profile(
            Uuid::random(), name, host, 22, "deploy", mode,
            mode == SessionAuthMode::privateKey ? std::optional<std::string>("/k/id_ed25519") : std::nullopt,
            std::nullopt, std::optional<std::string>("jump@bastion"), std::nullopt);
        repository.store.upsertBookmark(profile);
        return profile;
    }
    // The log's lines without their time stamps.
    [[nodiscard]] std::vector<std::string> logLines() const {
        std::vector<std::string> result;
        // The log file may not exist while nothing has been logged; that reads as no lines.
        if (!fs::exists(log.fileURL()))
            return result;
        std::istringstream text(readFile(log.fileURL()));
        // Cuts at the first '[', where the category begins. A line without one would make substr
        // throw and fail the test.
        for (std::string line; std::getline(text, line);)
            result.push_back(line.substr(line.find('[')));
        return result;
    }
};

}  // namespace

TEST(SessionListActions, AListRowNeedsTheFormOnlyForAMissingPassword) {
    Library library;
    const SessionProfile password = library.add("web", "Web.Example", SessionAuthMode::password);
    const SessionProfile key = library.add("key", "k", SessionAuthMode::privateKey);
    const SessionProfile agent = library.add("agent", "a", SessionAuthMode::agent);

    // No secret is stored yet, so the password stays empty and a password login has to ask for it
    // in the form.
    ConnectionDraft draft = SessionListActions::draft(password, library.credentials);
    EXPECT_EQ(draft.profileID, password.id);
    EXPECT_EQ(draft.profileName, "web");
    EXPECT_EQ(draft.proxyJump, "jump@bastion");
    EXPECT_EQ(draft.password, "");
    EXPECT_EQ(SessionListActions::route(draft), SessionListActions::ListConnectRoute::openForm);

    // The keyring's account ignores the host's letter case.
    SessionProfile lower = password;
    // Saved under web.example, then read back below through the profile whose host is Web.Example.
    lower.host = "web.example";
    library.credentials.save("s3cret", lower, CredentialKind::password);
    library.credentials.save("phrase", lower, CredentialKind::passphrase);
    draft = SessionListActions::draft(password, library.credentials);
    EXPECT_EQ(draft.password, "s3cret");
    EXPECT_EQ(draft.passphrase, "phrase");
    EXPECT_EQ(SessionListActions::route(draft), SessionListActions::ListConnectRoute::connect);

    // An empty passphrase does not call for the form: only password mode needs its secret
    // beforehand.
    const ConnectionDraft keyDraft = SessionListActions::draft(key, library.credentials);
    EXPECT_EQ(keyDraft.privateKeyPath, "/k/id_ed25519");
    EXPECT_EQ(keyDraft.passphrase, "");
    EXPECT_EQ(SessionListActions::route(keyDraft), SessionListActions::ListConnectRoute::connect);
    EXPECT_EQ(SessionListActions::route(SessionListActions::draft(agent, library.credentials)),
              SessionListActions::ListConnectRoute::connect);

    // A keyring that fails leaves the secrets empty and says nothing.
    library.keyring->setFailure(KeychainStatus::interactionNotAllowed);
    // The same profile was routed to connect above. Its password is still stored but can't be read
    // now, so the row falls back to the form.
    EXPECT_EQ(SessionListActions::route(SessionListActions::draft(password, library.credentials)),
              SessionListActions::ListConnectRoute::openForm);

    const ConnectionDraft blank = blankConnectionDraft();
    EXPECT_EQ(blank.port, 22);
    EXPECT_EQ(blank.authMode, SessionAuthMode::password);
    EXPECT_FALSE(blank.profileName);
    // Each blank draft gets a new identifier, so two new sessions are not taken for the same
    // profile.
    EXPECT_NE(blank.profileID, blankConnectionDraft().profileID);
}

TEST(SessionListActions, DeletingABookmarkTakesItsSecretsARecentKeepsThem) {
    Library library;
    const SessionProfile web = library.add("web", "w", SessionAuthMode::password);
    library.repository.store.recordRecent(web, library.now);
    library.credentials.save("pw", web, CredentialKind::password);
    library.credentials.save("pp", web, CredentialKind::passphrase);
    // One account for each kind of secret; the later counts start from these two.
    ASSERT_EQ(library.keyring->accounts("velmora-test").size(), 2u);

    const SessionListEntry recent(library.repository.store.recents().front(), SessionListSource::recent);
    const auto deletedRecent =
        SessionListActions::deleteEntry(recent, library.repository, library.log, library.now);
    EXPECT_EQ(deletedRecent.status, (SessionListStatus{"已删除「web」。", false}));
    // A recent leaves nothing to forget, because the bookmark of the same endpoint still needs the
    // secrets.
    EXPECT_FALSE(deletedRecent.secretsToForget);
    EXPECT_TRUE(library.repository.store.recents().empty());

    // Recorded again so that the bookmark's deletion has a recent it could wrongly take along.
    library.repository.store.recordRecent(web, library.now);
    const SessionListEntry bookmark(web, SessionListSource::bookmark);
    const auto deletedBookmark =
        SessionListActions::deleteEntry(bookmark, library.repository, library.log, library.now);
    EXPECT_EQ(deletedBookmark.status.text, "已删除「web」。");
    EXPECT_TRUE(library.repository.store.bookmarks().empty());
    EXPECT_EQ(library.repository.store.recents().size(), 1u) << "a recent of the endpoint stays";
    EXPECT_EQ(library.keyring->accounts("velmora-test").size(), 2u) << "the keyring waits for the worker";
    ASSERT_TRUE(deletedBookmark.secretsToForget);
    // The keyring is touched only here. Deleting merely returns what to forget, which lets the
    // slow part run apart from the list.
    SessionListActions::forgetSecrets(*deletedBookmark.secretsToForget, library.credentials);
    EXPECT_TRUE(library.keyring->accounts("velmora-test").empty());
    EXPECT_EQ(library.logLines(),
              (std::vector<std::string>{"[会话] 删除会话 | 最近连接｜web", "[会话] 删除会话 | 书签｜web"}));

    // Secrets the keyring refuses to delete change nothing: the bookmark is gone either way.
    const SessionProfile db = library.add("db", "d", SessionAuthMode::password);
    // The failure is set before the deletion, so both steps meet a keyring that refuses.
    library.keyring->setFailure(KeychainStatus::authFailed);
    const auto deleted = SessionListActions::deleteEntry({db, SessionListSource::bookmark},
                                                         library.repository, library.log, library.now);
    EXPECT_EQ(deleted.status.text, "已删除「db」。");
    EXPECT_TRUE(library.repository.store.bookmarks().empty());
    ASSERT_TRUE(deleted.secretsToForget);
    // Returns no result to check; the test would fail here if the keyring's refusal came out as an
    // exception.
    SessionListActions::forgetSecrets(*deleted.secretsToForget, library.credentials);
}

TEST(SessionListActions, RenameReportsATakenNameAndLogsOnlySuccess) {
    Library library;
    const SessionProfile web = library.add("web", "w", SessionAuthMode::password);
    library.add("db", "d", SessionAuthMode::password);
    const SessionListEntry entry(web, SessionListSource::bookmark);
    // The second field of the status marks an error, and a refused rename must not reach the log.
    EXPECT_EQ(SessionListActions::rename(entry, "db", library.repository, library.log, library.now),
              (SessionListStatus{"重命名失败：已存在同名会话「db」，换一个名称。", true}));
    EXPECT_TRUE(library.logLines().empty());
    EXPECT_EQ(SessionListActions::rename(entry, "生产", library.repository, library.log, library.now),
              (SessionListStatus{"已重命名为「生产」。", false}));
    // Sorted by name, "db" comes first, so the renamed bookmark is at index 1.
    EXPECT_EQ(library.repository.sortedBookmarks()[1].name, "生产");
    // The entry was made before the rename and still holds "web", the old name in the log line.
    EXPECT_EQ(library.logLines(), (std::vector<std::string>{"[会话] 重命名会话 | web → 生产"}));
}

// With sessions.json a folder, renaming, deleting and importing answered as if saved; then their
// refusals came in the grey of a neutral line.
TEST(SessionListActions, ChangesTheLibraryCannotKeepAreSaidSoInRed) {
    TemporaryDirectory folder{"velmora-list"};
    const fs::path file = folder.path() / "sessions.json";
    // A folder in the file's place makes each save fail, whatever rights the test runs with.
    fs::create_directories(file);
    SessionRepository repository(file);
    OperationLog log{folder.path() / "operations.log", OperationLogConfiguration::defaults(), true};
    const auto now = std::chrono::system_clock::now();
    const SessionProfile web(Uuid::random(), "web", "w", 22, "u", SessionAuthMode::agent, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt);
    repository.store.upsertBookmark(web);
    // All three actions give this same reason, each behind its own opening words.
    const std::string why = "无法写入连接配置文件（" + file.string() +
                            "）：这里是一个文件夹，不是文件；文件保持原样，本次改动没有保存";
    EXPECT_EQ(SessionListActions::rename({web, SessionListSource::bookmark}, "db", repository, log, now),
              (SessionListStatus{"重命名失败：" + why, true}));
    // The entry is read from the store again: the rename holds in memory although it could not be
    // saved, so the message names "db", not "web".
    const auto deleted = SessionListActions::deleteEntry(
        {repository.store.bookmarks().front(), SessionListSource::bookmark}, repository, log, now);
    EXPECT_EQ(deleted.status, (SessionListStatus{"删除「db」失败：" + why, true}));
    const fs::path config = folder.path() / "config";
    writeFile(config, "Host imported\n  HostName i.example\n");
    const auto imported = SessionListActions::importConfig(config, false, repository, log, now);
    EXPECT_EQ(imported.title, "导入 ~/.ssh/config 失败：" + why);
    EXPECT_TRUE(imported.isError);
    // A failed save must not replace what stands at the path.
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(SessionListActions, ImportTextsForTheListAndTheMenu) {
    Library library;
    const fs::path config = library.folder.path() / "config";
    using R = SessionListActions::ImportReport;
    // With alert false, for the list, the whole text is one title line and the message is empty.
    // With alert true, for the menu, the title is short and the details go into the message.
    const auto run = [&](bool alert) {
        return SessionListActions::importConfig(config, alert, library.repository, library.log, library.now);
    };
    // Compares the error flag too; expected reports that leave it out take its default.
    const auto same = [](const R& a, const R& b) {
        return a.title == b.title && a.message == b.message && a.changedLibrary == b.changedLibrary &&
               a.isError == b.isError;
    };
    // A missing configuration is no error: nothing changes and nothing is logged.
    EXPECT_TRUE(same(run(false), R{"没有找到 ~/.ssh/config。", "", false}));
    EXPECT_TRUE(
        same(run(true), R{"没有找到 ~/.ssh/config", "先创建该文件，或直接把主机保存为书签。", false}));
    EXPECT_TRUE(library.logLines().empty());

    // The three Host blocks give two bookmarks, because the wildcard block names no single host.
    writeFile(config,
              "Host web\n  HostName web.example\n  User deploy\nHost *\n  User nobody\n"
              "Host db\n  HostName db.example\n  Port 2200\n");
    EXPECT_TRUE(same(run(false), R{"已导入 2 个书签。", "", true}));
    // Importing the same file again adds nothing, as both endpoints are known, yet the report
    // still has changedLibrary set.
    EXPECT_TRUE(same(run(false), R{"没有新增书签。", "", true}));
    EXPECT_TRUE(
        same(run(true), R{"没有新增书签",
                          "当前共 2 个书签。「web」「db」的地址已有书签，没有重复添加。通配写法（Host "
                          "*、含 * 或 ?）和 Match 块会被跳过。",
                          true}));
    // Each import that could read the file is logged, even with 0 new bookmarks.
    EXPECT_EQ(library.logLines(), (std::vector<std::string>{"[会话] 导入 SSH 配置 | 新增 2 个书签",
                                                            "[会话] 导入 SSH 配置 | 新增 0 个书签",
                                                            "[会话] 导入 SSH 配置 | 新增 0 个书签"}));

    // Two aliases of one endpoint used to be counted as one bookmark without a word on the other.
    writeFile(config,
              "Host app1 app2\n  HostName app.example\n  User ops\nHost app3\n  HostName app.example\n  User "
              "ops\n");
    EXPECT_TRUE(
        same(run(false), R{"已导入 1 个书签。同一地址的别名已合并：app2 → app1、app3 → app1。", "", true}));
    writeFile(config, "Host new1 new2\n  HostName new.example\n  User ops\n  Port 2200\n");
    // The total of 4 is web, db, app1 and new1.
    EXPECT_TRUE(same(
        run(true),
        R{"已导入 1 个书签",
          "当前共 4 个书签。「new2」与「new1」同为 ops@new.example:2200，已合并为书签「new1」。通配写法（"
          "Host *、含 * 或 ?）和 Match 块会被跳过。",
          true}));

    // Jump hosts that name each other: said, and nothing stored that would dial an alias.
    writeFile(config,
              "Host loopa\n  ProxyJump loopb\nHost loopb\n  HostName localhost\n  Port 2461\n  ProxyJump "
              "loopa\nHost behind\n  ProxyJump loopa\nHost fine\n  HostName fine.example\n");
    // "behind" is not part of the loop but jumps through loopa, so it can't be reached either and
    // is refused with the others. Only "fine" is imported.
    EXPECT_TRUE(
        same(run(false), R{"已导入 1 个书签。「loopa」「loopb」「behind」的跳板机（ProxyJump）互相引用成环"
                           "（loopa → loopb → loopa），没有导入。",
                           "", true}));
    // rfind from position 0 returns 0 only when the name begins with "loop".
    for (const SessionProfile& bookmark : library.repository.store.bookmarks())
        EXPECT_NE(bookmark.name.rfind("loop", 0), 0U) << bookmark.name;
    // The shortest loop, a host that jumps through itself. Only a part of the message is compared,
    // since the alert holds other sentences as well.
    writeFile(config, "Host self\n  ProxyJump self\n");
    const R alert = run(true);
    EXPECT_NE(alert.message.find("「self」的跳板机（ProxyJump）互相引用成环（self → self），没有导入。"),
              std::string::npos)
        << alert.message;

    // A configuration that cannot be read: the reason, no log line.
    fs::remove(config);
    // The path exists but is a folder, which is an error, unlike the missing file at the start.
    fs::create_directory(config);
    const R unreadable = run(false);
    EXPECT_TRUE(unreadable.title.starts_with("导入 ~/.ssh/config 失败：")) << unreadable.title;
    EXPECT_TRUE(unreadable.isError);
    // In the alert the title leaves out the reason that the list's line carries.
    EXPECT_EQ(run(true).title, "导入 ~/.ssh/config 失败");
    // Three lines from the web and db imports, then one each for app, new, loop and self; the
    // missing and the unreadable configuration added none.
    EXPECT_EQ(library.logLines().size(), 7u);
}
