// A remote tab's life against the test sshd, offscreen: attaching restores the endpoint's saved
// forwarding and the remote panel; closing tears everything down and reports only after it; no
// forwarding outlives its tab.

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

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
        return delegate.workspace(*outcome->workspaceID);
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
    EXPECT_EQ(tab->endpointKey, draft().endpointDescription());
    ASSERT_TRUE(waitUntil([&] { return tab->forwardManager->rules().size() == 2; }));
    for (const auto port : ports)
        EXPECT_TRUE(listening(port)) << port;

    const auto manager = tab->forwardManager;
    const auto session = tab->session;
    bool closed = false;
    tab->close(false, [&] { closed = true; });
    delegate.performCloseTab(tab->id());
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
    delegate.connectInNewWorkspace(draft(), {}, [&](const ConnectOutcome& given) { outcome = given; });
    Workspace* tab = delegate.activeWorkspace();
    ASSERT_NE(tab, nullptr);
    // Closed as soon as the connection is attached: the restore is then between its rules.
    ASSERT_TRUE(waitUntil([&] { return tab->forwardManager != nullptr; }));
    const auto manager = tab->forwardManager;
    bool closed = false;
    tab->close(false, [&] { closed = true; });
    delegate.performCloseTab(tab->id());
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
    const auto first = tab->session;
    server->killConnections();
    // The failed channel starts the countdown, then the attempt connects the same tab anew.
    ASSERT_TRUE(waitUntil([&] { return delegate.hasPendingReconnect(id); }));
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.hasPendingReconnect(id) && tab->phase() == WorkspacePhase::connected &&
               tab->session != nullptr && tab->session != first;
    }));
    EXPECT_EQ(delegate.workspace(id), tab);
    EXPECT_EQ(tab->name, "fixture");
    EXPECT_NE(tab->channel(), nullptr);
    EXPECT_TRUE(tab->remotePanel()->isAttached());
    EXPECT_TRUE(screenShows(*tab, "已重新连接"));
    EXPECT_NE(logText().find("连接意外中断"), std::string::npos);
    EXPECT_NE(logText().find("自动重连成功"), std::string::npos);
}

TEST_F(WorkspaceRemoteLive, TheReconnectCommandSupersedesTheCountdown) {
    Workspace* tab = connect();
    ASSERT_NE(tab, nullptr);
    const Uuid id = tab->id();
    const auto first = tab->session;
    server->killConnections();
    ASSERT_TRUE(waitUntil([&] { return delegate.hasPendingReconnect(id); }));
    // Ctrl+R in the tab that lost its shell reconnects at once.
    QTest::keyClick(tab->terminalView(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(delegate.hasPendingReconnect(id));
    EXPECT_TRUE(screenShows(*tab, "手动重连"));
    ASSERT_TRUE(waitUntil([&] {
        return tab->phase() == WorkspacePhase::connected && tab->session != nullptr && tab->session != first;
    }));
    EXPECT_FALSE(delegate.hasPendingReconnect(id));
    EXPECT_EQ(logText().find("自动重连成功"), std::string::npos);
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
