// The real program on a virtual X server, started with the VELMORA_ variables naming the test sshd
// and the test account's password: the remote tab connects at once, the secrets are gone from the
// environment block /proc shows, and a local tab opened after it runs a shell that never sees the
// password or the key passphrase. Keys typed while a connection is made wait for its shell.

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraAppTests/Shell/ProgramDriverScript.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A question or a form takes the keyboard when it shows (there is no window manager); it is found
// by that.
constexpr std::string_view focusWaits = R"sh(
    focused_is() { [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = "$1" ]; }
    await_focused() { within 60 focused_is "$1" || fail "\"$1\" never got the keyboard"; }
)sh";

std::string withFocusWaits(std::string_view steps) {
    return testing::programDriverScript(std::string(focusWaits) + std::string(steps));
}

// Every wait is bounded and polls for what the step should bring: a window title (the main
// window names its active tab), a line of the operation log, or a file the shell wrote.
constexpr const char* steps = R"sh(
    out="$3"; remote="$4"
    await_window "$remote"
    await_log "连接成功"
    # The environment the program started with, as any process of the user reads it.
    cat "/proc/$pid/environ" > "$out/environ" || fail "no environment of process $pid"
    main=$shown
    await_focus "$main"
    xdotool key --clearmodifiers ctrl+alt+n
    await_window "本地终端 2"
    # The shell may still be starting when the first line arrives.
    for _ in 1 2 3 4 5; do
        xdotool type --delay 10 "printenv VELMORA_USER VELMORA_PASSWORD VELMORA_KEY_PASSPHRASE > $out/env; echo \$? > $out/status"
        xdotool key Return
        within 10 test -s "$out/status" && break
    done
    [ -s "$out/status" ] || fail "the local shell ran nothing"
)sh";

TEST(LaunchConnectionProgram, ConnectsAtOnceAndKeepsTheSecretsFromLocalShells) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());
    test::TemporaryDirectory home;
    test::TemporaryDirectory out("velmora-launch-out");
    test::SSHServerOptions serverOptions;
    serverOptions.passwordAuthentication = true;
    test::TestSSHServer server(serverOptions);
    const fs::path knownHosts = out.path() / "known_hosts";
    test::writeFile(knownHosts,
                    "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.hostKeyPublicLine() + "\n");

    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              // Blanks around host and user are trimmed.
                              {"VELMORA_HOST", " " + server.host() + "\n"},
                              {"VELMORA_PORT", std::to_string(server.port())},
                              {"VELMORA_USER", account->user + " "},
                              {"VELMORA_PASSWORD", account->password},
                              {"VELMORA_KEY_PASSPHRASE", "passphrase-for-no-child"},
                              {"VELMORA_KNOWN_HOSTS", knownHosts.string()}};
    options.unsetEnvironment = {"QT_QPA_PLATFORM", "SSH_AUTH_SOCK", "VELMORA_KEY_PATH",
                                "VELMORA_PUBKEY_PATH"};
    options.timeout = std::chrono::seconds(280);
    const auto result =
        test::runProcess({"bash", "-c", testing::programDriverScript(steps), "run", VELMORA_PROGRAM_PATH,
                          testing::programDriverXvfb, out.path().string(), account->user + "@127.0.0.1"},
                         options);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::string environment = test::readFile(out.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    EXPECT_NE(environment.find("VELMORA_USER=" + account->user), std::string::npos) << environment;
    EXPECT_EQ(environment.find(account->password), std::string::npos) << "the password is readable in /proc";
    EXPECT_EQ(environment.find("passphrase-for-no-child"), std::string::npos) << environment;
    // The shell's environment is the program's, less the two secrets: printenv finds only the user.
    EXPECT_EQ(test::readFile(out.path() / "env"), account->user + " \n");
    EXPECT_EQ(test::readFile(out.path() / "status"), "1\n");
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    EXPECT_EQ(log.find("发起连接"), log.rfind("发起连接")) << log;
    EXPECT_EQ(log.find(account->password), std::string::npos) << log;
}

// A home, a folder the remote shell may write into, and the test sshd taking passwords.
struct LaunchRun {
    test::TemporaryDirectory home;
    test::TemporaryDirectory out{"velmora-launch-out"};
    test::TestSSHServer server{[] {
        test::SSHServerOptions options;
        options.passwordAuthentication = true;
        return options;
    }()};
};

// A launch for `run` as the test account, with a known-hosts file in `out` that does not hold the
// server's key yet; with a password the tab connects at once, without one the form opens filled in.
test::ProcessOptions unknownKeyLaunch(const LaunchRun& run, const test::TestAccount& account,
                                      bool withPassword) {
    const test::TemporaryDirectory& home = run.home;
    const test::TemporaryDirectory& out = run.out;
    const test::TestSSHServer& server = run.server;
    fs::permissions(out.path(), fs::perms::all);
    test::writeFile(out.path() / "known_hosts", "");
    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              {"VELMORA_HOST", server.host()},
                              {"VELMORA_PORT", std::to_string(server.port())},
                              {"VELMORA_USER", account.user},
                              {"VELMORA_KNOWN_HOSTS", (out.path() / "known_hosts").string()}};
    options.unsetEnvironment = {"QT_QPA_PLATFORM", "SSH_AUTH_SOCK", "VELMORA_KEY_PATH",
                                "VELMORA_PUBKEY_PATH"};
    if (withPassword)
        options.setEnvironment.emplace("VELMORA_PASSWORD", account.password);
    else
        options.unsetEnvironment.emplace_back("VELMORA_PASSWORD");
    options.timeout = std::chrono::seconds(280);
    return options;
}

// Drives the program of `run` with `steps`, which find the run's folder in $3 and `argument` in $4.
test::ProcessResult driveLaunch(const LaunchRun& run, const std::string& steps, const std::string& argument,
                                const test::ProcessOptions& options) {
    return test::runProcess({"bash", "-c", withFocusWaits(steps), "run", VELMORA_PROGRAM_PATH,
                             testing::programDriverXvfb, run.out.path().string(), argument},
                            options);
}

// Connects from the form, which opens filled in, on the password ($4).
constexpr std::string_view connectFromTheForm = R"sh(
    out="$3"
    await_focused "新建会话"
    xdotool type --delay 10 "$4"
    xdotool key Return
)sh";

// Waits until the command typed for the remote shell (echo one-42, then two, to ran.log) has run
// whole.
constexpr std::string_view awaitTheCommand = R"sh(
    ran() { grep -q two "$out/ran.log" 2>/dev/null; }
    within 60 ran || fail "the typed command never ran whole: $(cat "$out/ran.log" 2>&1)"
)sh";

// Types that command at once.
constexpr std::string_view typeTheCommand = R"sh(
    xdotool type --delay 10 'echo one-$((6*7)) >>'"$out/ran.log"' && echo two >>'"$out/ran.log"
    xdotool key Return
)sh";

// Keys typed while the first-connection question showed answered it: Return and Space pressed
// "信任并继续", and so did the first blank of a command. Here they all come first and Escape
// last: the question must still be there to take it, with nothing trusted and nothing run.
TEST(LaunchConnectionProgram, KeysTypedAtTheHostKeyQuestionNeverTrustTheServer) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());
    const LaunchRun run;
    const std::string steps = R"sh(
        out="$3"
        await_window "$4"
        await_focused "Velmora"
        xdotool key Return space
        xdotool type --delay 10 'echo one-$((6*7)) >>'"$out/ran.log"
        xdotool key Return Escape
        await_log "已取消信任该服务器"
)sh";
    const auto result =
        driveLaunch(run, steps, account->user + "@127.0.0.1", unknownKeyLaunch(run, *account, true));
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(test::readFile(run.out.path() / "known_hosts"), "");
    EXPECT_FALSE(fs::exists(run.out.path() / "ran.log")) << test::readFile(run.out.path() / "ran.log");
}

// What was typed after 连接 was pressed in the form was lost until the prompt came, and the shell
// ran the command's tail. Typed at once here, it must run whole. On a busy machine a key typed
// just as the attempt succeeded still went missing: the form closed, which took its window off the
// display together with the keys the display had already sent there.
TEST(LaunchConnectionProgram, AFormConnectionRunsWhatWasTypedAfterConnectWhole) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());
    const LaunchRun run;
    const test::ProcessOptions options = unknownKeyLaunch(run, *account, false);
    test::writeFile(run.out.path() / "known_hosts", "[127.0.0.1]:" + std::to_string(run.server.port()) + " " +
                                                        run.server.hostKeyPublicLine() + "\n");
    const std::string steps =
        std::string(connectFromTheForm) + std::string(typeTheCommand) + std::string(awaitTheCommand);
    const auto result = driveLaunch(run, steps, account->password, options);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(test::readFile(run.out.path() / "ran.log"), "one-42\ntwo\n");
}

// A command typed right after the first-connection question over the form was answered from the
// keyboard lost its head: the question went, nothing gave the keyboard back to the form, and the
// keys landed on no window until the connection was made. Without a window manager, keys no window
// holds go to the window under the pointer, so the pointer is put where no window is.
TEST(LaunchConnectionProgram, KeysTypedRightAfterTheFormsHostKeyQuestionRunWhole) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());
    const LaunchRun run;
    const std::string steps = std::string(connectFromTheForm) + R"sh(
        await_focused "Velmora"
        xdotool mousemove 0 0
        # "取消" first, then "信任并继续".
        xdotool key Tab Tab Return
)sh" + std::string(typeTheCommand) +
                              std::string(awaitTheCommand);
    const auto result = driveLaunch(run, steps, account->password, unknownKeyLaunch(run, *account, false));
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(test::readFile(run.out.path() / "ran.log"), "one-42\ntwo\n");
    const std::string keyLine = run.server.hostKeyPublicLine();
    const std::string key = keyLine.substr(0, keyLine.find(' ', keyLine.find(' ') + 1));
    EXPECT_NE(test::readFile(run.out.path() / "known_hosts").find(key), std::string::npos) << "not trusted";
}

// Keys typed just as the first-connection question over the form came up were lost: the question
// blocked the form at once, but the display sent keys on to the form until it had mapped the
// question. Typing goes on across that moment here; the question is then answered with a click.
TEST(LaunchConnectionProgram, KeysTypedAsTheFormsHostKeyQuestionComesUpRunWhole) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    const auto& account = test::TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account.has_value(), test::TestAccount::missingReason());
    const LaunchRun run;
    const std::string steps = std::string(connectFromTheForm) + R"sh(
        xdotool type --delay 25 'echo one-$((6*7)) >>'"$out/ran.log"' && echo two >>'"$out/ran.log"
        xdotool key Return
        await_focused "Velmora"
        # "信任并继续" sits at the right end of the buttons' row.
        eval "$(xdotool getwindowfocus getwindowgeometry --shell)"
        xdotool mousemove $((X + WIDTH - 60)) $((Y + HEIGHT - 30)) click 1
)sh" + std::string(awaitTheCommand);
    const auto result = driveLaunch(run, steps, account->password, unknownKeyLaunch(run, *account, false));
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(test::readFile(run.out.path() / "ran.log"), "one-42\ntwo\n");
}

// The launch-time form never opened when a start-up notice (here of a library set aside) came
// first: it found the notice up on the window and gave way. It opens once the notice is gone.
TEST(LaunchConnectionProgram, TheLaunchFormOpensOnceTheStartUpNoticeIsDismissed) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    fs::create_directories(home.path() / ".velmora");
    test::writeFile(home.path() / ".velmora" / "sessions.json", "{ not a library");
    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              {"VELMORA_HOST", "127.0.0.1"},
                              {"VELMORA_USER", "nobody-here"}};
    options.unsetEnvironment = {"QT_QPA_PLATFORM", "VELMORA_PASSWORD", "VELMORA_KEY_PATH"};
    options.timeout = std::chrono::seconds(280);
    const std::string steps = R"sh(
        await_window "本地终端"
        await_focused "Velmora"
        xdotool key Return
        await_focused "新建会话"
)sh";
    const auto result = test::runProcess(
        {"bash", "-c", withFocusWaits(steps), "run", VELMORA_PROGRAM_PATH, testing::programDriverXvfb},
        options);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

}  // namespace
}  // namespace velmora
