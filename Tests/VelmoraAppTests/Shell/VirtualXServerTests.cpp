// The virtual X server the program tests and scripts start: it keeps a client that connects just
// as the last one leaves, repeats no key however late its release comes, and when it or the
// program fails, what they said is in the message.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/VirtualXServer.hpp"
#include "VelmoraAppTests/Shell/ProgramDriverScript.hpp"

namespace velmora {
namespace {

test::ProcessOptions scriptOptions(const test::TemporaryDirectory& home) {
    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()}};
    options.timeout = std::chrono::seconds(280);
    return options;
}

// An X server that resets when its last client leaves drops the clients still in their connection
// set-up: the program, started as soon as the probe had its answer, connected before the server had
// handled the probe's leaving and was told "could not connect to display" on a busy machine. Forced
// here: the server is held (SIGSTOP) while its only client leaves and another connects, then let go.
// Run as `bash -c SCRIPT run XVFB FOLDER`.
constexpr const char* lastClientLeaves = R"sh(
    probe=""; client=""
    finish() {
        local status=$?
        [ -z "${x_server:-}" ] || kill -CONT "$x_server" 2>/dev/null
        [ -z "$probe" ] || kill -KILL "$probe" 2>/dev/null
        [ -z "$client" ] || kill -KILL "$client" 2>/dev/null
        x_server_output
        stop_x_server
        exit "$status"
    }
    trap finish EXIT
    start_x_server "$1" "$2" || exit 89
    # A client of our own that stays connected once served, so that it leaves only when told.
    coproc PROBE { exec xdotool getdisplaygeometry sleep 600 2>/dev/null; }
    probe=$PROBE_PID
    read -r -t 60 geometry <&"${PROBE[0]}" || { echo "the first client was not served"; exit 1; }
    echo "served $geometry"
    kill -STOP "$x_server"
    kill -KILL "$probe"; wait "$probe" 2>/dev/null; probe=""
    xdotool getdisplaygeometry >"$2/client.out" 2>&1 & client=$!
    # The kernel completes the connection while the server is held: the client's socket is connected
    # (state 03 in /proc/net/unix).
    connected() {
        local fd inode
        for fd in /proc/"$client"/fd/*; do
            inode=$(readlink "$fd" 2>/dev/null) || continue
            case "$inode" in socket:*) ;; *) continue ;; esac
            inode=${inode#socket:[}; inode=${inode%]}
            awk -v inode="$inode" '$7 == inode && $6 == "03" { found = 1 } END { exit !found }' \
                /proc/net/unix && return 0
        done
        return 1
    }
    end=$((SECONDS + 60))
    until connected; do
        kill -0 "$client" 2>/dev/null ||
            { echo "the client ended before it connected: $(cat "$2/client.out")"; exit 1; }
        [ "$SECONDS" -lt "$end" ] || { echo "the client never connected"; exit 1; }
        sleep 0.1
    done
    kill -CONT "$x_server"
    wait "$client"; status=$?; client=""
    [ "$status" = 0 ] || { echo "the client was dropped: $(cat "$2/client.out")"; exit 1; }
    echo "the client was served: $(cat "$2/client.out")"
)sh";

TEST(VirtualXServer, KeepsAClientThatConnectsAsTheLastOneLeaves) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    const auto result = test::runProcess({"bash", "-c", std::string(test::virtualXServer) + lastClientLeaves,
                                          "run", testing::programDriverXvfb, home.path().string()},
                                         scriptOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("the client was served: 1280 800"), std::string::npos) << result.output;
}

// xdotool presses and releases a key in two requests. On a busy machine the release came after the
// server's repeat delay and the server repeated the key: one Ctrl+Alt+N opened two tabs. A key held
// longer than that delay (660 ms unless set) is pressed once. Run as `bash -c SCRIPT run XVFB FOLDER`.
constexpr const char* heldKey = R"sh(
    events=""
    finish() {
        local status=$?
        [ -z "$events" ] || kill "$events" 2>/dev/null
        x_server_output
        stop_x_server
        exit "$status"
    }
    trap finish EXIT
    start_x_server "$1" "$2" || exit 89
    # xev prints each key event of its window as it comes.
    said="$2/events"
    xev -event keyboard >"$said" 2>&1 & events=$!
    # Runs a check until it passes, for at most 60 seconds.
    within() {
        local end=$((SECONDS + 60))
        until "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.1; done
    }
    window=""
    shown() {
        window=$(xdotool search --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
        [ -n "$window" ]
    }
    within shown || { echo "no window of xev"; exit 1; }
    focused() {
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && return 0
        xdotool windowfocus "$window"
        return 1
    }
    within focused || { echo "xev's window never got the keyboard"; exit 1; }
    xdotool keydown a
    sleep 2
    xdotool keyup a
    count() { grep -c "^$1 event" "$said"; }
    released() { [ "$(count KeyRelease)" -ge 1 ] && [ "$(count KeyRelease)" -ge "$(count KeyPress)" ]; }
    within released || { echo "xev saw no release"; cat "$said"; exit 1; }
    echo "presses: $(count KeyPress)"
)sh";

TEST(VirtualXServer, AKeyHeldDownIsPressedOnce) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    VELMORA_REQUIRE_FIXTURE(std::filesystem::exists("/usr/bin/xev"),
                            "xev is not installed (scripts/setup installs x11-utils)");
    test::TemporaryDirectory home;
    const auto result = test::runProcess({"bash", "-c", std::string(test::virtualXServer) + heldKey, "run",
                                          testing::programDriverXvfb, home.path().string()},
                                         scriptOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("presses: 1\n"), std::string::npos) << result.output;
}

// A server that cannot start and a program that ends at its start: the failure says, in their own
// words, why.
TEST(VirtualXServer, AFailureCarriesWhatTheServerAndTheProgramSaid) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    {
        SCOPED_TRACE("a screen the server cannot make");
        test::TemporaryDirectory home;
        const auto result = test::runProcess(
            {"bash", "-c", std::string(test::virtualXServer) + R"sh(start_x_server "$1" "$2" nonsense)sh",
             "run", testing::programDriverXvfb, home.path().string()},
            scriptOptions(home));
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_NE(result.output.find("no X server answers"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Invalid screen configuration nonsense"), std::string::npos)
            << result.output;
    }
    {
        SCOPED_TRACE("a program without its display platform");
        test::TemporaryDirectory home;
        test::ProcessOptions options = scriptOptions(home);
        options.setEnvironment["QT_QPA_PLATFORM"] = "velmora-no-such-platform";
        const auto result =
            test::runProcess({"bash", "-c", testing::programDriverScript(R"sh(await_log "启动 Velmora")sh"),
                              "run", VELMORA_PROGRAM_PATH, testing::programDriverXvfb},
                             options);
        EXPECT_EQ(result.exitStatus, 90) << result.output;
        EXPECT_NE(result.output.find("the program ended while waiting for"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("the program's output:"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("velmora-no-such-platform"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("the X server's output:"), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace velmora
