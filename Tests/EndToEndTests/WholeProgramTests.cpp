// The real program as a user meets it: on a virtual X server with a fresh home, driven only by
// keys and clicks through the X server's test extension, against the test sshd with the run's
// own account. It connects with a password, types in the remote terminal, browses, uploads and
// downloads through the remote panel (past a stale partial file), forwards through SOCKS, reconnects by
// itself after its sshd session is killed, and quits. Each step leaves a screenshot in the build tree.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "Support/VirtualXServer.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Every wait is bounded and polls for what the step should bring: a focused window, a line of the
// operation log, the clipboard's text, a file. Without a window manager nobody hands the keyboard
// back to the main window after a dialog closes, so the driver does (as a window manager would).
// Menus are chosen with the arrow keys once their popup is on screen.
constexpr const char* driver = R"sh(
    set -u
    rm -f "$SHOTS"/*.png "$SHOTS/program.log"
    e2e_exit() {
        local status=$?
        print_output "the program's output (whole in $SHOTS/program.log)" "$SHOTS/program.log"
        x_server_output
        stop_x_server
        exit "$status"
    }
    trap e2e_exit EXIT
    start_x_server Xvfb "$HOME/.x-server" || exit 89
    log="$HOME/.velmora/operations.log"
    remote="$E2E_USER@127.0.0.1"
    "$PROGRAM" </dev/null >"$SHOTS/program.log" 2>&1 & pid=$!

    step=0
    shot() {
        step=$((step + 1))
        import -window root "$SHOTS/$(printf %02d "$step")-$1.png" 2>/dev/null
    }
    fail() {
        echo "FAILED: $1"
        shot failed
        echo "windows:"; xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null
        echo "focus: $(xdotool getwindowfocus getwindowname 2>/dev/null)"
        echo "operation log:"; cat "$log" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null; wait "$pid"; exit 90
    }
    alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended during: $1"; }
    # Runs a check until it passes or $1 seconds have gone by (a deadline, not a count, so a
    # loaded machine gets the same time).
    within() {
        local end=$((SECONDS + $1))
        shift
        until "$@"; do
            [ "$SECONDS" -lt "$end" ] || return 1
            sleep 0.1
        done
    }
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    focused() { xdotool getwindowfocus getwindowname 2>/dev/null; }
    focus_starts() {
        alive "waiting for the window \"$1\""
        case "$(focused)" in "$1"*) return 0 ;; esac
        return 1
    }
    # Waits for the keyboard to be in a window whose title starts with $1.
    await_focus() {
        within 30 focus_starts "$1" || fail "the keyboard never reached a window titled \"$1\" (it is in \"$(focused)\")"
    }
    take_focus() {
        local window
        alive "waiting for the window \"$1\""
        window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$window" ] || return 1
        [ "$(focused)" = "$1" ] && return 0
        xdotool windowfocus "$window" 2>/dev/null
        return 1
    }
    # Gives the keyboard to the window titled exactly $1, waiting up to $2 seconds (30 unless told).
    focus_window() { within "${2:-30}" take_focus "$1" || fail "no window titled \"$1\" took the keyboard"; }
    logged() {
        alive "waiting for \"$1\" in the operation log"
        [ -n "${3:-}" ] && grep -q -- "$3" "$log" 2>/dev/null && fail "\"$3\" in the operation log"
        [ "$(grep -c -- "$1" "$log" 2>/dev/null)" -ge "$2" ]
    }
    # Waits for $2 lines with $1 in the operation log; a line with $3 fails at once.
    await_log() { within 60 logged "$@" || fail "not $2 \"$1\" in the operation log"; }
    # The main window's frame, and points in its terminal and in its remote panel's table.
    main_frame() {
        local window shell
        window=$(xdotool search --onlyvisible --name "^$remote\$" 2>/dev/null | head -n 1)
        [ -n "$window" ] && shell=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null) &&
            [ -n "$shell" ] && eval "$shell"
    }
    frame() { within 30 main_frame || fail "no main window to click in"; }
    click_terminal() { frame; xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 60)) click "${1:-1}"; }
    click_remote_table() { frame; xdotool mousemove $((X + WIDTH - 170)) $((Y + HEIGHT - 90)) click 1; }
    popups() { xdotool search --onlyvisible --class velmora 2>/dev/null | wc -l; }
    more_popups() { [ "$(popups)" -gt "$1" ]; }
    # Opens a menu with the command after $1, waits for it, and takes its $1-th item.
    choose() {
        local item=$1 before
        shift
        before=$(popups)
        "$@"
        within 20 more_popups "$before" || return 1
        for _ in $(seq 1 "$item"); do xdotool key Down; done
        xdotool key Return
    }
    clipboard() { xclip -o -selection clipboard 2>/dev/null; }
    forget_clipboard() { printf 'nothing yet' | xclip -selection clipboard >/dev/null 2>&1; }
    clipboard_is() { [ "$(clipboard)" = "$1" ]; }
    clipboard_changed() { [ "$(clipboard)" != "nothing yet" ]; }
    # The terminal's screen, through its own select-all (context menu) and copy (Ctrl+Shift+C).
    screen_text() {
        forget_clipboard
        choose 3 click_terminal 3 || return 1
        xdotool key --clearmodifiers ctrl+shift+c
        within 10 clipboard_changed && clipboard
    }
    # Types a command into the remote terminal until the file it writes appears.
    run_remote() {
        for _ in 1 2 3 4 5; do
            xdotool type --delay 10 "$1"; xdotool key Return
            within 10 test -s "$2" && return 0
        done
        fail "the remote shell never ran: $1"
    }
    # Selects an entry of the remote panel by typing its name, and proves it with the panel's
    # "拷贝远端路径".
    select_entry() {
        for _ in $(seq 1 10); do
            focus_window "$remote"
            click_remote_table
            xdotool type --delay 10 "$1"
            forget_clipboard
            choose 6 xdotool key Menu && within 10 clipboard_is "$E2E_REMOTE_HOME/$1" && return 0
            xdotool key Escape
            sleep 0.5
        done
        fail "the remote panel does not list $E2E_REMOTE_HOME/$1 (the clipboard holds \"$(clipboard)\")"
    }
    # With an entry selected, takes the row menu's item $1 and types the path $3 into the file
    # chooser titled $2.
    open_chooser() {
        for _ in 1 2 3; do
            choose "$1" xdotool key Menu && break
            xdotool key Escape
        done
        await_focus "$2"
    }
    choose_path() {
        open_chooser "$1" "$2"
        xdotool type --delay 5 "$3"
        shot "$4"
        xdotool key Return
    }
    # A file by its folder first, then its name, as a user browses. Qt's dialog replaces a typed
    # path with the bare name of the file it selects while its name field is not the focused widget,
    # which without a window manager can briefly be so.
    choose_file() {
        open_chooser "$1" "$2"
        xdotool type --delay 5 "$(dirname "$3")/"
        xdotool key Return
        xdotool type --delay 5 "$(basename "$3")"
        shot "$4"
        xdotool key Return
    }
    page_fetched() {
        alive "fetching through the forward"
        [ "$(curl -s --max-time 5 --socks5 "127.0.0.1:$E2E_SOCKS_PORT" "http://127.0.0.1:$E2E_WEB_PORT/")" = "$E2E_PAGE" ]
    }
    fetch_through_forward() {
        within 30 page_fetched || fail "no page through SOCKS5 127.0.0.1:$E2E_SOCKS_PORT"
    }
    same() { alive "$3"; cmp -s "$1" "$2"; }
    await_same() { within 90 same "$@" || fail "$3: $2 never became a byte-identical copy of $1"; }

    # 1. The connection form from the keyboard, filled, the host key trusted, the remote tab. The
    # program's start is the slowest step, the more so in a sanitizer build on a busy machine.
    focus_window "本地终端" 120
    shot start
    xdotool key --clearmodifiers ctrl+shift+t
    await_focus "新建会话"
    xdotool type --delay 20 "127.0.0.1"
    xdotool key Tab ctrl+a; xdotool type --delay 20 "$E2E_PORT"
    xdotool key Tab; xdotool type --delay 20 "$E2E_USER"
    # The sign-in menu (password already), the jump host, then the password.
    xdotool key Tab Tab Tab; xdotool type --delay 20 "$E2E_PASSWORD"
    shot connection-form
    xdotool key Return
    await_focus "Velmora"
    shot host-key
    # No key answers the question unless the user went to a button with Tab: "取消", then this.
    xdotool key Tab Tab Return
    await_log "连接成功" 1 "连接失败"
    focus_window "$remote"
    shot remote-tab

    # 2. A command typed in the remote terminal, its output found on the terminal's screen.
    xdotool type --delay 10 'echo velmora-$RANDOM'; xdotool key Return
    echoed=""
    for try in $(seq 1 10); do
        echoed=$(screen_text | tr -d '\r' | grep -x 'velmora-[0-9]\{1,5\}' | head -n 1)
        [ -n "$echoed" ] && break
        [ "$try" = 5 ] && { xdotool type --delay 10 'echo velmora-$RANDOM'; xdotool key Return; }
        sleep 0.3
    done
    [ -n "$echoed" ] || fail "the echoed text is not on the terminal's screen: $(clipboard)"
    echo "the terminal shows $echoed"
    shot terminal-output

    # 3. The remote panel lists the home folder.
    xdotool key --clearmodifiers ctrl+alt+2
    select_entry "$E2E_MARKER"
    shot remote-panel

    # 4. An upload into the home folder and a download back, both through the panel's menu.
    choose_file 7 "选择要上传到 $E2E_REMOTE_HOME" "$E2E_UPLOAD" upload-chooser
    await_log "发起上传" 1
    await_same "$E2E_UPLOAD" "$E2E_REMOTE_HOME/$(basename "$E2E_UPLOAD")" "uploading"
    select_entry "$(basename "$E2E_UPLOAD")"
    choose_path 2 "选择保存" "$E2E_DOWNLOADS" download-chooser
    await_log "发起下载" 1
    await_same "$E2E_UPLOAD" "$E2E_DOWNLOADS/$(basename "$E2E_UPLOAD")" "downloading"
    shot transferred

    # 5. A dynamic forward added in the forward sheet carries curl's SOCKS5 request.
    focus_window "$remote"
    xdotool key --clearmodifiers ctrl+shift+p
    await_focus "端口转发"
    xdotool type --delay 10 "D 127.0.0.1:$E2E_SOCKS_PORT"; xdotool key Return
    await_log "新增端口转发" 1
    fetch_through_forward
    shot forward-sheet
    xdotool key Escape

    # 6. The connection's sshd session process killed: the tab reconnects by itself.
    focus_window "$remote"
    click_terminal
    run_remote "echo \$PPID > $E2E_OUT/session-1" "$E2E_OUT/session-1"
    kill -KILL "$(cat "$E2E_OUT/session-1")" || fail "the sshd session process could not be killed"
    await_log "连接意外中断" 1
    await_log "自动重连成功" 1
    run_remote "echo \$PPID > $E2E_OUT/session-2" "$E2E_OUT/session-2"
    [ "$(cat "$E2E_OUT/session-1")" != "$(cat "$E2E_OUT/session-2")" ] || fail "the shell runs in the killed session"
    divider=""
    for _ in 1 2 3 4 5; do
        divider=$(screen_text | grep '已重新连接')
        [ -n "$divider" ] && break
        sleep 0.3
    done
    [ -n "$divider" ] || fail "no reconnect divider on the terminal's screen: $(clipboard)"
    # The saved forward comes back with the connection, and the remote panel works on the new
    # one: refreshed from its menu, it lists a file made after the reconnect.
    fetch_through_forward
    echo late >"$E2E_LATE_MARKER"
    select_entry "$E2E_MARKER"
    choose 9 xdotool key Menu || fail "no menu on the remote panel's row"
    select_entry "$(basename "$E2E_LATE_MARKER")"
    shot reconnected

    # 7. The quit key, the quit question confirmed, a clean exit.
    focus_window "$remote"
    xdotool key --clearmodifiers ctrl+shift+q
    await_focus "Velmora"
    shot quit-question
    xdotool key Return
    within 30 ended || fail "still running after the quit was confirmed"
    wait "$pid")sh";

// Prepares both ends of the session, hands their names to the shell driver through environment
// variables, and blocks until the driver ends. The driver makes the checks that need the running
// program: the copies compared byte for byte, the fetched page, the reconnect. What is left for
// afterwards is cleaning the account's home, then judging the exit status, the program's output
// and the two files it leaves under `.velmora`. The cleanup stands before the first assertion on
// the result, because a failed ASSERT returns from the test at once.
TEST(WholeProgram, ConnectsTypesBrowsesTransfersForwardsReconnectsAndQuits) {
    // The driver runs these tools by bare name and hides the error output of most of its calls, so
    // without this check a missing one would show only as a wait that runs out. For example,
    // without xclip `clipboard_is` never holds and `select_entry` would go through all its ten
    // tries.
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/import",
                             "/usr/bin/curl", "/usr/bin/cmp"})
        VELMORA_REQUIRE_FIXTURE(fs::exists(tool),
                                std::string(tool) + " is missing (scripts/setup installs it)");
    // A reference to an optional: each `account->` below relies on the check on the next line
    // having found a value.
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());

    // Becomes the driver's HOME. The driver polls `.velmora/operations.log` in it while the
    // program runs, and the assertions at the end read the same log and `transfers.json` from it,
    // so it has to live until the last of them.
    test::TemporaryDirectory home;
    // The local side of the transfers: the file to upload and, in a subfolder, the place it is
    // downloaded to. Keeping the two apart lets the download have the upload's name without
    // touching the original.
    test::TemporaryDirectory files("velmora-e2e-files");
    // The remote shell writes its session's process id here as the test account.
    test::TemporaryDirectory out("velmora-e2e-out");
    // Opens the folder to every user, since the shell that writes `session-1` and `session-2`
    // belongs to the test account and not to this process's user. Were the redirection refused,
    // `run_remote` would type its command five times, wait 10 seconds after each, and fail.
    fs::permissions(out.path(), fs::perms::all);
    // Lies outside the temporary directories, so screenshots and logs are still there to look at
    // after the run. The driver removes the PNG files and `program.log` of the previous run before
    // it starts, and `operations.log` is written anew further down.
    const fs::path shots = VELMORA_E2E_OUTPUT_DIR;
    fs::create_directories(shots);

    // Both options are needed by a step of the driver: it types a password into the connection
    // form, and its dynamic forward has the server open the connection to the web page. With
    // forwarding refused, `fetch_through_forward` would get no page.
    test::SSHServerOptions options;
    options.passwordAuthentication = true;
    options.allowTcpForwarding = true;
    test::TestSSHServer server(options);

    // The account's home is shared with other tests running now: names of this run's own.
    const std::string run = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    // The driver finds an entry by typing its name in the panel, then compares the copied remote
    // path with the account's home plus that name. That is why the files here sit directly in the
    // home and not in a subfolder.
    const fs::path marker = account->home / ("velmora-e2e-listed-" + run + ".txt");
    // Only the path is made here. The driver creates the file after the reconnect, so that finding
    // it in the panel proves a listing fetched over the new connection and not one kept from the
    // old.
    const fs::path lateMarker = account->home / ("velmora-e2e-late-" + run + ".txt");
    const fs::path upload = files.path() / ("velmora-e2e-upload-" + run + ".bin");
    const fs::path downloads = files.path() / "downloads";
    // Must exist before the driver starts: it types this path into the chooser as the folder to
    // save in, and expects the file in it under the upload's own name.
    fs::create_directories(downloads);
    // Written before the program starts, so the panel's first listing already holds it. Its text
    // does not matter, as the driver only selects it by name.
    test::writeFile(marker, "listed\n");
    // 20 MiB of random bytes, seeded with the process id. Content without a pattern makes a block
    // that is lost, repeated or out of place show up when the driver compares the copies with
    // `cmp`.
    test::writeFile(upload, test::randomBytes(20 * 1024 * 1024, static_cast<unsigned>(::getpid())));
    // A partial file an earlier version of the upload left on the server: the upload must start
    // it afresh, not join its bytes to this version's tail.
    const fs::path stalePart = account->home / TransferStaging::partName(upload.filename().string());
    // 8 MiB of the letter o, shorter than the 20 MiB source, so by size alone it could pass for
    // the beginning of this upload. If the upload went on from byte 8388608, the server's copy
    // would begin with these letters, `cmp` would keep finding a difference, and `await_same`
    // would give up after 90 seconds.
    test::writeFile(stalePart, std::string(8 * 1024 * 1024, 'o'));
    // Dates the partial file an hour before the source, as a leftover of an older version would
    // be. It has to come after both files are written: writing sets the time of the one, and the
    // time of the other is read here.
    fs::last_write_time(stalePart, fs::last_write_time(upload) - std::chrono::hours(1));
    // This process created the file, so it is handed to the account that the upload runs as on the
    // server. Changing the owner leaves the modification time set above as it is. A failure is
    // recorded without ending the test, so the cleanup below is still reached.
    if (::chown(stalePart.c_str(), account->uid, account->gid) != 0)
        ADD_FAILURE() << "the stale partial file cannot be given to " << account->user;
    // Holds the run's own name, so the right answer can come only from this test's web server and
    // not from another one on the machine. The driver compares the whole body with it, not a part.
    const std::string page = "velmora-e2e-page-" + run;
    test::LoopbackHTTPServer web(page);

    test::ProcessOptions process;
    // The XDG folders are set along with HOME, because inherited values would lead the program out
    // of the fresh home. The driver runs under `set -u`, so a variable it uses that is not set
    // ends it. `E2E_MARKER` is a bare name, as it is typed into the panel, while `E2E_LATE_MARKER`
    // and `E2E_UPLOAD` are full paths from which the driver takes the name itself. The SOCKS port
    // is only a number here; the program starts listening on it when the driver adds the forward.
    process.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              {"PROGRAM", VELMORA_PROGRAM_PATH},
                              {"SHOTS", shots.string()},
                              {"E2E_USER", account->user},
                              {"E2E_PASSWORD", account->password},
                              {"E2E_PORT", std::to_string(server.port())},
                              {"E2E_REMOTE_HOME", account->home.string()},
                              {"E2E_MARKER", marker.filename().string()},
                              {"E2E_LATE_MARKER", lateMarker.string()},
                              {"E2E_UPLOAD", upload.string()},
                              {"E2E_DOWNLOADS", downloads.string()},
                              {"E2E_SOCKS_PORT", std::to_string(test::freeLoopbackPort())},
                              {"E2E_WEB_PORT", std::to_string(web.port())},
                              {"E2E_PAGE", page},
                              {"E2E_OUT", out.path().string()}};
    // Without QT_QPA_PLATFORM the program picks X11 itself; no agent or launch connection.
    process.unsetEnvironment = {"QT_QPA_PLATFORM", "SSH_AUTH_SOCK", "VELMORA_HOST", "VELMORA_USER",
                                "VELMORA_KNOWN_HOSTS"};
    // Bounds the run as a whole. The driver's own deadlines add up to more: 120 seconds for the
    // first window and 90 for each of the two copies already make 300. A step given a longer wait
    // may therefore need more time here too.
    process.timeout = std::chrono::seconds(280);
    // The shared X server script goes in front because the driver calls `start_x_server`,
    // `stop_x_server`, `x_server_output` and `print_output` without defining them. The exit status
    // tells how the run ended: 89 when the X server did not start, 90 when a step failed, and
    // otherwise that of the program, since `wait "$pid"` is the last command and the exit trap
    // passes its status on.
    const auto result = test::runProcess({"bash", "-c", std::string(test::virtualXServer) + driver}, process);

    // Takes the errors of the removals below, which then do not throw. A run that stopped early
    // has not made all of these files, and removing one that is not there is no failure. They have
    // to go in either case, as the home is shared and outlives the test.
    std::error_code ignored;
    const fs::path remoteCopy = account->home / upload.filename();
    fs::remove(marker, ignored);
    fs::remove(lateMarker, ignored);
    fs::remove(remoteCopy, ignored);
    // A run that failed mid-upload leaves the partial file.
    fs::remove(account->home / TransferStaging::partName(upload.filename().string()), ignored);

    // The driver's output ends with the program's and the X server's (bounded), which hold what
    // ended a run badly, a sanitizer's report included.
    ASSERT_EQ(result.exitStatus, 0) << result.output << "\nscreenshots: " << shots.string();
    // Holds both standard output and standard error, which the driver sends to this one file. It
    // is searched only after a run that ended with status 0, for faults that did not stop the
    // program.
    const fs::path programOutput = shots / "program.log";
    const std::string programLog = fs::exists(programOutput) ? test::readFile(programOutput) : std::string();
    // Qt's complaints about threads, timers, connections and painting are faults the screen may
    // not show.
    for (const char* complaint :
         {"QObject::", "QWidget::", "QPainter::", "QBasicTimer", "QSocketNotifier", "QThread"})
        EXPECT_EQ(programLog.find(complaint), std::string::npos) << programLog;
    // Looked at only now that the program has ended, so it is no longer being written. ASSERT is
    // used because the lines below need the file.
    const fs::path queue = home.path() / ".velmora" / "transfers.json";
    ASSERT_TRUE(fs::exists(queue)) << result.output;
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the next line reports together with the file's content.
    const auto queued = nlohmann::json::parse(test::readFile(queue), nullptr, false);
    ASSERT_FALSE(queued.is_discarded()) << test::readFile(queue);
    // A missing key reads as 0 and so fails just as a wrong number does.
    EXPECT_EQ(queued.value("version", 0), 1) << queued.dump();
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    // Copied next to the screenshots before the last check, so that the log is there to read when
    // that check fails.
    test::writeFile(shots / "operations.log", log);
    // The exit status alone does not show that the quit was logged; this entry does.
    EXPECT_NE(log.find("[应用] 退出 Velmora"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora
