#pragma once

// The shell lines that give a driven program a virtual X server of its own. `start_x_server XVFB
// FILE` starts one that picks a free display itself (-displayfd, written to FILE), waits until a
// client is served there and exports DISPLAY; one that reported a display but does not answer is
// replaced (three tries), so no program starts without a screen. It is stopped with SIGTERM on
// every way out, so that its lock file and socket go with it: one killed outright leaves them for
// the next server that picks the same display number. Ends the script with 89 when none answers.

#include <string_view>

namespace velmora::test {

inline constexpr std::string_view virtualXServer = R"sh(
    stop_x_server() {
        [ -n "${server:-}" ] || return 0
        kill -TERM "$server" 2>/dev/null
        for _ in $(seq 1 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$server" 2>/dev/null; wait "$server" 2>/dev/null
        server=""
    }
    start_x_server() {
        trap stop_x_server EXIT
        for attempt in 1 2 3; do
            rm -f "$2"
            "$1" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$2" >/dev/null 2>&1 </dev/null &
            server=$!
            for _ in $(seq 1 600); do [ -s "$2" ] && break; sleep 0.1; done
            [ -s "$2" ] || { echo "no X server"; exit 89; }
            export DISPLAY=":$(head -n 1 "$2")"
            for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.1; done
            echo "the X server on $DISPLAY does not answer (try $attempt)"
            stop_x_server
        done
        echo "no X server answers"; exit 89
    }
)sh";

}  // namespace velmora::test
