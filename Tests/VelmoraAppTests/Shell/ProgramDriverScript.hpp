#pragma once

// The common frame of the scripts that drive the real program on a virtual X server with
// xdotool. Run as `bash -c SCRIPT run PROGRAM XVFB [more...]`. The X server picks a free display
// itself (-displayfd), so runs beside other virtual X servers never share one. It and the program
// write into files in a hidden folder of the program's home (out of its panels' sight), off the
// test's pipe, whose end of file the test waits for; on every way out the script prints the end
// of both (bounded) and stops the server, so a failure message says what they said. Between the
// start and the end the test's own steps use `$pid`, `$log` (the operation log) and
// `fail MESSAGE`, which prints the visible windows' titles and the log and ends with 90.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "Support/FixtureRequirement.hpp"
#include "Support/VirtualXServer.hpp"

namespace velmora::testing {

// The X server the scripts start and the tool they drive the program with.
inline constexpr const char* programDriverXvfb = "/usr/bin/Xvfb";
inline constexpr const char* programDriverXdotool = "/usr/bin/xdotool";

inline constexpr std::string_view programDriverStart = R"sh(
    driver_exit() {
        local status=$?
        print_output "the program's output" "$HOME/.driver/program.log"
        x_server_output
        stop_x_server
        exit "$status"
    }
    trap driver_exit EXIT
    start_x_server "$2" "$HOME/.driver" || exit 89
    log="$HOME/.velmora/operations.log"
    "$1" </dev/null >"$HOME/.driver/program.log" 2>&1 & pid=$!
    fail() {
        echo "$1"; xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null; cat "$log" 2>/dev/null
        kill -KILL "$pid"; wait "$pid"; exit 90
    }
    # Runs a check until it passes or $1 seconds have gone by: a deadline, not a count of tries, so
    # a loaded machine or a sanitizer build gets the same time. The program's end fails at once.
    within() {
        local end=$((SECONDS + $1))
        shift
        until "$@"; do
            kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $*"
            [ "$SECONDS" -lt "$end" ] || return 1
            sleep 0.1
        done
    }
)sh";

// Waits that steps may share, each bounded (generously: a step may wait on a sanitizer build on a
// busy machine): `window TITLE` (the first visible window of exactly that title), `await_window
// TITLE` (which keeps that window in `$shown`: while windows come and go a search can answer
// nothing, so a window is taken from the check that passed, not from one more search), `await_log
// TEXT` (a line of the operation log) and `await_focus WINDOW` (asks for the keyboard until the
// window has it; no window never has it).
inline constexpr std::string_view programDriverWaits = R"sh(
    window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
    window_shown() { shown=$(window "$1"); [ -n "$shown" ]; }
    await_window() { within 60 window_shown "$1" || fail "no window titled \"$1\""; }
    logged() { grep -q "$1" "$log" 2>/dev/null; }
    await_log() { within 60 logged "$1" || fail "no \"$1\" in the operation log"; }
    has_focus() {
        [ -n "$1" ] || return 1
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
        xdotool windowfocus "$1" 2>/dev/null
        return 1
    }
    await_focus() { within 60 has_focus "$1" || fail "window $1 never got the keyboard"; }
)sh";

// Ends the program as a desktop session would (SIGTERM, bounded); the script's status is its own.
inline constexpr std::string_view programDriverEnd = R"sh(
    kill -TERM "$pid"
    for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { echo "still running after SIGTERM"; kill -KILL "$pid"; }
    wait "$pid")sh";

/// The environment of a program in a home of its own that connects at launch to host:port as
/// `user` with the key file, trusting the keys `knownHosts` holds.
inline std::map<std::string, std::string> programKeyLaunchEnvironment(
    const std::filesystem::path& home, const std::string& host, int port, const std::string& user,
    const std::filesystem::path& key, const std::filesystem::path& knownHosts) {
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"VELMORA_HOST", host},
            {"VELMORA_PORT", std::to_string(port)},
            {"VELMORA_USER", user},
            {"VELMORA_KEY_PATH", key.string()},
            {"VELMORA_KNOWN_HOSTS", knownHosts.string()}};
}

/// A whole driver script: the start, the shared waits, the test's `steps`, the end.
inline std::string programDriverScript(std::string_view steps) {
    return std::string(test::virtualXServer) + std::string(programDriverStart) +
           std::string(programDriverWaits) + std::string(steps) + std::string(programDriverEnd);
}

}  // namespace velmora::testing

// Skips a test whose X server or xdotool is missing (fails under CI).
#define VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS()                                                     \
    do {                                                                                           \
        VELMORA_REQUIRE_FIXTURE(std::filesystem::exists(::velmora::testing::programDriverXvfb),    \
                                "Xvfb is not installed (scripts/setup installs it)");              \
        VELMORA_REQUIRE_FIXTURE(std::filesystem::exists(::velmora::testing::programDriverXdotool), \
                                "xdotool is not installed (scripts/setup installs it)");           \
    } while (false)
