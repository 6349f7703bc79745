// Connecting from the app against the test sshd, offscreen: a draft becomes a remote tab with a
// live shell; a refused or changed host key and a stopped attempt leave no tab behind, bring the
// tab active before back, and close the question they waited on.

#include "VelmoraApp/Connection/ConnectCoordinator.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Connection/HostKeyPrompt.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// The one host-key question on screen, if any.
AlertDialog* openHostKeyAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* alert = qobject_cast<AlertDialog*>(widget);
        if (alert != nullptr && alert->isVisible() && alert->messageText().startsWith("首次连接 "))
            return alert;
    }
    return nullptr;
}

class ConnectCoordinatorLive : public ::testing::Test, protected testing::DelegateTestEnvironment {
protected:
    static void SetUpTestSuite() {
        keys = std::make_unique<test::TemporaryDirectory>("velmora-connect-app");
        server = std::make_unique<test::TestSSHServer>();
        key = test::generateKey(keys->path(), test::KeyType::ed25519);
        server->authorizeKey(key);
    }
    static void TearDownTestSuite() {
        server.reset();
        keys.reset();
    }

    ConnectCoordinatorLive() {
        delegate.applicationDidFinishLaunching();
        delegate.window()->resize(1200, 760);
    }
    ~ConnectCoordinatorLive() override { quitAndDrain(); }

    fs::path knownHosts() const { return folder.path() / "known_hosts"; }
    void trustServer() const { testing::trustHostKey(knownHosts(), *server); }

    static ConnectionDraft draft() { return testing::keyDraft(*server, key); }

    // Starts a connection and answers its outcome once it arrives (bounded).
    std::optional<ConnectOutcome> connect(const std::function<void(ConnectRequest&)>& meanwhile = {}) {
        return testing::connectTab(delegate, draft(), {.hostKeyParent = delegate.window()}, meanwhile,
                                   &request);
    }

    std::vector<QString> names() const {
        std::vector<QString> result;
        for (const Workspace* workspace : delegate.tabs().workspaces())
            result.push_back(workspace->name);
        return result;
    }

    static inline std::unique_ptr<test::TemporaryDirectory> keys;
    static inline std::unique_ptr<test::TestSSHServer> server;
    static inline test::SSHKeyPair key;

    testing::KnownHostsOverride knownHostsOverride{knownHosts()};
    std::shared_ptr<ConnectRequest> request;
};

TEST_F(ConnectCoordinatorLive, ADraftBecomesARemoteTabWithALiveShell) {
    trustServer();
    const auto outcome = connect([&](ConnectRequest& started) {
        // The tab shows at once, connecting, while the attempt runs on its worker.
        ASSERT_TRUE(started.workspaceID());
        const Workspace* tab = delegate.tabs().activeWorkspace();
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->id(), *started.workspaceID());
        EXPECT_EQ(tab->kind(), WorkspaceKind::remote);
        EXPECT_EQ(tab->phase(), WorkspacePhase::connecting);
    });
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failure->title << "\n" << outcome->failure->detail;
    ASSERT_TRUE(outcome->workspaceID);
    Workspace* tab = delegate.tabs().workspace(*outcome->workspaceID);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(delegate.tabs().activeWorkspace(), tab);
    EXPECT_EQ(names(), (std::vector<QString>{"本地终端", "fixture"}));
    EXPECT_EQ(tab->phase(), WorkspacePhase::connected);
    ASSERT_NE(tab->connection().session(), nullptr);
    EXPECT_EQ(tab->connection().session()->state(), SessionState::ready);
    EXPECT_EQ(tab->connection().endpointKey(), draft().endpointDescription());
    ASSERT_NE(tab->channel(), nullptr);

    emit tab->terminalView()->bytesTyped("echo velmora-$((6*7))\r");
    EXPECT_TRUE(waitUntil([&] { return tab->terminalView()->searchSummary("velmora-42", {}, 10).count >= 1; },
                          std::chrono::seconds(30)));
    const std::string text = logText();
    EXPECT_NE(text.find("[连接] 发起连接 | " + draft().endpointDescription()), std::string::npos) << text;
    EXPECT_NE(text.find("[连接] 连接成功 | " + draft().endpointDescription()), std::string::npos) << text;
}

// An unknown key the user refuses and a key that changed both end without a tab and without a
// change to known_hosts; the tab active before is back and shows the failure, which says that
// keys typed meanwhile were not sent.
TEST_F(ConnectCoordinatorLive, ARefusedOrChangedHostKeyRemovesTheTab) {
    struct Case {
        std::string knownHosts;
        std::string title;
        bool asked;
    };
    const std::string otherLine = [&] {
        const std::string line =
            test::generateKey(folder.path(), test::KeyType::ed25519, "", "other").publicLine;
        return "[127.0.0.1]:" + std::to_string(server->port()) + " " + line.substr(0, line.rfind(' ')) + "\n";
    }();
    for (const Case& c :
         {Case{"", "已取消信任该服务器", true}, Case{otherLine, "主机密钥校验未通过", false}}) {
        SCOPED_TRACE(c.title);
        test::writeFile(knownHosts(), c.knownHosts);
        bool asked = false;
        const Workspace* before = delegate.tabs().activeWorkspace();
        std::optional<ConnectOutcome> outcome;
        request = delegate.connections().connectInNewWorkspace(
            draft(), {.hostKeyParent = delegate.window()},
            [&](const ConnectOutcome& given) { outcome = given; });
        waitUntil([&] {
            if (AlertDialog* alert = openHostKeyAlert()) {
                asked = true;
                // Typed for the terminal, which held it; the refusal must say it was not sent.
                QTest::keyClicks(alert, "ls\r");
                alert->buttons()[1]->click();
            }
            return outcome.has_value();
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(asked, c.asked);
        ASSERT_TRUE(outcome->failure);
        EXPECT_EQ(outcome->failure->title, c.title);
        EXPECT_EQ(outcome->failure->detail.ends_with("\n连接期间输入的内容没有发送给远端终端。"), c.asked)
            << outcome->failure->detail;
        EXPECT_FALSE(outcome->cancelled);
        EXPECT_FALSE(outcome->workspaceID);
        EXPECT_EQ(names(), (std::vector<QString>{"本地终端"}));
        EXPECT_EQ(delegate.tabs().activeWorkspace(), before);
        EXPECT_EQ(test::readFile(knownHosts()), c.knownHosts);
        EXPECT_NE(logText().find("[连接] 连接失败 | " + draft().endpointDescription() + "｜" + c.title),
                  std::string::npos);
    }
    EXPECT_EQ(
        delegate.connections().lastHostKeyEndpoint(),
        (std::pair<std::string, std::uint16_t>{"127.0.0.1", static_cast<std::uint16_t>(server->port())}));
}

// Stopping while the host-key question is open, and closing the tab while it is open, both answer
// the question no, close it, and end as stopped without a tab or a trusted key.
TEST_F(ConnectCoordinatorLive, AStoppedAttemptClosesItsQuestionAndLeavesNothing) {
    for (const bool closeTheTab : {false, true}) {
        SCOPED_TRACE(closeTheTab ? "tab closed" : "stopped");
        test::writeFile(knownHosts(), "");
        const auto outcome = connect([&](ConnectRequest& started) {
            ASSERT_TRUE(waitUntil([] { return openHostKeyAlert() != nullptr; }, std::chrono::seconds(30)));
            if (closeTheTab)
                delegate.tabs().closeForGood(*started.workspaceID());
            else
                started.stop();
            EXPECT_TRUE(waitUntil([] { return openHostKeyAlert() == nullptr; }));
        });
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_EQ(outcome->failure, connectionCancelledFailure);
        EXPECT_EQ(names(), (std::vector<QString>{"本地终端"}));
        EXPECT_EQ(test::readFile(knownHosts()), "");
        EXPECT_TRUE(request->isFinished());
    }
    const std::string text = logText();
    EXPECT_EQ(text.find("连接成功"), std::string::npos) << text;
    EXPECT_NE(text.find("[连接] 连接已取消 | " + draft().endpointDescription()), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora
