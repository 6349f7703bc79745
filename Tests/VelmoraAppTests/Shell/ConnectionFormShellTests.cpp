// The connection form as the program opens it (the new-tab keys and button, the launch
// environment, the session list's buttons and rows), and connections from the form and the list
// against the test sshd: each success marks the tab its own attempt made, also when attempts
// overlap.

#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Connection/SecureInputRow.hpp"
#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// The whole application on throw-away stores, launched by the constructor. Whatever has to be in
// place at launch, such as environment variables, must be set before an object of this type is
// created.
struct FormShell : testing::DelegateTestEnvironment {
    // A member, so the override is active before the constructor body launches the program and
    // stays until the destructor body has shut it down.
    testing::KnownHostsOverride knownHostsOverride{folder.path() / "known_hosts"};

    FormShell() {
        delegate.applicationDidFinishLaunching();
        delegate.window()->resize(1200, 760);
        // Key presses sent by the tests need an active window.
        delegate.window()->activateWindow();
    }
    // Runs before the members and the base are destroyed, so background work ends while its stores
    // and folder still exist.
    ~FormShell() { quitAndDrain(); }

    // Null while no form is open, so check it before using text() or the form's fields.
    [[nodiscard]] ConnectionFormWindow* form() const { return delegate.connections().connectionForm(); }
    [[nodiscard]] SessionListCoordinator& list() const { return *delegate.sessionList(); }
    // Waits (bounded) until the list has the keyring's answer for the row it asked about.
    void awaitKeyring() const {
        EXPECT_TRUE(waitUntil([&] { return !list().list().presenter().isReadingKeyring(); }));
    }
    // Names in tab order. Comparing the full list also shows that no extra tab was left behind.
    [[nodiscard]] std::vector<QString> names() const {
        std::vector<QString> result;
        for (const Workspace* workspace : delegate.tabs().workspaces())
            result.push_back(workspace->name);
        return result;
    }
    [[nodiscard]] std::string notice() const {
        return delegate.tabs().activeWorkspace()->container()->subtitle().text();
    }
    // Requires an open form.
    [[nodiscard]] std::string text(ConnectionFormText which) const {
        return form()->field(which)->text().toStdString();
    }
    // Cancels the open form and lets it go.
    void cancelForm() {
        // The guarded pointer turns null when the window is deleted, which lets the last check
        // tell a closed form from a destroyed one.
        QPointer<ConnectionFormWindow> open = form();
        ASSERT_TRUE(open);
        open->reject();
        EXPECT_EQ(form(), nullptr);
        // Closing merely schedules the deletion. Delivering the deferred delete events here frees
        // the form now, so it cannot linger into the next step.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(open);
    }
    SessionProfile bookmark(const std::string& name, const std::string& host, std::uint16_t port,
                            const std::string& user, SessionAuthMode mode,
                            std::optional<std::string> key = std::nullopt) {
        SessionProfile profile(Uuid::random(), name, host, port, user, mode, std::move(key), std::nullopt,
                               std::nullopt, std::nullopt);
        delegate.sessionRepository().store.upsertBookmark(profile);
        // The bookmark is written straight to the store, past the list, so the list has to be told
        // to read it again.
        list().reloadSessionList(std::nullopt);
        return profile;
    }
    void trust(const test::TestSSHServer& server) const {
        std::string known;
        // Keeps the lines already present, because writeFile gets the whole content and a second
        // server would otherwise replace the first.
        if (fs::exists(folder.path() / "known_hosts"))
            known = test::readFile(folder.path() / "known_hosts");
        test::writeFile(
            folder.path() / "known_hosts",
            known + "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.hostKeyPublicLine() + "\n");
    }
};

// The host-key question on screen, if any.
AlertDialog* openHostKeyAlert() {
    // Looks through all widgets because the question may belong to the form or to another window.
    // Hidden dialogs are passed over, so one that was answered or stopped does not count.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* alert = qobject_cast<AlertDialog*>(widget);
        if (alert != nullptr && alert->isVisible() && alert->messageText().startsWith("首次连接 "))
            return alert;
    }
    return nullptr;
}

TEST(ConnectionFormShell, TheNewTabKeysAndButtonOpenOneBlankFormOverTheMainWindow) {
    FormShell f;
    MainWindow& window = *f.delegate.window();
    // The shortcut is sent to this window and would be lost if it were not active yet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const char* way : {"Ctrl+Shift+T", "+"}) {
        SCOPED_TRACE(way);
        // "+" stands for the button; the other entry is a shortcut, sent as keys.
        if (std::string_view(way) == "+")
            f.delegate.mainWindow().tabBar()->newButton()->click();
        else
            QTest::keySequence(&window, QKeySequence(QString::fromUtf8(way)));
        ConnectionFormWindow* form = f.form();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->parentWidget(), &window);
        EXPECT_EQ(form->windowTitle(), "新建会话");
        EXPECT_EQ(f.text(ConnectionFormText::host), "");
        EXPECT_EQ(f.text(ConnectionFormText::port), "22");
        EXPECT_EQ(f.names(), (std::vector<QString>{"本地终端"})) << "no tab before a connection";

        // A second request keeps the open form as it is.
        QTest::keyClicks(form->field(ConnectionFormText::host), "typed.example");
        // Differs from the open form in both draft and parent window, so a request that replaced
        // either the form or its content would show up below.
        ConnectionDraft other = blankConnectionDraft();
        other.host = "other.example";
        f.delegate.connections().presentConnectionForm(other, f.list().listWindow());
        EXPECT_EQ(f.form(), form);
        EXPECT_EQ(f.text(ConnectionFormText::host), "typed.example");

        // Closed without connecting: the tab without a shell says how to connect.
        f.cancelForm();
        EXPECT_EQ(f.notice(), "未连接。Ctrl+Shift+T 新建标签页，Ctrl+Shift+L 回到会话列表。");
    }
}

TEST(ConnectionFormShell, ReconnectOpensTheFormForALocalTabAndDoesNothingWhileItIsOpen) {
    FormShell f;
    // The case depends on the active tab being local, since a remote one has a draft of its own to
    // reconnect.
    ASSERT_EQ(f.delegate.tabs().activeWorkspace()->kind(), WorkspaceKind::local);
    f.delegate.reconnects().reconnectActive();
    ASSERT_NE(f.form(), nullptr);
    EXPECT_EQ(f.text(ConnectionFormText::host), "");

    // A dropped remote tab is not reconnected behind the open form.
    ConnectionDraft draft;
    draft.host = "127.0.0.1";
    // Nothing is expected to dial this address; the draft just makes the tab look like one that
    // could be reconnected.
    draft.port = 9;
    draft.username = "nobody";
    Workspace& remote = f.delegate.connections().insertRemoteWorkspace(draft);
    remote.setPhase(WorkspacePhase::disconnected);
    f.delegate.reconnects().reconnectActive();
    EXPECT_EQ(remote.phase(), WorkspacePhase::disconnected);
    // The unchanged phase alone could hide an attempt that is still starting, so the connector's
    // count is checked too.
    EXPECT_EQ(f.delegate.connections().connector().runningCount(), 0u);
    f.cancelForm();
}

// A failed reconnect command turned the header red "连接失败" and wrote nothing to the log.
TEST(ConnectionFormShell, AFailedReconnectCommandStaysInItsTabAndIsLogged) {
    FormShell f;
    ConnectionDraft draft;
    draft.host = "127.0.0.1";
    // A port with no listener, so the attempt is refused without any server in the test.
    draft.port = static_cast<std::uint16_t>(test::freeLoopbackPort());
    draft.username = "ops";
    // Agent mode needs neither a password nor a key file in the draft.
    draft.authMode = SessionAuthMode::agent;
    Workspace& remote = f.delegate.connections().insertRemoteWorkspace(draft);
    remote.setPhase(WorkspacePhase::disconnected);
    f.delegate.reconnects().reconnectTab(remote);
    // The tab was already disconnected before the call, so this wait relies on reconnectTab()
    // having changed the phase by the time it returns.
    ASSERT_TRUE(waitUntil([&] { return remote.phase() == WorkspacePhase::disconnected; }));
    const std::string refused = "连接被 127.0.0.1:" + std::to_string(draft.port) + " 拒绝";
    // Compares the start alone, because a longer explanation follows the reason.
    EXPECT_TRUE(remote.container()->subtitle().text().starts_with(refused))
        << remote.container()->subtitle().text();
    EXPECT_TRUE(remote.container()->subtitle().isFailureShowing());
    testing::shot(*f.delegate.window(), "reconnect-failure");
    // The log line carries the endpoint and the same reason as the tab, so both can be matched to
    // one attempt.
    EXPECT_NE(
        f.logText().find("[连接] 手动重连失败 | " + draft.endpointDescription() + "｜" + refused + "："),
        std::string::npos)
        << f.logText();
}

TEST(ConnectionFormShell, NoFormOpensWhileTheWindowShowsAnotherSheet) {
    FormShell f;
    MainWindow& window = *f.delegate.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The preferences take the place of the one sheet that the window may show at a time.
    f.delegate.showPreferences();
    ASSERT_TRUE(f.delegate.preferencesWindow()->window()->isVisible());
    f.delegate.connections().presentConnectionForm(blankConnectionDraft(), &window);
    EXPECT_EQ(f.form(), nullptr);
    // The refusal is not silent: the active tab says what to close first.
    EXPECT_EQ(f.notice(), "已有弹窗待处理，关闭它之后再新建标签页。");
    // The settings on it stand for the main window too.
    f.delegate.connections().presentConnectionForm(blankConnectionDraft(),
                                                   f.delegate.preferencesWindow()->window());
    EXPECT_EQ(f.form(), nullptr);
}

// The host has a leading space and a trailing newline, and the form has to show it without either.
// With no password given, the program asks through the form and opens no tab.
TEST(ConnectionFormShell, HostAndUserAloneAtLaunchOpenTheFormFilledIn) {
    ::setenv("VELMORA_HOST", " db.example\n", 1);
    ::setenv("VELMORA_USER", "ops", 1);
    ::setenv("VELMORA_PORT", "2222", 1);
    // The variables are read during this construction. They belong to the whole process, so they
    // are removed straight afterwards to keep them away from later tests.
    FormShell f;
    ::unsetenv("VELMORA_HOST");
    ::unsetenv("VELMORA_USER");
    ::unsetenv("VELMORA_PORT");
    ConnectionFormWindow* form = f.form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->parentWidget(), f.delegate.window());
    EXPECT_EQ(f.text(ConnectionFormText::host), "db.example");
    EXPECT_EQ(f.text(ConnectionFormText::username), "ops");
    EXPECT_EQ(f.text(ConnectionFormText::port), "2222");
    EXPECT_EQ(form->controller().values().authMode, SessionAuthMode::password);
    EXPECT_EQ(form->passwordRow()->text(), "");
    EXPECT_EQ(f.names(), (std::vector<QString>{"本地终端"}));
}

// A launch-time connection that failed took its tab away and said why only in the operation log.
TEST(ConnectionFormShell, AFailedLaunchTimeConnectionOpensTheFormWithItsReason) {
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account, test::TestAccount::missingReason());
    test::SSHServerOptions options;
    options.passwordAuthentication = true;
    // Shared by both cases. The closed port is picked after the server has taken its own, so the
    // two differ.
    const test::TestSSHServer sshd(options);
    const auto closed = static_cast<std::uint16_t>(test::freeLoopbackPort());
    // What the message must contain: the full refusal for the closed port, and just the title for
    // the rejected password.
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string said;
    };
    for (const Case& c : {Case{"refused", closed, "连接被 127.0.0.1:" + std::to_string(closed) + " 拒绝"},
                          Case{"wrong password", sshd.port(), "认证失败"}}) {
        SCOPED_TRACE(c.name);
        // The scoped variables are declared before the application, so they are still set at
        // launch and while it shuts down at the end of the round.
        const test::ScopedVariable host("VELMORA_HOST", std::string("127.0.0.1"));
        const test::ScopedVariable user("VELMORA_USER", test::TestSSHServer::loginUser());
        const test::ScopedVariable port("VELMORA_PORT", std::to_string(c.port));
        const test::ScopedVariable password("VELMORA_PASSWORD", std::string("not-the-password"));
        // Uses the plain environment and not FormShell, which launches in its constructor:
        // known_hosts has to be written before the launch.
        testing::DelegateTestEnvironment shell;
        const testing::KnownHostsOverride knownHosts{shell.folder.path() / "known_hosts"};
        // With the key known, the wrong-password case gets as far as authentication and does not
        // stop at the host-key question.
        test::writeFile(shell.folder.path() / "known_hosts",
                        "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + sshd.hostKeyPublicLine() + "\n");
        shell.delegate.applicationDidFinishLaunching();
        // Looks the form up on each call, since it does not exist until the attempt has failed.
        const auto form = [&] { return shell.delegate.connections().connectionForm(); };
        ASSERT_TRUE(waitUntil([&] { return form() != nullptr; })) << shell.logText();
        EXPECT_EQ(form()->parentWidget(), shell.delegate.window());
        EXPECT_NE(form()->messageLabel()->text().toStdString().find(c.said), std::string::npos)
            << form()->messageLabel()->text().toStdString();
        EXPECT_EQ(form()->field(ConnectionFormText::host)->text(), "127.0.0.1");
        EXPECT_EQ(form()->field(ConnectionFormText::port)->text(), QString::number(c.port));
        EXPECT_EQ(form()->passwordRow()->text(), "") << "typed anew";
        // The failed attempt's tab is gone and the local one remains.
        ASSERT_EQ(shell.delegate.tabs().workspaces().size(), 1u);
        EXPECT_EQ(shell.delegate.tabs().workspaces().front()->kind(), WorkspaceKind::local);
        // Called by hand, because the plain environment is used here without the destructor of
        // FormShell.
        shell.quitAndDrain();
    }
}

// "新建会话", "编辑" and a password row without a stored password open the form over the list;
// while a form is open a row does not connect.
TEST(ConnectionFormShell, TheListOpensTheFormForNewEditAndAMissingPassword) {
    FormShell f;
    const SessionProfile web = f.bookmark("web", "web.example", 2200, "ops", SessionAuthMode::password);
    SessionListController& list = f.list().list();
    f.list().showSessionList();
    // The steps below pick no row themselves; they rely on this single one being the selection.
    ASSERT_EQ(list.presenter().entries().size(), 1u);

    list.createSession();
    ASSERT_NE(f.form(), nullptr);
    EXPECT_EQ(f.form()->parentWidget(), f.list().listWindow());
    EXPECT_EQ(f.form()->windowTitle(), "新建会话");
    EXPECT_EQ(f.text(ConnectionFormText::host), "");
    f.cancelForm();

    // Editing comes first, and the password is saved late in the second pass. Both passes
    // therefore reach the form without a stored password.
    for (const bool connecting : {false, true}) {
        SCOPED_TRACE(connecting ? "connect" : "edit");
        if (connecting)
            list.connectSelected();
        else
            list.editSelected();
        f.awaitKeyring();
        ASSERT_NE(f.form(), nullptr);
        EXPECT_EQ(f.form()->parentWidget(), f.list().listWindow());
        EXPECT_EQ(f.form()->windowTitle(), "编辑会话");
        EXPECT_EQ(f.text(ConnectionFormText::name), "web");
        EXPECT_EQ(f.text(ConnectionFormText::host), "web.example");
        EXPECT_EQ(f.text(ConnectionFormText::port), "2200");
        ASSERT_TRUE(f.form()->controller().menus().selectedProfile());
        // The form is tied to the existing bookmark by id, not just filled with matching text.
        EXPECT_EQ(f.form()->controller().menus().selectedProfile()->id, web.id);
        EXPECT_FALSE(list.presenter().isBusy());
        if (connecting) {
            // A stored password now would connect at once, but not while the form is open.
            f.delegate.credentialStore().save("pw", web, CredentialKind::password);
            // The row now has all it needs to connect, so the open form is the one thing that
            // holds it back.
            list.connectSelected();
            f.awaitKeyring();
            EXPECT_FALSE(list.presenter().isBusy());
            EXPECT_EQ(f.names(), (std::vector<QString>{"本地终端"}));
        }
        f.cancelForm();
    }
}

// A failed attempt from the list or the form was shown in whichever tab was active and had no
// session, which turned red. Now the list or form says it; every other tab keeps its state, and
// a user who went to another tab meanwhile stays there.
TEST(ConnectionFormShell, AFailureShowsWhereTheAttemptWasMadeAndNoOtherTabChanges) {
    FormShell f;
    TabHostController& tabs = f.delegate.tabs();
    Workspace& first = *tabs.activeWorkspace();
    // Starts with two tabs, so a failure written to the wrong one can be noticed whichever is
    // active.
    Workspace& second = tabs.insert(tabs.makeWorkspace(WorkspaceKind::local, "第二终端"), 1);
    const auto closed = static_cast<std::uint16_t>(test::freeLoopbackPort());
    // The refused port fails the attempt before the key is read.
    test::writeFile(f.folder.path() / "id_unused", "");
    f.bookmark("down", "127.0.0.1", closed, "ops", SessionAuthMode::privateKey,
               (f.folder.path() / "id_unused").string());
    const std::string refused = "连接被 127.0.0.1:" + std::to_string(closed) + " 拒绝";
    struct Case {
        bool fromForm;
        bool userMovesOn;
    };
    // The first case fails in the list while the user stays on the second tab. The other fails in
    // the form after the user has moved to the first tab.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.fromForm ? "form, user goes to another tab" : "list, user stays");
        tabs.activate(second);
        // Copies of each tab's phase and header text, taken after activation and before the
        // attempt, to be compared as a whole afterwards.
        const std::vector<std::pair<WorkspacePhase, std::string>> before = {
            {first.phase(), first.container()->subtitle().text()},
            {second.phase(), second.container()->subtitle().text()}};
        QPointer<ConnectionFormWindow> form;
        if (c.fromForm) {
            // Editing opens the form with the bookmark's own details, so it can be submitted
            // without typing.
            f.list().list().editSelected();
            f.awaitKeyring();
            form = f.form();
            ASSERT_TRUE(form);
            form->connectButton()->click();
        } else {
            f.list().list().connectSelected();
            f.awaitKeyring();
        }
        // Moves on after the attempt was started and before the test waits for its end, as a user
        // would.
        if (c.userMovesOn)
            tabs.activate(first);
        if (c.fromForm) {
            ASSERT_TRUE(waitUntil([&] { return !form->controller().isBusy(); }));
            // The form adds an explanation after the reason, so the start is compared. The list
            // shows the reason alone and is compared in full.
            EXPECT_TRUE(form->messageLabel()->text().startsWith(QString::fromStdString(refused)))
                << form->messageLabel()->text().toStdString();
            testing::shot(*form, "form-failure");
        } else {
            ASSERT_TRUE(waitUntil([&] { return !f.list().list().presenter().isBusy(); }));
            EXPECT_EQ(f.list().list().statusLabel()->text().toStdString(), refused);
            testing::shot(*f.list().listWindow(), "list-failure");
        }
        testing::shot(*f.delegate.window(),
                      c.fromForm ? "main-after-form-failure" : "main-after-list-failure");
        // The attempt's own tab was removed again.
        EXPECT_EQ(f.names(), (std::vector<QString>{"本地终端", "第二终端"}));
        // The active tab is the one the user chose last; the failure must not pull them back.
        EXPECT_EQ(tabs.activeWorkspace(), c.userMovesOn ? &first : &second);
        const std::vector<std::pair<WorkspacePhase, std::string>> after = {
            {first.phase(), first.container()->subtitle().text()},
            {second.phase(), second.container()->subtitle().text()}};
        EXPECT_EQ(after, before);
        if (form)
            f.cancelForm();
    }
    EXPECT_NE(f.logText().find("[连接] 连接失败 | ops@127.0.0.1:" + std::to_string(closed)),
              std::string::npos);
}

// Against the test sshd.
class ConnectionFormShellLive : public ::testing::Test {
protected:
    // The key pair is made once and shared by the suite, while each test gets a new application
    // through f.
    static void SetUpTestSuite() {
        keys = std::make_unique<test::TemporaryDirectory>("velmora-form-keys");
        key = test::generateKey(keys->path(), test::KeyType::ed25519);
    }
    // Deletes the folder with the key files, so it may run just once the last test is over.
    static void TearDownTestSuite() { keys.reset(); }

    // Starts a server that accepts the shared key; password logins are off unless asked for. Its
    // host key is unknown to the application until trust() is called.
    static std::unique_ptr<test::TestSSHServer> server(bool passwords = false) {
        test::SSHServerOptions options;
        options.passwordAuthentication = passwords;
        auto started = std::make_unique<test::TestSSHServer>(options);
        started->authorizeKey(key);
        return started;
    }
    // What an unnamed connection's tab is called.
    static std::string tabName() { return test::TestSSHServer::loginUser() + "@127.0.0.1"; }
    // The tab whose draft names the server.
    Workspace* tabOf(const test::TestSSHServer& server) const {
        // The test servers share one address, so the port tells them apart. Local tabs have no
        // draft and are skipped; null means that no attempt's tab exists.
        for (Workspace* workspace : f.delegate.tabs().workspaces()) {
            if (workspace->connection().draft() && workspace->connection().draft()->port == server.port())
                return workspace;
        }
        return nullptr;
    }
    // Types into the form that is open, which must exist. An empty password types nothing, for
    // tests that switch to a key afterwards.
    void fillForm(const test::TestSSHServer& server, const std::string& password) const {
        ConnectionFormWindow& form = *f.form();
        QTest::keyClicks(form.field(ConnectionFormText::host), "127.0.0.1");
        // The field starts with "22". Selecting it makes the typed port replace that text;
        // otherwise 40022 would be mixed with the old digits.
        form.field(ConnectionFormText::port)->selectAll();
        QTest::keyClicks(form.field(ConnectionFormText::port), QString::number(server.port()));
        QTest::keyClicks(form.field(ConnectionFormText::username),
                         QString::fromStdString(test::TestSSHServer::loginUser()));
        QTest::keyClicks(form.passwordRow()->secureField(), QString::fromStdString(password));
    }

    static inline std::unique_ptr<test::TemporaryDirectory> keys;
    static inline test::SSHKeyPair key;
    FormShell f;
};

TEST_F(ConnectionFormShellLive, TheFormFilledForTheServerConnectsInANewTab) {
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account, test::TestAccount::missingReason());
    // Password logins are enabled here because the form starts in password mode.
    const auto sshd = server(true);
    f.trust(*sshd);
    f.delegate.mainWindow().tabBar()->newButton()->click();
    ASSERT_NE(f.form(), nullptr);
    fillForm(*sshd, account->password);
    // The form closes itself on success, so a plain pointer could dangle by the time its message
    // is read below.
    QPointer<ConnectionFormWindow> form = f.form();
    form->connectButton()->click();
    // During an attempt the cancel button stops that attempt.
    EXPECT_EQ(form->cancelButton()->text(), "停止连接");

    ASSERT_TRUE(waitUntil([&] { return f.form() == nullptr; }));
    Workspace* tab = tabOf(*sshd);
    ASSERT_NE(tab, nullptr) << (form ? form->messageLabel()->text().toStdString() : "");
    EXPECT_EQ(f.delegate.tabs().activeWorkspace(), tab);
    EXPECT_EQ(tab->phase(), WorkspacePhase::connected);
    // The form was given no name, so the tab falls back to user@host.
    EXPECT_EQ(tab->name.toStdString(), tabName());
    ASSERT_NE(tab->connection().session(), nullptr);
    const auto recents = f.delegate.sessionRepository().store.recents();
    ASSERT_EQ(recents.size(), 1u);
    EXPECT_EQ(recents[0].port, sshd->port());
    EXPECT_TRUE(f.keyring->accounts("com.velmora.credentials").empty()) << "remember was off";
}

// The host-key question of a form's attempt sits on the form; stopping the attempt closes it and
// leaves the form open, not busy, and no tab behind.
TEST_F(ConnectionFormShellLive, StoppingTheFormsAttemptClosesItsQuestion) {
    // Its key is deliberately not trusted, so the attempt stops at the question.
    const auto sshd = server();
    f.delegate.connections().showConnectionForm();
    ASSERT_NE(f.form(), nullptr);
    fillForm(*sshd, "");
    // The empty password above is not used in this mode; the key path typed next takes its place.
    f.form()->controller().setAuthMode(SessionAuthMode::privateKey);
    QTest::keyClicks(f.form()->field(ConnectionFormText::privateKey),
                     QString::fromStdString(key.privateKey.string()));
    f.form()->connectButton()->click();
    ASSERT_TRUE(waitUntil([] { return openHostKeyAlert() != nullptr; }));
    // The question has to belong to the form that asked, not to the main window.
    EXPECT_EQ(openHostKeyAlert()->parentWidget(), f.form());
    f.form()->stopConnecting();
    EXPECT_TRUE(waitUntil([] { return openHostKeyAlert() == nullptr; }, std::chrono::seconds(10)));
    // The tab's removal is waited for separately, as it need not happen together with the closing
    // of the question.
    ASSERT_TRUE(waitUntil([&] { return f.names() == std::vector<QString>{"本地终端"}; }));
    ASSERT_NE(f.form(), nullptr);
    EXPECT_FALSE(f.form()->controller().isBusy());
    EXPECT_EQ(f.form()->connectButton()->isEnabled(), true);
    // The file was not created beforehand, so its absence shows that stopping did not count as
    // accepting the key.
    EXPECT_FALSE(fs::exists(f.folder.path() / "known_hosts")) << "nothing was trusted";
}

TEST_F(ConnectionFormShellLive, AListRowConnectsInANewTabAndClosesTheList) {
    const auto sshd = server();
    // Without this the attempt would wait at the host-key question and the row would stay busy.
    f.trust(*sshd);
    f.bookmark("fixture", "127.0.0.1", static_cast<std::uint16_t>(sshd->port()),
               test::TestSSHServer::loginUser(), SessionAuthMode::privateKey, key.privateKey.string());
    f.list().showSessionList();
    SessionListController& list = f.list().list();
    list.connectSelected();
    f.awaitKeyring();
    // The keyring's answer has been used and the attempt has begun, but its result cannot have
    // been handled yet.
    EXPECT_TRUE(list.presenter().isBusy());
    ASSERT_TRUE(waitUntil([&] { return !list.presenter().isBusy(); }));
    Workspace* tab = tabOf(*sshd);
    ASSERT_NE(tab, nullptr) << list.statusLabel()->text().toStdString();
    EXPECT_EQ(tab->phase(), WorkspacePhase::connected);
    // A named bookmark gives its name to the tab.
    EXPECT_EQ(tab->name, "fixture");
    EXPECT_EQ(f.delegate.tabs().activeWorkspace(), tab);
    // Success closes the list; after a failure it is still needed to show the reason.
    EXPECT_FALSE(f.list().listWindow()->isVisible());
    EXPECT_EQ(f.delegate.sessionRepository().store.recents().size(), 1u);
}

// A list row waits on its host-key question while the form connects to another server: the form's
// success marks the form's tab, the row's later success marks the row's.
TEST_F(ConnectionFormShellLive, OverlappingListAndFormConnectionsEachMarkTheirOwnTab) {
    const auto listServer = server();
    const auto formServer = server();
    // Just the form's server is trusted. The row's attempt therefore halts at its question while
    // the form's runs through, which fixes the order in which they finish.
    f.trust(*formServer);
    f.bookmark("from-list", "127.0.0.1", static_cast<std::uint16_t>(listServer->port()),
               test::TestSSHServer::loginUser(), SessionAuthMode::privateKey, key.privateKey.string());
    f.list().showSessionList();
    f.list().list().connectSelected();
    f.awaitKeyring();
    // Once the question is visible, the row's attempt is under way and its tab can be looked up.
    ASSERT_TRUE(waitUntil([] { return openHostKeyAlert() != nullptr; }));
    Workspace* listTab = tabOf(*listServer);
    ASSERT_NE(listTab, nullptr);

    // The form opens over the main window although a row is connecting, because the question
    // belongs to the other attempt.
    f.delegate.connections().presentConnectionForm(blankConnectionDraft(), f.delegate.window());
    ASSERT_NE(f.form(), nullptr);
    fillForm(*formServer, "");
    f.form()->controller().setAuthMode(SessionAuthMode::privateKey);
    QTest::keyClicks(f.form()->field(ConnectionFormText::privateKey),
                     QString::fromStdString(key.privateKey.string()));
    f.form()->connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.form() == nullptr; }));
    Workspace* formTab = tabOf(*formServer);
    ASSERT_NE(formTab, nullptr);
    EXPECT_EQ(f.delegate.tabs().activeWorkspace(), formTab);
    EXPECT_EQ(formTab->phase(), WorkspacePhase::connected);
    EXPECT_EQ(formTab->name.toStdString(), tabName());
    // The form's success must not be credited to the tab that was opened first.
    EXPECT_EQ(listTab->phase(), WorkspacePhase::connecting);
    EXPECT_TRUE(f.list().list().presenter().isBusy()) << "the row's own attempt still runs";

    // The first button accepts the key and lets the row's attempt continue.
    openHostKeyAlert()->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !f.list().list().presenter().isBusy(); }));
    // The later success brings its own tab to the front and leaves the form's tab with the name it
    // had.
    EXPECT_EQ(f.delegate.tabs().activeWorkspace(), listTab);
    EXPECT_EQ(listTab->phase(), WorkspacePhase::connected);
    EXPECT_EQ(listTab->name, "from-list");
    EXPECT_EQ(formTab->name.toStdString(), tabName());
    // One recent for each connection: user and address are equal, but the ports differ.
    EXPECT_EQ(f.delegate.sessionRepository().store.recents().size(), 2u);
}

}  // namespace
}  // namespace velmora
