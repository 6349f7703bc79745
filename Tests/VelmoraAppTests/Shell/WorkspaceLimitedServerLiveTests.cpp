// A remote tab against the test sshd set up the ways that limit a client, offscreen: an account
// that may only transfer files keeps its connection for the file panel, the terminal says why and
// the log tells the shell's end in order, and a drop or a silent server is noticed; a server that
// takes one session channel per connection still lets the panel follow the shell's folder.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <QTest>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"
#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

class WorkspaceLimitedServerLive : public ::testing::Test, protected testing::DelegateTestEnvironment {
protected:
    // Connects a new tab to `server`; the tab once connected, else null (bounded).
    Workspace* connect(const test::TestSSHServer& server) {
        server.authorizeKey(key);
        testing::trustHostKey(knownHosts(), server);
        delegate.applicationDidFinishLaunching();
        launched_ = true;
        const auto outcome = testing::connectTab(delegate, testing::keyDraft(server, key));
        if (!outcome || !outcome->succeeded())
            return nullptr;
        return delegate.tabs().workspace(*outcome->workspaceID);
    }
    ~WorkspaceLimitedServerLive() override {
        // A test skipped for a missing fixture never launched: there is nothing to quit.
        if (launched_)
            quitAndDrain();
    }

    fs::path knownHosts() const { return folder.path() / "known_hosts"; }

    // The account's "sshd: user@notty" processes: the session's own, as a user would find it.
    static std::vector<pid_t> notty(const test::TestSSHServer& server) {
        std::vector<pid_t> found;
        for (const pid_t each : server.connectionProcesses()) {
            std::ifstream file("/proc/" + std::to_string(each) + "/cmdline");
            const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (line.find("@notty") != std::string::npos)
                found.push_back(each);
        }
        return found;
    }

    static bool screenShows(const Workspace& tab, const std::string& text) {
        const TerminalEmulator& screen = tab.terminalView()->emulator();
        for (std::size_t line = 0; line < screen.lineCount(); ++line) {
            if (screen.lineText(line).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    test::TemporaryDirectory keys{"velmora-limited-server"};
    test::SSHKeyPair key = test::generateKey(keys.path(), test::KeyType::ed25519);
    testing::KnownHostsOverride knownHostsOverride{knownHosts()};
    bool launched_ = false;
};

// A server whose file service ends at once: the remote header's "无法打开远端目录" read
// "无法…目录" at the window's default width. It is cut at the end of a word, whole in the tooltip.
TEST_F(WorkspaceLimitedServerLive, AFolderThatCannotBeOpenedIsSaidInTheHeaderAtTheDefaultWidth) {
    test::SSHServerOptions options;
    options.sftpSubsystem = "/bin/false";
    const test::TestSSHServer server(options);
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->remotePanel(), nullptr);
    MiddleElidedLabel* subtitle = tab->remotePanel()->frame().header()->subtitleLabel();
    const QString whole = QStringLiteral("无法打开远端目录");
    ASSERT_TRUE(waitUntil([&] { return subtitle->text() == whole; })) << subtitle->text().toStdString();
    // The file panel as the toggle shows it, at the width it opens with.
    delegate.tabs().setShowsRemotePanel(true);
    QWidget* panel = tab->remotePanel()->frame().header()->parentWidget();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisibleTo(panel->window()) && panel->width() > 0; },
                          std::chrono::seconds(20)))
        << panel->isVisibleTo(panel->window()) << " " << panel->width() << " "
        << panel->window()->isVisible();
    QCoreApplication::processEvents();
    EXPECT_EQ(subtitle->toolTip(), whole);
    const QString shown = subtitle->shownText();
    const QStringList starts{whole, QStringLiteral("无法…"), QStringLiteral("无法打开…"),
                             QStringLiteral("无法打开远端…")};
    // Where the header's buttons leave no room for a word, nothing legible can show; the tooltip
    // and the status line still say it.
    if (subtitle->width() >= subtitle->fontMetrics().horizontalAdvance(QStringLiteral("无法…"))) {
        EXPECT_TRUE(starts.contains(shown)) << shown.toStdString() << " at " << subtitle->width();
    }
    // For a person to look at: the window as it is, when a folder for pictures is named.
    if (const char* pictures = std::getenv("VELMORA_TEST_PICTURES")) {
        QWidget* window = tab->remotePanel()->frame().header()->window();
        window->grab().save(QString::fromUtf8(pictures) + QStringLiteral("/remote-header-window.png"));
        tab->remotePanel()->frame().header()->grab().save(QString::fromUtf8(pictures) +
                                                          QStringLiteral("/remote-header.png"));
    }
}

// The shell ended at once and the tab let go of the connection: the panel stayed "尚未连接服务器",
// and the log put "连接意外中断 | remoteExit" before "连接成功".
TEST_F(WorkspaceLimitedServerLive, AnAccountThatMayOnlyTransferFilesKeepsItsPanel) {
    VELMORA_REQUIRE_FIXTURE(test::ChrootFolder::missingReason().empty(), test::ChrootFolder::missingReason());
    const test::ChrootFolder chroot;
    test::writeFile(chroot.files() / "kept.txt", "kept");
    const test::TestSSHServer server(test::fileTransferOnlyOptions(chroot));
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);

    ASSERT_TRUE(waitUntil([&] { return screenShows(*tab, "只允许文件传输"); }));
    EXPECT_TRUE(screenShows(*tab, "This service allows sftp connections only."));
    ASSERT_NE(tab->connection().session(), nullptr);
    EXPECT_EQ(tab->connection().session()->state(), SessionState::ready);
    EXPECT_EQ(tab->channel(), nullptr);
    EXPECT_EQ(tab->phase(), WorkspacePhase::connected);
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(tab->id()));
    ASSERT_NE(tab->remotePanel(), nullptr);
    EXPECT_TRUE(tab->remotePanel()->isAttached());
    EXPECT_TRUE(waitUntil([&] {
        const auto& path = tab->remotePanel()->currentPath();
        return path && path->raw() == "/files" && tab->remotePanel()->entries().size() == 1;
    }));

    const std::string log = logText();
    const std::size_t connected = log.find("[连接] 连接成功 | ");
    const std::size_t ended = log.find("[连接] 远程 shell 已退出 | ");
    ASSERT_NE(connected, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(connected, ended) << log;
    EXPECT_NE(log.find("服务器只允许文件传输", ended), std::string::npos) << log;
    EXPECT_EQ(log.find("连接意外中断"), std::string::npos) << log;
}

// The account's session process killed under the panel: nothing read the connection between file
// steps, so the tab stayed "connected" over its old listing, logged nothing and never reconnected.
TEST_F(WorkspaceLimitedServerLive, AFileTransferOnlyConnectionThatDropsIsNoticedAndReconnected) {
    VELMORA_REQUIRE_FIXTURE(test::ChrootFolder::missingReason().empty(), test::ChrootFolder::missingReason());
    const test::ChrootFolder chroot;
    test::writeFile(chroot.files() / "kept.txt", "kept");
    const test::TestSSHServer server(test::fileTransferOnlyOptions(chroot));
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screenShows(*tab, "只允许文件传输"); }));
    ASSERT_TRUE(waitUntil([&] { return tab->remotePanel()->entries().size() == 1; }));
    const std::shared_ptr<SSHSession> first = tab->connection().session();
    ASSERT_NE(first, nullptr);

    const std::vector<pid_t> sessionProcesses = notty(server);
    ASSERT_FALSE(sessionProcesses.empty()) << "no session process to kill";
    for (const pid_t each : sessionProcesses)
        ::kill(each, SIGKILL);

    // Noticed within the keepalive's interval (30 s), with room for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return logText().find("连接意外中断") != std::string::npos; },
                          std::chrono::seconds(75)))
        << logText();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& now = tab->connection().session();
            return now != nullptr && now != first && now->state() == SessionState::ready &&
                   tab->phase() == WorkspacePhase::connected && tab->remotePanel()->isAttached() &&
                   tab->remotePanel()->entries().size() == 1;
        },
        std::chrono::seconds(60)))
        << logText();
    EXPECT_EQ(first->state(), SessionState::closed);
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(tab->id()));
    // The new connection's shell ends after it is connected, and is said after the reconnection.
    EXPECT_TRUE(waitUntil([&] {
        const std::string log = logText();
        const std::size_t reconnected = log.find("自动重连成功");
        return reconnected != std::string::npos &&
               log.find("服务器只允许文件传输", reconnected) != std::string::npos;
    })) << logText();
}

// The account's whole connection stopped (the server silent, nothing closed): a terminal tab gives
// such a server up after three keepalives without an answer, this tab stayed "connected" for good.
TEST_F(WorkspaceLimitedServerLive, AFileTransferOnlyConnectionWhoseServerFallsSilentIsGivenUpAndReconnected) {
    VELMORA_REQUIRE_FIXTURE(test::ChrootFolder::missingReason().empty(), test::ChrootFolder::missingReason());
    const test::ScopedVariable quickKeepalive("VELMORA_KEEPALIVE_SECONDS", std::string("2"));
    const test::ChrootFolder chroot;
    test::writeFile(chroot.files() / "kept.txt", "kept");
    const test::TestSSHServer server(test::fileTransferOnlyOptions(chroot));
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screenShows(*tab, "只允许文件传输"); }));
    ASSERT_TRUE(waitUntil([&] { return tab->remotePanel()->entries().size() == 1; }));
    const std::shared_ptr<SSHSession> first = tab->connection().session();
    ASSERT_NE(first, nullptr);

    test::StoppedProcesses stopped(server.connectionProcesses());
    ASSERT_GT(stopped.count(), 0U);

    // Three keepalives of 2 s, with room for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return logText().find("连接意外中断") != std::string::npos; },
                          std::chrono::seconds(40)))
        << logText();
    EXPECT_NE(logText().find("连接静默超时：连续 6 秒没有收到服务器数据"), std::string::npos) << logText();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& now = tab->connection().session();
            return now != nullptr && now != first && now->state() == SessionState::ready &&
                   tab->phase() == WorkspacePhase::connected && tab->remotePanel()->isAttached() &&
                   tab->remotePanel()->entries().size() == 1;
        },
        std::chrono::seconds(60)))
        << logText();
    EXPECT_EQ(first->state(), SessionState::closed);
    EXPECT_NE(logText().find("自动重连成功"), std::string::npos) << logText();
}

// Closing the tab left its connection watched until the connection's teardown ended, perhaps long
// after (a silent server holds it up): the closed tab was still waited for.
TEST_F(WorkspaceLimitedServerLive, AClosedFileTransferOnlyTabIsNoLongerWatched) {
    VELMORA_REQUIRE_FIXTURE(test::ChrootFolder::missingReason().empty(), test::ChrootFolder::missingReason());
    const test::ChrootFolder chroot;
    const test::TestSSHServer server(test::fileTransferOnlyOptions(chroot));
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screenShows(*tab, "只允许文件传输"); }));
    const Uuid id = tab->id();
    ASSERT_TRUE(delegate.reconnects().watchesFileTransferLink(id));

    const test::StoppedProcesses stopped(server.connectionProcesses());
    delegate.tabs().closeForGood(id);
    EXPECT_FALSE(delegate.reconnects().watchesFileTransferLink(id));
    EXPECT_FALSE(delegate.reconnects().hasPendingReconnect(id));
}

// The login shell was asked on a second session channel beside the terminal, which such a server
// refuses: no folder hook was installed and the panel never followed.
TEST_F(WorkspaceLimitedServerLive, AServerOfOneSessionPerConnectionStillLetsThePanelFollow) {
    VELMORA_REQUIRE_FIXTURE(test::TestAccount::current().has_value(), test::TestAccount::missingReason());
    test::SSHServerOptions options;
    options.maxSessions = 1;
    const test::TestSSHServer server(options);
    Workspace* tab = connect(server);
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->loginShell, "bash");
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
