// A workspace on the user's real login shell: a command's output shows, and ten thousand typed
// bytes, each its own write, reach the shell in order. A remote tab on a real bash or zsh: what the
// user types while it connects, and typing at the first prompt while the folder hook is typed,
// reach the shell as typed.

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using testing::waitUntil;
using namespace std::chrono_literals;

TEST(WorkspaceShell, RunsEchoAndKeepsTenThousandTypedBytesInOrder) {
    testing::TestThemes themes;
    BackgroundReaper reaper;
    test::TemporaryDirectory folder;
    Workspace workspace(Workspace::Kind::local, QStringLiteral("本地终端"),
                        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::makeVolatile()),
                        testing::terminalFont(), &themes.manager, &reaper);
    const auto channel = workspace.startLocalShell(folder.path().string());
    ASSERT_NE(channel, nullptr) << "the pseudo-terminal could not be created";
    EXPECT_EQ(workspace.phase(), Workspace::Phase::connected);
    TerminalEmulator& emulator = workspace.terminalView()->emulator();
    const auto screenHas = [&](const std::string& text) {
        return emulator.screenText().find(text) != std::string::npos;
    };

    emulator.typeText("echo ready-$((6*7))\r");
    ASSERT_TRUE(waitUntil([&] { return screenHas("ready-42"); })) << emulator.screenText();

    // Typing starts once the shell runs the commands, with the terminal in its usual line mode.
    // Lines stay under that mode's length limit; each character is typed on its own.
    emulator.typeText("stty -echo; echo go-$((6*7)); cat > typed.txt; stty echo; echo done-$((6*7))\r");
    ASSERT_TRUE(waitUntil([&] { return screenHas("go-42"); })) << emulator.screenText();
    std::string expected;
    for (int line = 0; line < 100; ++line) {
        for (int i = 0; i < 99; ++i) {
            const char c = static_cast<char>('!' + (line * 99 + i) % 94);
            emulator.typeCharacter(static_cast<char32_t>(c));
            expected += c;
        }
        emulator.keyPress(TerminalKey::enter);
        expected += '\n';
    }
    ASSERT_EQ(expected.size(), 10'000u);
    emulator.typeCharacter(U'd', {.control = true});  // end of input for cat
    ASSERT_TRUE(waitUntil([&] { return screenHas("done-42"); })) << emulator.screenText();
    std::ifstream file(folder.path() / "typed.txt", std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), expected);
}

/// A remote tab of `shell` whose connection has not come yet; `bindShell` binds a channel on which a
/// real bash or zsh, set up by start-up files in `folder`, shows the prompt "ready> ".
class RemoteTabOnRealShell {
public:
    RemoteTabOnRealShell(std::string shell, const std::filesystem::path& folder)
        : shell_(std::move(shell)),
          folder_(folder),
          workspace_(Workspace::Kind::remote, QStringLiteral("远端"),
                     std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::makeVolatile()),
                     testing::terminalFont(), &themes_.manager, &reaper_) {
        workspace_.loginShell = shell_;
        const std::string history = (folder_ / ".history").string();
        test::writeFile(folder_ / ".history", "echo seeded-last\n");
        test::writeFile(folder_ / (shell_ == "zsh" ? ".zshrc" : ".bashrc"),
                        "PS1='ready> '\nHISTFILE=" + history + "\nHISTSIZE=1000\nSAVEHIST=1000\n");
    }
    ~RemoteTabOnRealShell() {
        if (channel_)
            channel_->close();
    }

    [[nodiscard]] bool bindShell() {
        channel_ = LocalPTYChannel::make(workspace_.terminalView()->terminalColumns(),
                                         workspace_.terminalView()->terminalRows(), folder_.string());
        if (!channel_)
            return false;
        // What the server's side runs before the shell takes the terminal.
        const std::string dir = folder_.string();
        const std::string start =
            "exec env -i HOME=" + dir + " ZDOTDIR=" + dir + " TERM=xterm-256color PATH=/usr/bin:/bin " +
            (shell_ == "zsh" ? "zsh -i" : "bash --rcfile " + dir + "/.bashrc -i") + "\n";
        channel_->write(std::span(reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
        workspace_.bind(channel_);
        workspace_.setPhase(Workspace::Phase::connected);
        return true;
    }
    TerminalEmulator& emulator() { return workspace_.terminalView()->emulator(); }
    bool screenHas(const std::string& text) {
        return emulator().screenText().find(text) != std::string::npos;
    }
    /// A key every 300 ms, as a person types.
    void typeSlowly(const std::string& text) {
        for (const char c : text) {
            emulator().typeText(std::string(1, c));
            (void)waitUntil([] { return false; }, 300ms);
        }
    }

private:
    testing::TestThemes themes_;
    BackgroundReaper reaper_;
    const std::string shell_;
    const std::filesystem::path folder_;
    Workspace workspace_;
    std::shared_ptr<LocalPTYChannel> channel_;
};

TEST(WorkspaceShell, KeysTypedWhileConnectingAndAtTheFirstPromptRunAsTyped) {
    for (const char* shell : {"bash", "zsh"}) {
        const bool installed = std::filesystem::exists(std::string("/usr/bin/") + shell) ||
                               std::filesystem::exists(std::string("/bin/") + shell);
        VELMORA_REQUIRE_FIXTURE(installed, shell << " is not installed (scripts/setup installs it)");
    }
    for (const char* shell : {"bash", "zsh"}) {
        SCOPED_TRACE(shell);
        {
            // Typed before the shell exists: it runs once the shell is there.
            test::TemporaryDirectory folder;
            RemoteTabOnRealShell tab(shell, folder.path());
            tab.emulator().typeText("echo early-$((6*7))\r");
            ASSERT_TRUE(tab.bindShell());
            EXPECT_TRUE(waitUntil([&] { return tab.screenHas("early-42"); }, 30s))
                << tab.emulator().screenText();
        }
        {
            // Typed slowly from the moment the first prompt shows, while the folder hook is typed.
            test::TemporaryDirectory folder;
            RemoteTabOnRealShell tab(shell, folder.path());
            ASSERT_TRUE(tab.bindShell());
            ASSERT_TRUE(waitUntil([&] { return tab.screenHas("ready>"); }, 30s))
                << tab.emulator().screenText();
            tab.typeSlowly("echo slow-$((6*7))\r");
            EXPECT_TRUE(waitUntil([&] { return tab.screenHas("slow-42"); }, 30s))
                << tab.emulator().screenText();
            // None of the user's words became a function.
            tab.emulator().typeText("type echo\r");
            EXPECT_TRUE(waitUntil([&] { return tab.screenHas("echo is a shell builtin"); }, 30s))
                << tab.emulator().screenText();
        }
    }
}

}  // namespace
}  // namespace velmora
