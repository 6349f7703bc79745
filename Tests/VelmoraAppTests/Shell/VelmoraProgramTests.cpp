// The real program on a virtual X server with a fresh home: it starts, records its start, takes
// tabs from the keyboard, and a SIGTERM (as a desktop session sends) ends it cleanly with the quit
// recorded.

#include <filesystem>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraAppTests/Shell/ProgramDriverScript.hpp"

namespace velmora {
namespace {

test::ProcessOptions programOptions(const test::TemporaryDirectory& home) {
    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              {"QT_QPA_PLATFORM", "xcb"}};
    options.timeout = std::chrono::seconds(280);
    return options;
}

TEST(VelmoraProgram, StartsAndQuitsOnSigtermWithTheQuitRecorded) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    // Waits for the start record; the frame's end sends SIGTERM and passes the exit status on.
    const std::string script = testing::programDriverScript(R"sh(
        await_log "启动 Velmora"
)sh");
    const auto result =
        test::runProcess({"bash", "-c", script, "run", VELMORA_PROGRAM_PATH, testing::programDriverXvfb},
                         programOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    EXPECT_NE(log.find("[应用] 启动 Velmora | 版本 0.1.0"), std::string::npos) << log << result.output;
    EXPECT_NE(log.find("[应用] 退出 Velmora | 关闭 1 个标签页"), std::string::npos) << log << result.output;
}

// Keys go through the X server's test extension to the focused window; each step waits (bounded)
// for the window title it should bring: the main window names its active tab, and the close
// question is a window of its own titled "Velmora". No step waits for a window manager's focus
// handshake: there is none.
TEST(VelmoraProgram, OpensAndClosesTabsFromTheKeyboardThenQuits) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    const std::string script = testing::programDriverScript(R"sh(
        titled() { xdotool search --name "^$1\$" >/dev/null 2>&1; }
        await_title() { within 60 titled "$1" || fail "no window titled \"$1\""; }
        # A key sent before its window has the input focus is lost.
        focused_is() { [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = "$1" ]; }
        await_focus() { within 60 focused_is "$1" || fail "\"$1\" never got the keyboard"; }
        await_title "本地终端"
        for n in 2 3 4; do
            await_focus "本地终端$([ "$n" = 2 ] || echo " $((n - 1))")"
            xdotool key --clearmodifiers ctrl+alt+n
            await_title "本地终端 $n"
        done
        # The new-tab key opens the connection form; Escape closes it without a tab.
        await_focus "本地终端 4"
        xdotool key --clearmodifiers ctrl+shift+t
        await_focus "新建会话"
        xdotool key Escape
        # The closed tab still runs its shell, so the close is asked first; Return confirms.
        await_focus "本地终端 4"
        xdotool key --clearmodifiers ctrl+shift+w
        await_focus "Velmora"
        xdotool key Return
        await_title "本地终端 3"
)sh");
    const auto result =
        test::runProcess({"bash", "-c", script, "run", VELMORA_PROGRAM_PATH, testing::programDriverXvfb},
                         programOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    EXPECT_NE(log.find("[应用] 退出 Velmora | 关闭 3 个标签页"), std::string::npos) << log << result.output;
}

// Alt, Down opens the first menu from the keyboard; Escape closes it. The bar kept the keyboard
// then (a hollow cursor, keys lost until a click): what is typed next must reach the shell.
TEST(VelmoraProgram, AMenuOpenedWithAltGivesTheKeyboardBackOnEscape) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    const std::string script = testing::programDriverScript(R"sh(
        windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
        windows_are() { [ "$(windows)" = "$1" ]; }
        exists() { [ -e "$1" ]; }
        await_window "本地终端"
        await_focus "$shown"
        xdotool key alt
        xdotool key Down
        within 60 windows_are 2 || fail "Alt, Down opened no menu"
        xdotool key Escape
        within 60 windows_are 1 || fail "Escape left the menu open"
        xdotool type --delay 20 "touch $HOME/typed"
        xdotool key Return
        within 30 exists "$HOME/typed" || fail "what was typed after Escape never reached the shell"
)sh");
    const auto result =
        test::runProcess({"bash", "-c", script, "run", VELMORA_PROGRAM_PATH, testing::programDriverXvfb},
                         programOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

}  // namespace
}  // namespace velmora
