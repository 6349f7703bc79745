/*
 * Drives a SessionListCoordinator over a throw-away session library and an in-memory keyring, with
 * the shell replaced by callbacks that record what they are asked to do. A test fills the
 * repository, then builds the coordinator, then calls it directly and reads the outcome from the
 * presenter, the status label and the repository. Connect attempts stay pending until the test
 * invokes the completion that was recorded, which is how success, failure and late answers are
 * played. Keyring reads and imports finish after the call returns, so tests wait on
 * isReadingKeyring() or isImporting() before checking their results.
 */
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "Support/BlockingSecretBackend.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionTableView.hpp"
#include "VelmoraApp/Sessions/SpinnerView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using velmora::testing::waitUntil;

namespace {

// The shell's side, scripted: connect attempts wait until the test answers them.
struct Shell {
    std::vector<std::pair<ConnectionDraft, QWidget*>> forms;
    std::vector<std::pair<ConnectionDraft, std::function<void(const ConnectOutcome&)>>> attempts;
    std::vector<std::pair<std::string, Uuid>> finished;
    std::vector<QString> alerts;
    bool formOpen = false;

    // The callbacks capture this, so the Shell has to stay in place and outlive the coordinator
    // that receives them.
    SessionListServices services() {
        SessionListServices result;
        result.presentConnectionForm = [this](const ConnectionDraft& draft, QWidget* over) {
            forms.emplace_back(draft, over);
        };
        // Reads the flag at call time, so a test can open and close the pretended form after the
        // coordinator was built.
        result.isConnectionFormOpen = [this] { return formOpen; };
        result.connectInNewWorkspace = [this](const ConnectionDraft& draft, QWidget*,
                                              std::function<void(const ConnectOutcome&)> completion) {
            // Stores the completion without calling it. The row therefore stays busy until the
            // test answers.
            attempts.emplace_back(draft, std::move(completion));
        };
        result.finishConnection = [this](const ConnectionDraft& draft, const Uuid& tab) {
            finished.emplace_back(draft.sessionName(), tab);
        };
        result.showAlert = [this](const QString& title, const QString& message) {
            // Joins both parts so that one comparison covers them: title "A" and message "B"
            // become "A|B".
            alerts.push_back(title + "|" + message);
        };
        return result;
    }
};

// Member order matters. The repository and log need the folder's path when they are built, and the
// coordinator comes last so that it is destroyed before the objects it works on.
struct CoordinatorFixture {
    velmora::testing::TestThemes themes;
    test::TemporaryDirectory folder{"velmora-list"};
    SessionRepository repository{folder.path() / "sessions.json"};
    std::shared_ptr<InMemorySecretBackend> keyring = std::make_shared<InMemorySecretBackend>();
    CredentialStore credentials{"velmora-test", keyring};
    // What the coordinator reads through; the in-memory keyring unless a test slows it down.
    CredentialStore listCredentials = credentials;
    std::shared_ptr<OperationLog> log = std::make_shared<OperationLog>(
        folder.path() / "operations.log", OperationLogConfiguration::defaults(), true);
    Shell shell;
    std::unique_ptr<SessionListCoordinator> coordinator;

    // Derives the host from the name, so "b-stored" shows up as ops@b-stored.example in status
    // texts. The returned profile is what a secret is saved under.
    SessionProfile add(const std::string& name, SessionAuthMode mode) {
        const SessionProfile profile(Uuid::random(), name, name + ".example", 22, "ops", mode, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
        repository.store.upsertBookmark(profile);
        return profile;
    }
    // Kept apart from construction so that a test can add sessions and swap listCredentials first;
    // the credentials are handed over here.
    void open() {
        coordinator = std::make_unique<SessionListCoordinator>(repository, listCredentials, log,
                                                               shell.services(), &themes.manager);
    }
    // Connects the row and waits (bounded) until its keyring answer has been used.
    void connect(const SessionListEntry& entry) {
        coordinator->connectFromList(entry);
        EXPECT_TRUE(waitUntil([&] { return !list().presenter().isReadingKeyring(); }));
    }
    // Valid between open() and coordinator.reset(), because it dereferences the coordinator.
    [[nodiscard]] SessionListController& list() const { return coordinator->list(); }
};

}  // namespace

TEST(SessionListCoordinator, ARowConnectsAtOnceOnlyWithItsPassword) {
    CoordinatorFixture fixture;
    // The list is read in name order, so the prefixes a, b and c fix which row is entries[0], [1]
    // and [2].
    const SessionProfile typed = fixture.add("a-typed", SessionAuthMode::password);
    const SessionProfile stored = fixture.add("b-stored", SessionAuthMode::password);
    fixture.add("c-key", SessionAuthMode::privateKey);
    fixture.credentials.save("pw", stored, CredentialKind::password);
    fixture.open();
    const auto& entries = fixture.list().presenter().entries();
    ASSERT_EQ(entries.size(), 3u);

    fixture.connect(entries[0]);
    // With no stored password the row leads to the form, which gets the bookmark's id and opens
    // over the list. No attempt starts, so the list is not left busy.
    ASSERT_EQ(fixture.shell.forms.size(), 1u);
    EXPECT_EQ(fixture.shell.forms[0].first.profileID, typed.id);
    EXPECT_EQ(fixture.shell.forms[0].second, fixture.coordinator->listWindow());
    EXPECT_TRUE(fixture.shell.attempts.empty());
    EXPECT_FALSE(fixture.list().presenter().isBusy());

    // With a form open, a row does nothing.
    fixture.shell.formOpen = true;
    fixture.coordinator->connectFromList(entries[1]);
    EXPECT_TRUE(fixture.shell.attempts.empty());
    // Has to be cleared again, or the next row would be ignored as well.
    fixture.shell.formOpen = false;

    fixture.connect(entries[1]);
    ASSERT_EQ(fixture.shell.attempts.size(), 1u);
    EXPECT_EQ(fixture.shell.attempts[0].first.password, "pw");
    // The attempt is recorded but unanswered, so the list still counts as busy and names the
    // target.
    EXPECT_TRUE(fixture.list().presenter().isBusy());
    EXPECT_EQ(fixture.list().statusLabel()->text(), "正在连接 b-stored（ops@b-stored.example）…");
    // Plays a failed attempt. The completion takes effect before it returns, so the checks follow
    // without a wait: the failure's title is shown, no tab is finished and no recent is recorded.
    fixture.shell.attempts[0].second(
        ConnectOutcome{.failure = ConnectionFailure{"认证失败", "密码不正确。"}});
    EXPECT_FALSE(fixture.list().presenter().isBusy());
    EXPECT_EQ(fixture.list().statusLabel()->text(), "认证失败");
    EXPECT_TRUE(fixture.shell.finished.empty());
    EXPECT_TRUE(fixture.repository.store.recents().empty());

    // A key-file row without a passphrase connects at once; success finishes the tab it created.
    fixture.connect(entries[2]);
    ASSERT_EQ(fixture.shell.attempts.size(), 2u);
    // A missing passphrase reaches the attempt as an empty string and does not lead to the form.
    EXPECT_EQ(fixture.shell.attempts[1].first.passphrase, "");
    // A made-up id: it has to come back unchanged through finishConnection, which shows that the
    // tab is the one named in the outcome.
    const Uuid tab = Uuid::random();
    fixture.shell.attempts[1].second(ConnectOutcome{.workspaceID = tab});
    ASSERT_EQ(fixture.shell.finished.size(), 1u);
    EXPECT_EQ(fixture.shell.finished[0], (std::pair<std::string, Uuid>{"c-key", tab}));
    EXPECT_FALSE(fixture.list().presenter().isBusy());
    EXPECT_FALSE(fixture.list().spinner()->isAnimating());
    EXPECT_TRUE(fixture.list().tableView()->isEnabled());
    // The one account is the password saved at the top of the test.
    EXPECT_EQ(fixture.keyring->accounts("velmora-test").size(), 1u) << "the keyring is not changed";

    // An answer that comes after the list is gone goes nowhere.
    fixture.connect(entries[2]);
    // Copies the completion so that it can be called after the coordinator is destroyed. The count
    // of finished connections then has to stay at 1.
    auto late = fixture.shell.attempts.back().second;
    fixture.coordinator.reset();
    late(ConnectOutcome{.workspaceID = Uuid::random()});
    EXPECT_EQ(fixture.shell.finished.size(), 1u);
}

// The list read a row's secrets on the window's thread: with a keyring that did not answer,
// connecting, editing or deleting a row froze every window for two D-Bus time-outs.
TEST(SessionListCoordinator, ASlowKeyringNeverHoldsTheListAndAnAnswerForAnEarlierClickIsDropped) {
    CoordinatorFixture fixture;
    const auto blocking = std::make_shared<test::BlockingSecretBackend>(std::chrono::seconds(60));
    // Writes straight to the inner store, so preparing the secrets does not get stuck in the
    // blocking backend.
    const CredentialStore direct("velmora-test", blocking->items);
    for (const char* name : {"a", "b", "c"})
        direct.save(std::string("pw-") + name, fixture.add(name, SessionAuthMode::password),
                    CredentialKind::password);
    // Must come before open(), which passes these credentials to the coordinator.
    fixture.listCredentials = CredentialStore("velmora-test", blocking);
    fixture.open();
    SessionListController& list = fixture.list();
    // A copy, not a reference: the deletion below shrinks the presenter's list while the rows are
    // still used by index.
    const std::vector<SessionListEntry> entries = list.presenter().entries();
    ASSERT_EQ(entries.size(), 3u);

    int ticks = 0;
    // Ticks are delivered by the event loop, so a rising count proves that the window's thread is
    // not held.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    fixture.coordinator->editFromList(entries[0]);
    // Waits until the edit's read is inside the backend. The next clicks then surely arrive while
    // the keyring is holding it.
    ASSERT_TRUE(blocking->awaitCalls(1, std::chrono::seconds(20)));
    EXPECT_EQ(list.statusLabel()->text(), "正在读取密钥环…");
    EXPECT_TRUE(list.tableView()->isEnabled());
    // The user changes their mind while the keyring holds the first read: another row connects,
    // a third is deleted; events keep flowing all along.
    fixture.coordinator->connectFromList(entries[1]);
    fixture.coordinator->deleteFromList(entries[2]);
    // The row goes and the message appears at once, although the keyring has not yet removed the
    // secret.
    EXPECT_EQ(list.statusLabel()->text(), "已删除「c」。");
    EXPECT_EQ(list.presenter().entries().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }, std::chrono::seconds(20)));
    // Just the edit's read is held in the backend; the connect's read and the secret's removal
    // have not entered it.
    EXPECT_EQ(blocking->waiting(), 1) << "the window waited for the keyring";
    EXPECT_TRUE(fixture.shell.forms.empty());
    EXPECT_TRUE(fixture.shell.attempts.empty());

    // The edit's late answer is dropped; the connect's fills its draft; the deleted row's secret goes.
    blocking->release();
    // Waits for both effects together, since neither is assumed to come first. Accounts go from 3
    // to 2 when the secret of "c" is removed.
    ASSERT_TRUE(waitUntil([&] {
        return !fixture.shell.attempts.empty() && blocking->items->accounts("velmora-test").size() == 2u;
    }));
    EXPECT_TRUE(fixture.shell.forms.empty());
    ASSERT_EQ(fixture.shell.attempts.size(), 1u);
    // The password has to belong to the second row clicked; "pw-a" here would mean that the
    // dropped edit's answer was used.
    EXPECT_EQ(fixture.shell.attempts[0].first.password, "pw-b");
    EXPECT_EQ(list.statusLabel()->text(), "正在连接 b（ops@b.example）…");
}

TEST(SessionListCoordinator, DeleteRenameAndImportChangeTheLibraryAndSaySo) {
    CoordinatorFixture fixture;
    fixture.add("web", SessionAuthMode::password);
    fixture.add("db", SessionAuthMode::password);
    fixture.open();
    SessionListController& list = fixture.list();

    // Reads the palette anew on each call, because the colour changes with the kind of message.
    const auto statusColour = [&] { return list.statusLabel()->palette().color(QPalette::WindowText); };
    const QColor danger = toQColor(fixture.themes.manager.theme().danger);
    // In name order the rows are "db" and "web", so entries()[1] is "web" and the new name clashes
    // with the other row.
    fixture.coordinator->renameSession(list.presenter().entries()[1], "db");
    EXPECT_EQ(list.statusLabel()->text(), "重命名失败：已存在同名会话「db」，换一个名称。");
    EXPECT_EQ(list.presenter().selectedID(), list.presenter().entries()[1].id()) << "the row stays selected";
    // A refusal is red and outlasts a reload (a connection finished elsewhere reloads the list).
    EXPECT_EQ(statusColour(), danger);
    fixture.coordinator->reloadSessionList(std::nullopt);
    EXPECT_EQ(list.statusLabel()->text(), "重命名失败：已存在同名会话「db」，换一个名称。");
    EXPECT_EQ(statusColour(), danger);
    fixture.coordinator->renameSession(list.presenter().entries()[1], "api");
    EXPECT_EQ(list.statusLabel()->text(), "已重命名为「api」。");
    EXPECT_NE(statusColour(), danger);
    // "api" sorts before "db", so the renamed row moves from index 1 to 0. The selection follows
    // its id, not its position.
    EXPECT_EQ(list.presenter().entries()[0].name(), "api");
    EXPECT_EQ(list.presenter().selectedID(), list.presenter().entries()[0].id());

    fixture.coordinator->deleteFromList(list.presenter().entries()[0]);
    EXPECT_EQ(list.statusLabel()->text(), "已删除「api」。");
    EXPECT_EQ(fixture.repository.store.bookmarks().size(), 1u);

    // The file does not exist yet, so the first import takes the path for a missing configuration.
    const fs::path config = fixture.folder.path() / "config";
    // Runs an import to its end. A failed ASSERT leaves the lambda, not the test. The messages
    // name ~/.ssh/config whatever path is passed in.
    const auto import = [&](bool alert) {
        fixture.coordinator->performImport(alert, config);
        ASSERT_TRUE(waitUntil([&] { return !fixture.coordinator->isImporting(); }));
    };
    import(false);
    EXPECT_EQ(list.statusLabel()->text(), "没有找到 ~/.ssh/config。");
    // One Host line with two names yields two bookmarks, so with "db" still in the library the
    // list grows from 1 to 3.
    test::writeFile(config, "Host one two\n  User ops\n");
    import(false);
    EXPECT_EQ(list.statusLabel()->text(), "已导入 2 个书签。");
    EXPECT_EQ(list.presenter().entries().size(), 3u);
    // A configuration that cannot be read is refused in red.
    const fs::path unreadable = fixture.folder.path() / "config.d";
    // A directory stands where a file is expected: the path exists but cannot be read as a
    // configuration.
    fs::create_directories(unreadable);
    fixture.coordinator->performImport(false, unreadable);
    ASSERT_TRUE(waitUntil([&] { return !fixture.coordinator->isImporting(); }));
    EXPECT_TRUE(list.statusLabel()->text().startsWith("导入 ~/.ssh/config 失败："))
        << list.statusLabel()->text().toStdString();
    EXPECT_EQ(statusColour(), danger);
    import(true);
    // The same file a second time adds nothing. With the alert flag set, the result is reported
    // through showAlert, and the count stays at 3.
    EXPECT_EQ(fixture.shell.alerts,
              (std::vector<QString>{
                  "没有新增书签|当前共 3 个书签。「one」「two」的地址已有书签，没有重复添加。通配写法（Host "
                  "*、含 * 或 ?）和 Match 块会被跳过。"}));
}

// Importing 10,000 hosts held the window for about ten seconds: the file was parsed, and every
// host compared with every bookmark, on the GUI thread.
TEST(SessionListCoordinator, ALargeImportLeavesTheWindowFreeAndSaysWhenItIsDone) {
    CoordinatorFixture fixture;
    fixture.add("web", SessionAuthMode::password);
    fixture.open();
    SessionListController& list = fixture.list();
    const fs::path config = fixture.folder.path() / "config";
    constexpr int hosts = 10'000;
    std::string text;
    for (int i = 0; i < hosts; ++i)
        text += "Host h" + std::to_string(i) + "\n  HostName 10.0." + std::to_string(i / 250) + "." +
                std::to_string(i % 250) + "\n  User ops\n";
    test::writeFile(config, text);

    fixture.coordinator->performImport(false, config);
    // Back at once: the window goes on while the file is read, and says what runs.
    EXPECT_TRUE(fixture.coordinator->isImporting());
    EXPECT_EQ(list.statusLabel()->text(), "正在导入 ~/.ssh/config…");
    // No events have been processed since the call, so the library still holds just "web".
    EXPECT_EQ(fixture.repository.store.bookmarks().size(), 1u);
    fixture.coordinator->performImport(false, config);  // one import at a time
    ASSERT_TRUE(waitUntil([&] { return !fixture.coordinator->isImporting(); }, std::chrono::seconds(120)));
    EXPECT_EQ(list.statusLabel()->text(), "已导入 10000 个书签。");
    // The 10,000 imported hosts plus "web". The refused second call adds nothing to the count or
    // the message.
    EXPECT_EQ(fixture.repository.store.bookmarks().size(), std::size_t{hosts} + 1);
    EXPECT_EQ(list.presenter().entries().size(), std::size_t{hosts} + 1);
}
