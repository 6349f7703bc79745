// The real program on a virtual X server: tabs dragged with the pointer (through the X server's
// test extension) out of the main window into windows of their own and back, while a remote tab
// on the test sshd keeps its one session and its terminal through every move, and the detached
// window's View commands act on that window.

#include <filesystem>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraAppTests/Shell/ProgramDriverScript.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Every wait is bounded and polls for what the step should bring: a window, a line of the
// operation log, or a file a shell wrote. Without a window manager the program places its windows
// itself: the main window centred, 40 px from the screen's left and right edges, and each detached
// window 20 px inside the screen with its top at the main window's strip's bottom edge or lower,
// so the main strip stays uncovered.
constexpr const char* steps = R"sh(
    out="$3"; remote="$4"
    windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | sort; }
    count_is() { [ "$(windows "$1" | wc -l)" = "$2" ]; }
    await_windows() { within 60 count_is "$1" "$2" || fail "not $2 windows titled \"$1\""; }
    # Exactly one window is titled $1, and it is not window $2 (when given); it is kept in $found.
    # A window is taken from a check that passed, never from one more search: while windows come
    # and go, a search can answer nothing.
    one_titled() {
        found=$(windows "$1")
        [ -n "$found" ] && [ "$(echo "$found" | wc -l)" = 1 ] && [ "$found" != "${2:-}" ]
    }
    only_is() { one_titled "$1" && [ "$found" = "$2" ]; }
    logged_times() { [ "$(grep -c "$1" "$log" 2>/dev/null)" = "$2" ]; }
    await_log() { within 60 logged_times "$1" "$2" || fail "not $2 \"$1\" in the operation log"; }
    # Types a command (by default `echo NAME`) into the focused terminal until the file NAME it
    # writes appears; the shell may still be starting when the first try arrives.
    run_in() {
        within 60 has_focus "$1" || fail "window $1 never got the keyboard"
        for _ in 1 2 3 4 5 6; do
            xdotool type --delay 10 "${3:-echo $2} > $out/$2"; xdotool key Return
            within 10 test -s "$out/$2" && return 0
        done
        fail "no \"$2\" from the terminal of window $1"
    }
    # The middle of a window's tab strip, below its menu bar.
    strip=42
    # Sets X, Y, WIDTH and HEIGHT to window $1's frame.
    geometry_of() {
        local shell
        shell=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) && [ -n "$shell" ] && eval "$shell"
    }
    await_geometry() { within 60 geometry_of "$1" || fail "no frame of window $1"; }
    # Presses the first tab of a window's strip and carries it to a screen point.
    drag_first_tab() {
        await_geometry "$1"
        xdotool mousemove $((X + 30)) $((Y + strip)) mousedown 1 mousemove $((X + 40)) $((Y + strip + 1)) \
            mousemove $((($2 + X) / 2)) $((($3 + Y) / 2)) mousemove "$2" "$3" mouseup 1
    }

    within 60 one_titled "$remote" || fail "not 1 window titled \"$remote\""
    main=$found
    await_log "连接成功" 1
    run_in "$main" r1

    # The local tab (first) goes over empty desktop at the left into a window of its own.
    drag_first_tab "$main" 10 300
    await_log "分离终端窗口" 1
    await_windows "本地终端" 1

    # The remote tab, now the main window's only one, goes out at the right; the main window gets
    # a new local terminal whose shell runs.
    drag_first_tab "$main" 1270 100
    await_log "分离终端窗口" 2
    await_windows "本地终端" 2
    within 60 one_titled "$remote" "$main" || fail "the remote tab did not leave the main window"
    detached=$found
    run_in "$main" m1
    run_in "$detached" r2

    # The remote panel command in the detached window changes that window's terminal size; the
    # main window's choice, kept in the settings, stays as it was (checked by the test).
    run_in "$detached" size1 "stty size"
    xdotool key ctrl+alt+2
    resized() {
        rm -f "$out/size2"; run_in "$detached" size2 "stty size"
        [ "$(cat "$out/size2")" != "$(cat "$out/size1")" ]
    }
    within 60 resized || fail "the remote panel command left the detached terminal at $(cat "$out/size1")"

    # Carried onto the main window's strip, the detached window's last tab moves back and its
    # window closes.
    await_geometry "$main"
    drag_first_tab "$detached" $((X + 400)) $((Y + strip))
    await_log "移动标签窗口" 1
    # The detached window keeps the title until it closes: wait for the main window to be the one.
    within 60 only_is "$remote" "$main" || fail "the remote tab is not back in the main window"
    run_in "$main" r3
)sh";

TEST(TabDragProgram, TabsLeaveAndReturnToTheMainWindowWithTheirSessions) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    test::TemporaryDirectory keys("velmora-drag-keys");
    // The remote shell may run as another account: it writes into a folder anyone may write to.
    test::TemporaryDirectory out("velmora-drag-out");
    fs::permissions(out.path(), fs::perms::all);
    test::TestSSHServer server;
    const auto key = test::generateKey(keys.path(), test::KeyType::ed25519);
    server.authorizeKey(key);
    const fs::path knownHosts = keys.path() / "known_hosts";
    test::writeFile(knownHosts,
                    "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.hostKeyPublicLine() + "\n");
    const std::string user = test::TestSSHServer::loginUser();

    test::ProcessOptions options;
    options.setEnvironment = testing::programKeyLaunchEnvironment(home.path(), server.host(), server.port(),
                                                                  user, key.privateKey, knownHosts);
    // Without QT_QPA_PLATFORM the program picks X11 itself.
    options.unsetEnvironment = {"QT_QPA_PLATFORM"};
    options.timeout = std::chrono::seconds(280);
    const auto result =
        test::runProcess({"bash", "-c", testing::programDriverScript(steps), "run", VELMORA_PROGRAM_PATH,
                          testing::programDriverXvfb, out.path().string(), user + "@127.0.0.1"},
                         options);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    for (const char* written : {"r1", "m1", "r2", "r3"})
        EXPECT_TRUE(fs::exists(out.path() / written)) << written;
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    // One session all along: the remote tab never reconnected.
    EXPECT_EQ(log.find("发起连接"), log.rfind("发起连接")) << log;
    EXPECT_NE(log.find("[应用] 分离终端窗口 | 本地终端"), std::string::npos) << log;
    EXPECT_NE(log.find("[应用] 分离终端窗口 | " + user + "@127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("[应用] 移动标签窗口 | " + user + "@127.0.0.1"), std::string::npos) << log;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / ".config")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test::readFile(entry.path()).find("filePanelVisible"), std::string::npos)
                << entry.path();
        }
    }
}

}  // namespace
}  // namespace velmora
