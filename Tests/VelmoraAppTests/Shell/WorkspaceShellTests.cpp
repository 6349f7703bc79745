// A workspace on the user's real login shell: a command's output shows, and ten thousand typed
// bytes, each its own write, reach the shell in order.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora
