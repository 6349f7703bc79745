// A remote tab on a real bash and zsh behind the test sshd, each signed in as an account of its own
// with that login shell: the folder sync types its line only at the shell's main prompt, never into
// a program reading the terminal or a continuation prompt; keys and a paste typed while the tab
// connects reach the program they were meant for byte for byte; and a slow start-up file leaves
// none of the program's own text on the screen.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;
using namespace std::chrono_literals;

constexpr const char* shells[] = {"bash", "zsh"};

class WorkspaceTypedLinesLive : public ::testing::Test, protected testing::DelegateTestEnvironment {
protected:
    WorkspaceTypedLinesLive() {
        testing::trustHostKey(knownHosts(), server);
        delegate.applicationDidFinishLaunching();
    }
    ~WorkspaceTypedLinesLive() override { quitAndDrain(); }

    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE(fs::exists("/usr/bin/zsh"),
                                "zsh is not installed (scripts/setup installs it)");
    }

    fs::path knownHosts() const { return folder.path() / "known_hosts"; }

    /// A new account (the last one goes) whose login shell is `shell`, its start-up file ending in
    /// `startup`; none without root.
    const test::TestAccount* makeAccount(const std::string& shell, const std::string& startup = "") {
        own_.reset();
        own_ = std::make_unique<test::OwnTestAccount>(shell == "zsh" ? "/usr/bin/zsh" : "/bin/bash");
        if (!own_->account())
            return nullptr;
        const test::TestAccount& account = *own_->account();
        const fs::path file = account.home / (shell == "zsh" ? ".zshrc" : ".bash_profile");
        test::writeFile(file, "HISTFILE=~/.history\nHISTSIZE=1000\nSAVEHIST=1000\n" + startup);
        EXPECT_EQ(::chown(file.c_str(), account.uid, account.gid), 0);
        return &account;
    }

    /// Connects a new tab as `account`; `meanwhile` runs on the tab while it connects. The tab once
    /// connected, else null (bounded).
    Workspace* connect(const test::TestAccount& account,
                       const std::function<void(Workspace&)>& meanwhile = {}) {
        ConnectionDraft draft;
        draft.host = server.host();
        draft.port = static_cast<std::uint16_t>(server.port());
        draft.username = account.user;
        draft.password = account.password;
        draft.profileName = "typed-lines";
        const auto outcome = testing::connectTab(delegate, draft, {}, [&](ConnectRequest& started) {
            if (Workspace* tab =
                    started.workspaceID() ? delegate.tabs().workspace(*started.workspaceID()) : nullptr;
                tab != nullptr && meanwhile)
                meanwhile(*tab);
        });
        if (!outcome || !outcome->succeeded())
            return nullptr;
        return delegate.tabs().workspace(*outcome->workspaceID);
    }

    /// Every line of the tab's terminal, scrollback included.
    static std::string allText(const Workspace& tab) {
        const TerminalEmulator& terminal = tab.terminalView()->emulator();
        std::string text;
        for (std::size_t line = 0; line < terminal.lineCount(); ++line)
            text += terminal.lineText(line) + "\n";
        return text;
    }
    static bool shows(const Workspace& tab, const std::string& text) {
        return allText(tab).find(text) != std::string::npos;
    }
    /// The hook reports from the shell's prompt, and the prompt is there to type at.
    static bool atHookedPrompt(const Workspace& tab, int reportsBefore) {
        return tab.directoryReportCount > reportsBefore && tab.terminalView()->emulator().bracketedPaste();
    }
    static void type(Workspace& tab, const std::string& keys) {
        tab.terminalView()->emulator().typeText(keys);
    }

    static test::SSHServerOptions passwords() {
        test::SSHServerOptions options;
        options.passwordAuthentication = true;
        return options;
    }

    test::TestSSHServer server{passwords()};
    testing::KnownHostsOverride knownHostsOverride{knownHosts()};

private:
    std::unique_ptr<test::OwnTestAccount> own_;
};

// The folder sync typed its line wherever the user's last key was Return: into `cat`, whose file
// then held it, and into a string left open at the continuation prompt, where its `$PWD` ran as
// part of the user's command. It is refused there with a notice and writes only at the prompt;
// a refusal leaves the panel as it was.
TEST_F(WorkspaceTypedLinesLive, TheFolderSyncWritesOnlyAtTheShellsMainPrompt) {
    for (const std::string shell : shells) {
        SCOPED_TRACE(shell);
        const test::TestAccount* account = makeAccount(shell);
        VELMORA_REQUIRE_FIXTURE(account, "an account of its own needs root");
        Workspace* tab = connect(*account);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(waitUntil([&] { return atHookedPrompt(*tab, 0); })) << allText(*tab);
        FilePanelController& panel = *tab->remotePanel();
        ASSERT_TRUE(waitUntil([&] { return panel.currentPath() == RemotePath(account->home.string()); }));
        // The user browses away: the panel no longer follows on its own.
        panel.follow().stop();
        const auto refused = [&] {
            panel.follow().resumeForSync();
            return tab->container()->subtitle().text().find("终端里正在运行程序或有未完成的输入") !=
                   std::string::npos;
        };

        type(*tab, "cat > ~/notes.txt\r");
        ASSERT_TRUE(waitUntil([&] { return !tab->terminalView()->emulator().bracketedPaste(); }));
        type(*tab, "first line\r");
        ASSERT_TRUE(waitUntil([&] { return shows(*tab, "first line"); })) << allText(*tab);
        EXPECT_TRUE(refused()) << tab->container()->subtitle().text();
        int reports = tab->directoryReportCount;
        type(*tab, "\x04");
        ASSERT_TRUE(waitUntil([&] { return atHookedPrompt(*tab, reports); })) << allText(*tab);
        EXPECT_EQ(test::readFile(account->home / "notes.txt"), "first line\n");

        // The line editor reads the continuation.
        const TerminalEmulator& terminal = tab->terminalView()->emulator();
        const std::uint64_t switchOns = terminal.bracketedPasteSwitchOns();
        type(*tab, "echo \"open\r");
        ASSERT_TRUE(waitUntil([&] {
            return terminal.bracketedPaste() && terminal.bracketedPasteSwitchOns() > switchOns;
        })) << allText(*tab);
        EXPECT_TRUE(refused()) << tab->container()->subtitle().text();
        reports = tab->directoryReportCount;
        type(*tab, "close\" > ~/said.txt\r");
        ASSERT_TRUE(waitUntil([&] { return atHookedPrompt(*tab, reports); })) << allText(*tab);
        EXPECT_EQ(test::readFile(account->home / "said.txt"), "open\nclose\n");

        // At the prompt it writes: the shell reports where it is, and the panel goes there.
        reports = tab->directoryReportCount;
        type(*tab, "cd /tmp\r");
        ASSERT_TRUE(
            waitUntil([&] { return atHookedPrompt(*tab, reports) && tab->lastReportedDirectory == "/tmp"; }));
        EXPECT_FALSE(panel.buttons().follow->isHidden()) << "a refused sync resumed following";
        reports = tab->directoryReportCount;
        panel.follow().resumeForSync();
        EXPECT_TRUE(panel.buttons().follow->isHidden()) << tab->container()->subtitle().text() << "\n"
                                                        << allText(*tab);
        ASSERT_TRUE(waitUntil([&] { return tab->directoryReportCount > reports; }));
        EXPECT_TRUE(waitUntil([&] { return panel.currentPath() == RemotePath("/tmp"); }));
        EXPECT_FALSE(shows(*tab, "printf")) << allText(*tab);
        delegate.tabs().closeForGood(tab->id());
    }
}

// Keys held while the tab connected went out in one burst behind the hook's line: the shell read
// `cat > ~/paste.txt` with the terminal still in its line editor's raw mode, and the paste that
// followed reached `cat` with most of its line ends as carriage returns. Typed the same way here,
// the file must hold the pasted text byte for byte, as plain `ssh -tt` gives it.
TEST_F(WorkspaceTypedLinesLive, KeysAndAPasteTypedWhileConnectingReachTheirCommandByteForByte) {
    std::string pasted;
    for (int line = 1; line <= 200; ++line)
        pasted += "line " + std::to_string(line) + " of the pasted text, with some words to make it longer\n";
    for (const std::string shell : shells) {
        SCOPED_TRACE(shell);
        const test::TestAccount* account = makeAccount(shell);
        VELMORA_REQUIRE_FIXTURE(account, "an account of its own needs root");
        Workspace* tab = connect(*account, [&](Workspace& connecting) {
            type(connecting, "cat > ~/paste.txt\r");
            QApplication::clipboard()->setText(QString::fromStdString(pasted));
            connecting.terminalView()->paste();
            type(connecting, "\x04");
            type(connecting, "echo done-$((6*7))\r");
        });
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(waitUntil([&] { return shows(*tab, "done-42"); })) << allText(*tab);
        const std::string written = test::readFile(account->home / "paste.txt");
        EXPECT_TRUE(written == pasted)
            << written.size() << " bytes of " << pasted.size() << ", "
            << std::count(written.begin(), written.end(), '\r') << " line ends as carriage returns";
        delegate.tabs().closeForGood(tab->id());
    }
}

// With a start-up file that took seconds, the hook's line was typed into it: the remote terminal
// echoed it, and screenfuls of the program's code stayed on the screen. It waits for the prompt.
TEST_F(WorkspaceTypedLinesLive, ASlowStartUpFileLeavesNoneOfTheProgramsTextOnScreen) {
    for (const std::string shell : shells) {
        SCOPED_TRACE(shell);
        // The start-up file's own time, not a wait of the test's.
        const test::TestAccount* account = makeAccount(shell, "sleep 4\n");
        VELMORA_REQUIRE_FIXTURE(account, "an account of its own needs root");
        Workspace* tab = connect(*account);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(waitUntil([&] { return atHookedPrompt(*tab, 0); })) << allText(*tab);
        type(*tab, "echo up-$((6*7))\r");
        ASSERT_TRUE(waitUntil([&] { return shows(*tab, "up-42"); })) << allText(*tab);
        for (const char* ours : {"_vc_a", "printf", "HISTTIMEFORMAT", "zmodload"})
            EXPECT_FALSE(shows(*tab, ours)) << ours << " on the screen:\n" << allText(*tab);
        delegate.tabs().closeForGood(tab->id());
    }
}

}  // namespace
}  // namespace velmora
