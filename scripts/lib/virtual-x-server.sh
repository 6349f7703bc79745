# shellcheck shell=bash
# A virtual X server of the caller's own, for the tests, scripts and bench drivers that run the
# real program. Sourced by bash; it sets no trap, so the caller's EXIT trap calls stop_x_server.
#
#   start_x_server XVFB FOLDER [SCREEN]
#       Starts XVFB (a path, or a name on PATH) with SCREEN (default 1280x800x24) on a display it
#       picks itself (-displayfd), so servers started side by side never share one. Its display
#       number goes to FOLDER/x-display and its output to FOLDER/x-server.log (FOLDER is made
#       when missing). Waits until a
#       client is served there, then exports DISPLAY; one that reported a display but does not
#       answer is replaced (three tries). Returns 1, having said why, when none answers.
#   stop_x_server
#       SIGTERM, so that its socket goes with it; SIGKILL if it is still there 10 s later.
#   x_server_output
#       The end of what the server said, for a failure message.
#   print_output TITLE FILE [LIMIT]
#       FILE under a TITLE line: whole up to LIMIT bytes (default 16384), else its first quarter
#       and its last three quarters of that, so the first error and the last words both show.
#
# -noreset: an X server resets when its last client leaves, and a reset drops every client still
# in its connection set-up. The probe that proves the server answers is its first client; on a
# busy machine a program that connects before the server has handled the probe's leaving is
# accepted, then dropped by the reset ("could not connect to display"). Without resets no client
# is ever dropped.
# -r (no auto-repeat): xdotool presses and releases a key in two requests; on a busy machine the
# release can come after the repeat delay, and the server repeats the key (two new tabs for one
# Ctrl+Alt+N).
# Xvfb 21 started with -displayfd writes no lock file: the sockets alone decide who holds a
# display number.

print_output() {
    local title=$1 file=$2 limit=${3:-16384} size
    [ -f "$file" ] || { echo "$title: none (no $file)"; return 0; }
    size=$(stat -c %s "$file")
    if [ "$size" -le "$limit" ]; then
        echo "$title:"
        cat "$file"
    else
        echo "$title (its first $((limit / 4)) and last $((limit * 3 / 4)) of $size bytes):"
        head -c $((limit / 4)) "$file"
        printf '\n[...]\n'
        tail -c $((limit * 3 / 4)) "$file"
    fi
    echo
}

# Without the lines of the display numbers it found taken while it picked one: beside many other
# servers they alone would fill the bound.
x_server_output() {
    [ -n "${x_server_folder:-}" ] && [ -f "$x_server_folder/x-server.log" ] || return 0
    grep -v -e 'SocketCreateListener() failed$' -e 'MakeAllCOTSServerListeners: server already running$' \
        "$x_server_folder/x-server.log" >"$x_server_folder/x-server.said" || true
    print_output "the X server's output" "$x_server_folder/x-server.said" 4096
}

stop_x_server() {
    [ -n "${x_server:-}" ] || return 0
    kill -TERM "$x_server" 2>/dev/null || true
    local end=$((SECONDS + 10))
    while kill -0 "$x_server" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
    kill -KILL "$x_server" 2>/dev/null || true
    wait "$x_server" 2>/dev/null || true
    x_server=""
}

# Succeeds once the server on $DISPLAY answers a client.
x_server_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }

start_x_server() {
    local xvfb=$1 screen=${3:-1280x800x24} attempt end
    x_server_folder=$2
    local display_file=$x_server_folder/x-display log=$x_server_folder/x-server.log
    mkdir -p "$x_server_folder"
    : >"$log"
    for attempt in 1 2 3; do
        rm -f "$display_file"
        echo "== try $attempt" >>"$log"
        "$xvfb" -displayfd 3 -noreset -r -screen 0 "$screen" -nolisten tcp 3>"$display_file" >>"$log" 2>&1 </dev/null &
        x_server=$!
        # Deadlines, not counts of tries: a loaded machine gets the same time.
        end=$((SECONDS + 60))
        until [ -s "$display_file" ] || ! kill -0 "$x_server" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; do
            sleep 0.1
        done
        if [ -s "$display_file" ]; then
            DISPLAY=":$(head -n 1 "$display_file")"
            export DISPLAY
            end=$((SECONDS + 20))
            until x_server_answers || ! kill -0 "$x_server" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; do
                sleep 0.1
            done
            x_server_answers && return 0
            echo "the X server on $DISPLAY does not answer (try $attempt)"
        else
            echo "the X server reported no display (try $attempt)"
        fi
        stop_x_server
    done
    echo "no X server answers"
    x_server_output
    return 1
}
