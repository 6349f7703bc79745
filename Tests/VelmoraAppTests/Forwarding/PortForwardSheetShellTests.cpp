// Opening the port-forward sheet from the shell, offscreen against the test sshd: Ctrl+Shift+P on a
// connected remote tab opens the sheet on that tab's forwarding manager and endpoint, a second
// press brings the same sheet back, and a local tab is told that forwarding needs a connection.

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include "Support/ForwardingFixture.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Forwarding/PortForwardSheetController.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::waitUntil;

// Presses the chord through the window's own action, as the keyboard would.
// Triggers the menu bar's action that carries `chord`, as the key would.
bool press(QWidget& window, const QKeySequence& chord) {
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->shortcuts().contains(chord)) {
                action->trigger();
                return true;
            }
        }
    }
    return false;
}

const QKeySequence portForwardingChord("Ctrl+Shift+P");

class PortForwardSheetShellLive : public ::testing::Test, protected testing::DelegateTestEnvironment {
protected:
    PortForwardSheetShellLive() {
        server.authorizeKey(key);
        testing::trustHostKey(knownHosts(), server);
        delegate.applicationDidFinishLaunching();
        delegate.window()->resize(1200, 760);
    }
    ~PortForwardSheetShellLive() override { quitAndDrain(); }

    fs::path knownHosts() const { return folder.path() / "known_hosts"; }

    Workspace* connectRemoteTab() {
        const auto outcome = testing::connectTab(delegate, testing::keyDraft(server, key),
                                                 {.hostKeyParent = delegate.window()}, {}, &request);
        if (!outcome || !outcome->workspaceID)
            return nullptr;
        return delegate.tabs().workspace(*outcome->workspaceID);
    }

    test::TestSSHServer server{test::forwardingServerOptions()};
    test::SSHKeyPair key = test::generateKey(folder.path(), test::KeyType::ed25519);
    testing::KnownHostsOverride knownHostsOverride{knownHosts()};
    std::shared_ptr<ConnectRequest> request;
};

}  // namespace

TEST_F(PortForwardSheetShellLive, TheChordOpensTheConnectedTabsSheetAndIsOffOnALocalTab) {
    // The first tab is local: the command is off, so no sheet.
    ASSERT_NE(delegate.tabs().activeWorkspace(), nullptr);
    ASSERT_TRUE(press(*delegate.window(), portForwardingChord));
    EXPECT_EQ(delegate.menus().portForwardSheet(), nullptr);

    Workspace* remote = connectRemoteTab();
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(remote->connection().forwardManager());
    ASSERT_TRUE(press(*delegate.window(), portForwardingChord));
    QPointer<PortForwardSheetController> sheet = delegate.menus().portForwardSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), delegate.window());
    EXPECT_EQ(sheet->endpointKey(), remote->connection().endpointKey());
    ASSERT_TRUE(waitUntil([&] { return sheet->pendingActions() == 0; }, 30s));

    // A typed rule runs on the tab's own manager and carries a client.
    test::LoopbackEchoServer echo;
    const auto port = test::freeLoopbackPort();
    sheet->inputField()->setText(
        toQString(std::to_string(port) + ":localhost:" + std::to_string(echo.port())));
    sheet->addRule();
    ASSERT_TRUE(
        waitUntil([&] { return sheet->pendingActions() == 0 && sheet->model().rows().size() == 1; }, 60s));
    EXPECT_EQ(remote->connection().forwardManager()->rules().size(), 1u);
    auto client = test::connectLoopback(port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(test::sendAll(client.get(), "ping", 4));
    EXPECT_EQ(test::receiveAll(client.get(), 4, 30s), "ping");

    // Again: the same sheet comes forward.
    ASSERT_TRUE(press(*delegate.window(), portForwardingChord));
    EXPECT_EQ(delegate.menus().portForwardSheet(), sheet.data());
    sheet->closeSheet();
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }, 10s));
}

}  // namespace velmora
