// A remote tab's life against the test sshd, offscreen: attaching restores the endpoint's saved
// forwarding (a rule the server refuses is logged and says why on its row, and the header's notice
// of it goes once it runs) and the remote panel;
// closing tears everything down and reports only after it; no forwarding outlives its tab; a tab
// in a detached window reconnects there, and that window's closes discard the tab's persisted
// transfers where quitting keeps them; rows dragged from its remote panel onto the main window's
// local panel download there.

#include <fstream>
#include <future>
#include <sstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetActions.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

class WorkspaceRemoteLive : public ::testing::Test, protected testing::DelegateTestEnvironment {
protected:
    static void SetUpTestSuite() {
        keys = std::make_unique<test::TemporaryDirectory>("velmora-remote-tab");
        server = std::make_unique<test::TestSSHServer>();
        key = test::generateKey(keys->path(), test::KeyType::ed25519);
        server->authorizeKey(key);
    }
    static void TearDownTestSuite() {
        server.reset();
        keys.reset();
    }

    WorkspaceRemoteLive() {
        testing::trustHostKey(knownHosts(), *server);
        delegate.applicationDidFinishLaunching();
    }
    ~WorkspaceRemoteLive() override {
        quitAndDrain();
        std::error_code ignored;
        fs::remove(PortForwardRuleStore::defaultFileURL(), ignored);
    }

    fs::path knownHosts() const { return folder.path() / "known_hosts"; }

    static ConnectionDraft draft() { return testing::keyDraft(*server, key); }

    // Connects a new tab; the tab once connected, else null (bounded).
    Workspace* connect() {
        const auto outcome = testing::connectTab(delegate, draft());
        if (!outcome || !outcome->succeeded())
            return nullptr;
        return delegate.tabs().workspace(*outcome->workspaceID);
    }

    // Saves local rules for the fixture's endpoint, each to the echo server; their bind ports.
    std::vector<std::uint16_t> saveRules(std::size_t count) const {
        const PortForwardRuleStore store(PortForwardRuleStore::defaultFileURL());
        std::vector<std::uint16_t> ports;
        for (std::size_t i = 0; i < count; ++i) {
            const auto port = test::freeLoopbackPort();
            store.remember(PortForwardSpec::parse("127.0.0.1:" + std::to_string(port) +
                                                      ":127.0.0.1:" + std::to_string(echo.port()),
                                                  PortForwardKind::local),
                           draft().endpointDescription());
            ports.push_back(port);
        }
        return ports;
    }

    // Moves a tab of the main window into a new detached window.
    WorkspaceWindowController* detach(const Workspace& tab) {
        delegate.windows().finishTabDrag(tab.id(), delegate.tabs(), QPoint(1500, 300));
        for (const auto& window : delegate.windows().detachedWindows()) {
            if (window->tabs().workspace(tab.id()) != nullptr)
                return window.get();
        }
        return nullptr;
    }

    static void answerClose(AlertDialog* question) {
        ASSERT_NE(question, nullptr);
        for (ChromeButton* button : question->buttons()) {
            if (button->text() == "关闭") {
                button->click();
                return;
            }
        }
        FAIL() << "no close button";
    }

    // A paused download saved for the fixture's endpoint: the next tab there restores it and, being
    // paused, it stays queued.
    static void persistPausedDownload(const fs::path& into) {
        const TransferQueueStore store(TransferQueueStore::defaultFileURL());
        const auto request = TransferRequest::download({RemotePath("/nonexistent/velmora-paused")}, into,
                                                       TransferConflictPolicy::overwrite, true);
        store.save({TransferQueueEntry::make(request, true, std::nullopt, Uuid::random(),
                                             std::chrono::system_clock::now())},
                   {}, std::nullopt, draft().endpointDescription());
    }

    static std::size_t persistedTransfers() {
        return TransferQueueStore(TransferQueueStore::defaultFileURL())
            .entries(draft().endpointDescription())
            .size();
    }

    static AlertDialog* shownAlert() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
                return alert;
        }
        return nullptr;
    }

    static bool listening(std::uint16_t port) { return test::connectLoopback(port).valid(); }

    static bool screenShows(const Workspace& tab, const std::string& text) {
        const TerminalEmulator& screen = tab.terminalView()->emulator();
        for (std::size_t line = 0; line < screen.lineCount(); ++line) {
            if (screen.lineText(line).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    static inline std::unique_ptr<test::TemporaryDirectory> keys;
    static inline std::unique_ptr<test::TestSSHServer> server;
    static inline test::SSHKeyPair key;

    test::LoopbackEchoServer echo;
    testing::KnownHostsOverride knownHostsOverride{knownHosts()};
};

TEST_F(WorkspaceRemoteLive, AttachRestoresTheEndpointAndCloseLeavesNothingRunning) {
    const auto ports = saveRules(2);
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->remotePanel(), nullptr);
    EXPECT_TRUE(tab->remotePanel()->isAttached());
    EXPECT_EQ(tab->remotePanel()->queueKey(), draft().endpointDescription());
    EXPECT_EQ(tab->connection().endpointKey(), draft().endpointDescription());
    ASSERT_TRUE(waitUntil([&] { return tab->connection().forwardManager()->rules().size() == 2; }));
    for (const auto port : ports)
        EXPECT_TRUE(listening(port)) << port;

    const auto manager = tab->connection().forwardManager();
    const auto session = tab->connection().session();
    bool closed = false;
    tab->close(false, [&] { closed = true; });
    delegate.tabs().closeForGood(tab->id());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // Reported only once everything is down.
    EXPECT_EQ(session->state(), SessionState::closed);
    EXPECT_TRUE(manager->rules().empty());
    for (const auto port : ports)
        EXPECT_FALSE(listening(port)) << port;
}

TEST_F(WorkspaceRemoteLive, ForwardingNeverOutlivesATabClosedWhileRestoring) {
    const auto ports = saveRules(6);
    std::optional<ConnectOutcome> outcome;
    delegate.connections().connectInNewWorkspace(draft(), {},
                                                 [&](const ConnectOutcome& given) { outcome = given; });
    Workspace* tab = delegate.tabs().activeWorkspace();
    ASSERT_NE(tab, nullptr);
    // Closed as soon as the connection is attached: the restore is then between its rules.
    ASSERT_TRUE(waitUntil([&] { return tab->connection().forwardManager() != nullptr; }));
    const auto manager = tab->connection().forwardManager();
    bool closed = false;
    tab->close(false, [&] { closed = true; });
    delegate.tabs().closeForGood(tab->id());
    ASSERT_TRUE(waitUntil([&] { return closed && outcome.has_value(); }));
    reaper.drain(std::chrono::seconds(20));
    EXPECT_TRUE(manager->rules().empty());
    for (const auto port : ports)
        EXPECT_FALSE(listening(port)) << port;
}

TEST_F(WorkspaceRemoteLive, AKilledConnectionReconnectsByItselfBelowADivider) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    const Uuid id = tab->id();
    const auto first = tab->connection().session();
    server->killConnections();
    // The failed channel starts the countdown, then the attempt connects the same tab anew.
    ASSERT_TRUE(waitUntil([&] { return delegate.reconnects().hasPendingReconnect(id); }));
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.reconnects().hasPendingReconnect(id) && tab->phase() == WorkspacePhase::connected &&
               tab->connection().session() != nullptr && tab->connection().session() != first;
    }));
    EXPECT_EQ(delegate.tabs().workspace(id), tab);
    EXPECT_EQ(tab->name, "fixture");
    EXPECT_NE(tab->channel(), nullptr);
    EXPECT_TRUE(tab->remotePanel()->isAttached());
    EXPECT_TRUE(screenShows(*tab, "已重新连接"));
    EXPECT_NE(logText().find("连接意外中断"), std::string::npos);
    // In words, not the library's number and words ("读取 PTY 失败（-43）：transport read").
    EXPECT_EQ(logText().find("PTY"), std::string::npos) << logText();
    EXPECT_NE(logText().find("自动重连成功"), std::string::npos);
}

TEST_F(WorkspaceRemoteLive, TheRemotePanelComesBackToItsFolderAfterAReconnect) {
    // The panel came back at the home folder, and the next click, meant for the rows that had
    // been there, opened whatever the home folder had in their place.
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    FilePanelController* panel = tab->remotePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->currentPath().has_value() && !panel->isLoading(); }));
    const RemotePath home = *panel->currentPath();
    ASSERT_NE(home, RemotePath::root());
    panel->goUp();
    ASSERT_TRUE(waitUntil([&] { return panel->currentPath() == home.parent() && !panel->isLoading(); }));
    const auto first = tab->connection().session();
    server->killConnections();
    ASSERT_TRUE(waitUntil([&] {
        return tab->phase() == WorkspacePhase::connected && tab->connection().session() != nullptr &&
               tab->connection().session() != first && panel->currentPath().has_value() &&
               !panel->isLoading();
    }));
    EXPECT_EQ(panel->currentPath(), home.parent());
}

// A failed attempt's notice stayed in the header until clicked: the countdown behind it never
// showed, and it still read "第 1 次重连失败" long after the tab had reconnected.
TEST_F(WorkspaceRemoteLive, TheHeaderFollowsAFailedAttemptTheCountdownAndTheReconnection) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    const Uuid id = tab->id();
    const std::string trusted = test::readFile(knownHosts());
    // The first attempt meets a key the known_hosts file does not have.
    const std::string other =
        test::generateKey(keys->path(), test::KeyType::ed25519, "", "stranger").publicLine;
    test::writeFile(knownHosts(), "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                                      other.substr(0, other.rfind(' ')) + "\n");
    server->killConnections();
    const auto header = [&] { return tab->container()->subtitle().text(); };
    ASSERT_TRUE(waitUntil([&] { return header().find("第 1 次重连失败") != std::string::npos; })) << header();
    test::writeFile(knownHosts(), trusted);
    // The failed attempt's log line names the endpoint as the other lines do, not the tab.
    const std::string failedLine = "[连接] 自动重连失败 | 第 1/";
    ASSERT_TRUE(waitUntil([&] { return logText().find(failedLine) != std::string::npos; })) << logText();
    const std::string log = logText();
    const std::size_t at = log.find(failedLine);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(" 次｜" + draft().endpointDescription() + "｜"), std::string::npos) << line;
    // The countdown to the second attempt shows while it runs, the failure beside it.
    ASSERT_TRUE(waitUntil([&] {
        return header().find("秒后重连（第 2/") != std::string::npos ||
               tab->phase() == WorkspacePhase::connected;
    }));
    EXPECT_NE(header().find("秒后重连（第 2/"), std::string::npos) << header();
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.reconnects().hasPendingReconnect(id) && tab->phase() == WorkspacePhase::connected;
    }));
    EXPECT_EQ(header(), draft().endpointDescription());
    EXPECT_FALSE(tab->container()->subtitle().isFailureShowing());
    EXPECT_TRUE(screenShows(*tab, "已重新连接"));
}

TEST_F(WorkspaceRemoteLive, TheReconnectCommandSupersedesTheCountdown) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    const Uuid id = tab->id();
    const auto first = tab->connection().session();
    server->killConnections();
    ASSERT_TRUE(waitUntil([&] { return delegate.reconnects().hasPendingReconnect(id); }));
    // Ctrl+R in the tab that lost its shell reconnects at once.
    QTest::keyClick(tab->terminalView(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(id));
    EXPECT_TRUE(screenShows(*tab, "手动重连"));
    ASSERT_TRUE(waitUntil([&] {
        return tab->phase() == WorkspacePhase::connected && tab->connection().session() != nullptr &&
               tab->connection().session() != first;
    }));
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(id));
    EXPECT_EQ(logText().find("自动重连成功"), std::string::npos);
    // The user's reconnect is in the log, and how it ended.
    const std::string endpoint = draft().endpointDescription();
    ASSERT_TRUE(waitUntil([&] {
        return logText().find("[连接] 手动重连成功 | " + endpoint + "\n") != std::string::npos;
    })) << logText();
    const std::string log = logText();
    EXPECT_LT(log.find("[连接] 手动重连 | " + endpoint + "\n"), log.find("[连接] 手动重连成功 | ")) << log;
}

TEST_F(WorkspaceRemoteLive, ATabInADetachedWindowReconnectsThereByItselfAndFromTheMenu) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    const Uuid id = tab->id();
    WorkspaceWindowController* detached = detach(*tab);
    ASSERT_NE(detached, nullptr);

    auto before = tab->connection().session();
    server->killConnections();
    ASSERT_TRUE(waitUntil([&] { return delegate.reconnects().hasPendingReconnect(id); }));
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.reconnects().hasPendingReconnect(id) && tab->phase() == WorkspacePhase::connected &&
               tab->connection().session() != nullptr && tab->connection().session() != before;
    }));
    EXPECT_EQ(delegate.windows().host(id), &detached->tabs());
    EXPECT_TRUE(tab->remotePanel()->isAttached());
    EXPECT_TRUE(screenShows(*tab, "已重新连接"));

    // The menu's reconnect acts on the window with the keyboard, not on the main window's tab.
    detached->window()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == detached->window(); }));
    tab->name = "renamed";
    before = tab->connection().session();
    delegate.menus().actions()->refresh();
    QAction* reconnect = delegate.menus().actions()->action("reconnect");
    ASSERT_TRUE(reconnect->isEnabled());
    reconnect->trigger();
    EXPECT_TRUE(screenShows(*tab, "手动重连"));
    ASSERT_TRUE(waitUntil([&] {
        return tab->phase() == WorkspacePhase::connected && tab->connection().session() != nullptr &&
               tab->connection().session() != before && tab->name == "fixture";
    }));
    EXPECT_EQ(delegate.windows().host(id), &detached->tabs());
    EXPECT_EQ(detached->tabs().hostTabBar()->items().size(), 1u);
    ASSERT_EQ(delegate.tabs().workspaces().size(), 1u);
    EXPECT_EQ(delegate.tabs().workspaces().front()->kind(), WorkspaceKind::local);

    // Closing the tab while it counts down stops the countdown with it.
    server->killConnections();
    ASSERT_TRUE(waitUntil([&] { return delegate.reconnects().hasPendingReconnect(id); }));
    detached->tabs().closeTab(id);
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(id));
    EXPECT_EQ(delegate.windows().hostedWorkspace(id), nullptr);
    EXPECT_TRUE(delegate.windows().detachedWindows().empty());
}

TEST_F(WorkspaceRemoteLive, ADetachedWindowDiscardsTheQueueOfATabItClosesAndQuittingKeepsIt) {
    enum class Ending { closeTab, closeWindow, quit };
    for (const Ending ending : {Ending::closeTab, Ending::closeWindow, Ending::quit}) {
        SCOPED_TRACE(static_cast<int>(ending));
        persistPausedDownload(folder.path());
        Workspace* tab = connect();
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            const auto& engine = tab->remotePanel()->queue().engine();
            return engine != nullptr && engine->snapshot().size() == 1;
        }));
        WorkspaceWindowController* detached = detach(*tab);
        ASSERT_NE(detached, nullptr);
        switch (ending) {
            case Ending::closeTab:
                detached->tabs().closeTab(tab->id());
                answerClose(detached->pendingQuestion());
                break;
            case Ending::closeWindow:
                detached->window()->close();
                answerClose(detached->pendingQuestion());
                break;
            case Ending::quit:
                delegate.requestQuit(false);
                break;
        }
        ASSERT_TRUE(waitUntil([&] { return delegate.windows().detachedWindows().empty(); }));
        if (ending == Ending::quit) {
            ASSERT_TRUE(reaper.drain(std::chrono::seconds(20)));
            EXPECT_EQ(persistedTransfers(), 1u);
        } else {
            EXPECT_TRUE(waitUntil([&] { return persistedTransfers() == 0; }));
        }
    }
}

TEST_F(WorkspaceRemoteLive, RowsDraggedFromARemotePanelDownloadIntoTheLocalPanelsFolder) {
    const fs::path served = folder.path() / "served";
    fs::create_directories(served / "tree" / "sub");
    test::writeRandomFile(served / "big.bin", 3 << 20, 7);
    test::writeRandomFile(served / "tree" / "sub" / "part.bin", 200'000, 8);
    const fs::path into = folder.path() / "into";
    fs::create_directories(into);

    // The rows come from a tab in a detached window; the local panel is the main window's.
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(detach(*tab), nullptr);
    FilePanelController& remote = *tab->remotePanel();
    // Browsed there by the user: the shell's folder reports no longer move the panel.
    remote.detachFollow();
    remote.load(RemotePath(served.string()), false);
    ASSERT_TRUE(waitUntil([&] { return !remote.isLoading() && remote.entries().size() == 2; }));
    remote.tableView()->selectAll();
    LocalFilePanelController& local = *delegate.mainWindow().localFilePanel();
    local.navigate(into);
    ASSERT_TRUE(waitUntil([&] { return !local.isLoading() && local.currentURL() == into; }));

    // The status says the download is queued once it is, which may be after a question.
    const QString queued = "已加入传输队列，下载到 " + pathToQString(into);
    const auto drop = [&] {
        const std::unique_ptr<QMimeData> data = remote.transfers().makeDragData();
        EXPECT_TRUE(data != nullptr && local.frame().performDrop(data.get()));
    };
    const auto downloaded = [&] {
        return test::sha256OfFile(into / "big.bin") == test::sha256OfFile(served / "big.bin") &&
               test::sha256OfFile(into / "tree" / "sub" / "part.bin") ==
                   test::sha256OfFile(served / "tree" / "sub" / "part.bin");
    };
    drop();
    ASSERT_TRUE(waitUntil([&] { return local.statusLabel()->text() == "2 项"; }));
    EXPECT_TRUE(downloaded());
    // The drag's own file list was never asked for: nothing went through a staging folder.
    EXPECT_FALSE(fs::exists(CacheFolder::root() / RemoteFilePromiseProvider::stagingPurpose));

    // Names already there are asked about as the download action does: keeping them changes nothing.
    test::writeFile(into / "big.bin", "mine");
    drop();
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->buttons().size(), 2u);
    EXPECT_NE(local.statusLabel()->text(), queued) << "said while the question is open";
    shownAlert()->buttons()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return local.statusLabel()->text() == "2 项"; }));
    EXPECT_EQ(test::readFile(into / "big.bin"), "mine");

    drop();
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    shownAlert()->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return local.statusLabel()->text() == "2 项" && downloaded(); }));
    EXPECT_FALSE(local.statusIsError());
}

// A saved remote rule the server refused when the connection came back read "远端转发 · 已停止",
// with no reason anywhere and no line in the log.
TEST_F(WorkspaceRemoteLive, ASavedRuleTheServerRefusesIsLoggedAndItsRowSaysWhy) {
    // The fixture's server forwards nothing: it refuses every listen request.
    const auto port = std::to_string(test::freeLoopbackPort());
    const auto spec = PortForwardSpec::parse("R " + port + ":127.0.0.1:" + std::to_string(echo.port()),
                                             PortForwardKind::local);
    const std::string endpoint = draft().endpointDescription();
    const PortForwardRuleStore store(PortForwardRuleStore::defaultFileURL());
    store.remember(spec, endpoint);
    const auto logged = [&] {
        // The log is written off the GUI thread: its file may not be there yet.
        const fs::path log = OperationLog::shared()->fileURL();
        if (!fs::exists(log))
            return std::size_t{0};
        const std::string text = test::readFile(log);
        const std::string line = "[端口转发] 端口转发未恢复 | " + endpoint + "｜" + spec.displayText() +
                                 "｜在远端监听 127.0.0.1:" + port + " 失败：服务器拒绝监听";
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    };
    // Each connection (the next one as after a restart) tries the rule again and tells it again.
    for (std::size_t connection = 1; connection <= 2; ++connection) {
        Workspace* tab = connect();
        ASSERT_NE(tab, nullptr);
        const auto manager = tab->connection().forwardManager();
        ASSERT_TRUE(waitUntil([&] { return manager->failedStart(spec).has_value(); }));
        const std::string failure = *manager->failedStart(spec);
        EXPECT_EQ(failure.find("（-"), std::string::npos) << failure;
        PortForwardSheetModel sheet;
        sheet.setSavedSpecs(store.specs(endpoint));
        (void)sheet.apply(manager->rules(), std::nullopt, manager->failedStarts());
        ASSERT_EQ(sheet.rows().size(), 1u);
        EXPECT_TRUE(sheet.rows()[0].saved);
        EXPECT_EQ(sheet.rows()[0].error, failure);
        EXPECT_TRUE(waitUntil([&] { return logged() == connection; }));
        bool closed = false;
        tab->close(false, [&] { closed = true; });
        delegate.tabs().closeForGood(tab->id());
        ASSERT_TRUE(waitUntil([&] { return closed; }));
    }
    EXPECT_EQ(store.specs(endpoint), std::vector{spec});
}

// The red "端口转发未恢复 R …" stayed in the header after the port was freed and the rule started
// from the sheet (running, serving): a minute later it was still there.
TEST_F(WorkspaceRemoteLive, ANotRestoredNoticeGoesOnceItsRuleRuns) {
    test::SSHServerOptions options;
    options.allowTcpForwarding = true;
    test::TestSSHServer forwarding(options);
    forwarding.authorizeKey(key);
    testing::trustHostKey(knownHosts(), forwarding);
    const ConnectionDraft to = testing::keyDraft(forwarding, key);
    const std::string endpoint = to.endpointDescription();
    // Two ports the server cannot listen on: our listeners hold them (its loopback is ours).
    auto holdsA = std::make_unique<test::LoopbackEchoServer>();
    auto holdsB = std::make_unique<test::LoopbackEchoServer>();
    const auto remote = [&](std::uint16_t port) {
        return PortForwardSpec::parse(
            "R " + std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port()),
            PortForwardKind::local);
    };
    const auto a = remote(holdsA->port());
    const auto b = remote(holdsB->port());
    const auto store = std::make_shared<const PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL());
    store->remember(a, endpoint);
    store->remember(b, endpoint);

    const auto outcome = testing::connectTab(delegate, to);
    ASSERT_TRUE(outcome && outcome->succeeded());
    Workspace* tab = delegate.tabs().workspace(*outcome->workspaceID);
    ASSERT_NE(tab, nullptr);
    const TerminalHeaderSubtitle& header = tab->container()->subtitle();
    const auto names = [&](const PortForwardSpec& spec) {
        return header.text().starts_with("端口转发未恢复 " + spec.displayText() + "：");
    };
    // The restore tries both in order: the later failure shows, as a failure that stays.
    ASSERT_TRUE(waitUntil([&] { return names(b); })) << header.text();
    EXPECT_TRUE(header.isFailureShowing());

    // Freed, then started from the sheet (off the GUI thread, as the sheet does).
    const PortForwardSheetActions sheet(tab->connection().forwardManager(), store, log, endpoint);
    const auto start = [&](const PortForwardSpec& spec) {
        auto started = std::async(std::launch::async, [&] {
            return sheet.start(
                PortForwardSheetRow{.spec = spec, .ruleID = std::nullopt, .error = std::nullopt});
        });
        ASSERT_TRUE(waitUntil(
            [&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const PortForwardSheetOutcome done = started.get();
        ASSERT_TRUE(done.startedLine) << (done.status ? done.status->text : "");
        EXPECT_EQ(test::echoThrough(spec.bindPort, "through"), "through");
    };
    holdsB.reset();
    start(b);
    // The rule still not restored takes its place.
    ASSERT_TRUE(waitUntil([&] { return names(a); })) << header.text();
    EXPECT_TRUE(header.isFailureShowing());
    holdsA.reset();
    start(a);
    ASSERT_TRUE(waitUntil([&] { return !header.isNoticeShowing(); })) << header.text();
    EXPECT_EQ(header.text(), endpoint);
}

TEST_F(WorkspaceRemoteLive, TheRemotePanelFollowsTheShellsFolder) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->loginShell, "bash");
    // The hook reports the folder at every prompt from now on.
    ASSERT_TRUE(waitUntil([&] { return tab->directoryReportCount > 0; }));
    QTest::keyClicks(tab->terminalView(), "cd /tmp");
    QTest::keyClick(tab->terminalView(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return tab->lastReportedDirectory == "/tmp"; }));
    EXPECT_TRUE(waitUntil([&] {
        const auto& path = tab->remotePanel()->currentPath();
        return path && path->raw() == "/tmp";
    }));
}

}  // namespace
}  // namespace velmora
