#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

#include "VelmoraCore/SFTP/RemotePath.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {
namespace {

namespace TDR = TerminalDirectoryReport;
using namespace std::chrono_literals;

TEST(TerminalDirectoryReport, ReadsReportsIntoNormalisedPaths) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/home/ops", "/home/ops"},
        {"file:///home/ops", "/home/ops"},
        {"FILE://server/home/ops", "/home/ops"},
        {"file://server", std::nullopt},
        {"sftp://server/home", std::nullopt},
        {"home/ops", std::nullopt},
        {"/a/b/../c/./d/", "/a/c/d"},
        {"/data/a%20b", "/data/a b"},
        {"/data/100%", "/data/100%"},
        {"/data/%zz", "/data/%zz"},
        {"/data/%ff", "/data/%ff"},  // decodes to bytes that are no UTF-8: kept as sent
        {"/data/%E6%96%87", "/data/文"},
        {"/data/a%0Ab", std::nullopt},
        {"/data/a%00b", std::nullopt},
        {"/tmp/x://y", std::nullopt},
        {"  /srv/name \n", "/srv/name"},
        {"\u3000/srv\u00a0", "/srv"},
        {"/..", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"/a\tb", std::nullopt},
        {"/a\x7f", std::nullopt},
        {"/a\x1b]7;b", std::nullopt},
        {"/a\xff", std::nullopt},
        {"/" + std::string(4'095, 'a'), "/" + std::string(4'095, 'a')},
        {"/" + std::string(4'096, 'a'), std::nullopt},
        // Counted in scalars, not bytes: 4,096 pass, 4,097 do not.
        {"/" + std::string(4'086, 'a') + "文文文文文文文文文文", std::nullopt},
        {"/" + std::string(4'085, 'a') + "文文文文文文文文文文",
         "/" + std::string(4'085, 'a') + "文文文文文文文文文文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 20) + "… (" + std::to_string(c.text.size()) + ")"
                                        : c.text);
        const auto path = TDR::remotePath(c.text);
        EXPECT_EQ(path ? std::optional(path->raw()) : std::nullopt, c.expected);
    }
}

TEST(TerminalDirectoryReport, StagesAndSupportedShells) {
    EXPECT_EQ(TDR::stages("bash"), (std::vector{ShellHookStage::promptHook, ShellHookStage::fallbackHook,
                                                ShellHookStage::commandWrapper}));
    EXPECT_EQ(TDR::stages("zsh"), (std::vector{ShellHookStage::promptHook, ShellHookStage::fallbackHook}));
    EXPECT_EQ(shellHookStageFromRawValue(0), std::nullopt);
    EXPECT_EQ(shellHookStageFromRawValue(4), std::nullopt);
    EXPECT_EQ(shellHookStageFromRawValue(3), ShellHookStage::commandWrapper);
    EXPECT_EQ(label(ShellHookStage::fallbackHook), "fallback-hook");
    for (const char* shell : {"fish", "sh", "Bash", "", "zsh "}) {
        SCOPED_TRACE(shell);
        EXPECT_FALSE(TDR::supportsAutoReporting(shell));
        EXPECT_TRUE(TDR::stages(shell).empty());
        EXPECT_EQ(TDR::combinedShellHookCommand(shell, 2, 1), std::nullopt);
        EXPECT_EQ(TDR::combinedShellHookPayload(shell, 80, 20, 1), std::nullopt);
        EXPECT_EQ(TDR::shellHookPayload(shell, ShellHookStage::promptHook, 80, 20), std::nullopt);
    }
    EXPECT_EQ(TDR::shellHookCommand("zsh", ShellHookStage::commandWrapper, 1), std::nullopt);
}

TEST(TerminalDirectoryReport, CommandTextsAndLengths) {
    const std::string oneLine = R"(printf '\r\033[2K')";
    EXPECT_EQ(TDR::clearSequence(0), oneLine);
    EXPECT_EQ(TDR::clearSequence(1), oneLine);
    // printf repeats its format per argument: the erase defines no variable in the user's shell.
    EXPECT_EQ(TDR::clearSequence(2), oneLine + R"(;printf '\033[1A\033[2K%.0s' {1..1})");

    // The report function for the prompt hook with one line of erasing has 89 characters.
    EXPECT_EQ(
        TDR::shellHookCommand("bash", ShellHookStage::promptHook, 1)->substr(0, 90),
        R"(_vc1(){ [ -n "$_vq1" ]||{ _vq1=1;printf '\r\033[2K'; };printf '\033]7;%s\033\\' "$PWD"; };)");
    struct Case {
        const char* shell;
        ShellHookStage stage;
        std::size_t length;
    };
    for (const Case& c :
         {Case{"bash", ShellHookStage::promptHook, 213}, Case{"bash", ShellHookStage::fallbackHook, 192},
          Case{"bash", ShellHookStage::commandWrapper, 243}, Case{"zsh", ShellHookStage::promptHook, 204},
          Case{"zsh", ShellHookStage::fallbackHook, 202}}) {
        SCOPED_TRACE(std::string(c.shell) + " " + std::string(label(c.stage)));
        EXPECT_EQ(TDR::shellHookCommand(c.shell, c.stage, 1)->size(), c.length);
    }

    const std::string bash = *TDR::combinedShellHookCommand("bash", 3, 1);
    EXPECT_EQ(bash.size(), 488U);
    EXPECT_EQ(bash.rfind("_vc_a1(){ [ -n \"$_vq_a1\" ]||{ _vq_a1=1;", 0), 0U);
    EXPECT_NE(bash.find(";elif (cd() { :; }) 2>/dev/null;then cd(){ builtin cd"), std::string::npos);
    EXPECT_TRUE(
        bash.ends_with(R"(;else { _vq_a1=1;printf '\r\033[2K';printf '\033[1A\033[2K%.0s' {1..2}; };fi)"));
    const std::string zsh = *TDR::combinedShellHookCommand("zsh", 2, 2);
    EXPECT_EQ(zsh.size(), 370U);
    EXPECT_EQ(zsh.find("cd()"), std::string::npos);
    EXPECT_NE(zsh.find("_vc_a2"), std::string::npos);
}

/// The lines a payload erases: its loop count "{1..n}" plus one (one line without a loop).
int erasedLines(const std::string& payload) {
    const auto start = payload.find("{1..");
    if (start == std::string::npos)
        return 1;
    return std::stoi(payload.substr(start + 4)) + 1;
}

TEST(TerminalDirectoryReport, PayloadsFitTheEraseCountToTheEcho) {
    // What is typed: a space, the command, its history removal, a carriage return; the erase count
    // covers the rows of the whole echo plus the line the output starts on.
    struct Case {
        const char* name;
        std::string payload;
        std::string command;  // built with the payload's own erase count
        int columns;
        int prompt;
    };
    const std::string bash = *TDR::combinedShellHookPayload("bash", 80, 20, 1);
    const std::string zsh = *TDR::combinedShellHookPayload("zsh", 80, 20, 1);
    const std::string narrow = *TDR::combinedShellHookPayload("bash", 10, 0, 1);
    const std::string single = *TDR::shellHookPayload("zsh", ShellHookStage::fallbackHook, 80, 0);
    const std::string oneShot = TDR::oneShotReportPayload("bash", 80, 20);
    const Case cases[] = {
        {"bash", bash, *TDR::combinedShellHookCommand("bash", erasedLines(bash), 1), 80, 20},
        {"zsh", zsh, *TDR::combinedShellHookCommand("zsh", erasedLines(zsh), 1), 80, 20},
        {"narrow", narrow, *TDR::combinedShellHookCommand("bash", erasedLines(narrow), 1), 20, 0},
        {"single", single, *TDR::shellHookCommand("zsh", ShellHookStage::fallbackHook, erasedLines(single)),
         80, 0},
        {"one-shot", oneShot,
         R"(printf '\033]7;%s\033\\' "$PWD";)" + TDR::clearSequence(erasedLines(oneShot)), 80, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.payload.rfind(" " + c.command + ";", 0), 0U) << c.payload;
        EXPECT_EQ(c.payload.back(), '\r');
        const auto typed = static_cast<int>(c.payload.size()) - 1;
        const int rows = (c.prompt + typed + c.columns - 1) / c.columns;
        EXPECT_EQ(erasedLines(c.payload), rows + 1) << typed << " characters";
    }
    EXPECT_GE(erasedLines(narrow), 26);  // the 488-character command alone takes 25 rows of 20
    // Other shells get the space alone: nothing is known about their history.
    EXPECT_EQ(TDR::oneShotReportPayload("fish", 80, 20).rfind(" printf", 0), 0U);
    EXPECT_EQ(TDR::oneShotReportPayload("fish", 80, 20).find("history"), std::string::npos);

    // Columns below 21 count as 20; the prompt is clamped into the line.
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 10, 0, 1),
              TDR::combinedShellHookPayload("bash", 20, 0, 1));
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 80, 100, 1),
              TDR::combinedShellHookPayload("bash", 80, 79, 1));
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 80, -4, 1),
              TDR::combinedShellHookPayload("bash", 80, 0, 1));
}

// ---- A real bash runs the generated hooks ----

/// The last OSC 7 text in `output` (ended by ESC "\" or BEL).
std::optional<std::string> lastReport(const std::string& output) {
    const auto start = output.rfind("\x1b]7;");
    if (start == std::string::npos)
        return std::nullopt;
    const auto body = start + 4;
    const auto end = output.find_first_of("\x1b\a", body);
    if (end == std::string::npos)
        return std::nullopt;
    return output.substr(body, end - body);
}

/// Output until a report naming `folder` arrives (bounded).
std::string readUntilReport(LocalPTYChannel& channel, const std::string& folder) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto report = lastReport(output); report && *report == folder)
            break;
        if (const auto chunk = channel.output().nextFor(200ms))
            output.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            break;
    }
    return output;
}

void type(LocalPTYChannel& channel, const std::string& text) {
    channel.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// A plain interactive bash (no start-up files) on a local terminal, started in "/".
std::shared_ptr<LocalPTYChannel> startBash() {
    auto channel = LocalPTYChannel::make(80, 24, "/");
    if (!channel)
        return nullptr;
    type(*channel, "exec bash --noprofile --norc -i\n");
    return channel;
}

TEST(TerminalDirectoryReport, BashHooksReportTheFolderAfterCd) {
    VELMORA_REQUIRE_FIXTURE(std::filesystem::exists("/bin/bash"), "bash is not installed");
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"combined", *TDR::combinedShellHookPayload("bash", 80, 2, 1)},
        {"prompt-hook", *TDR::shellHookPayload("bash", ShellHookStage::promptHook, 80, 2)},
        {"fallback-hook", *TDR::shellHookPayload("bash", ShellHookStage::fallbackHook, 80, 2)},
        {"command-wrapper", *TDR::shellHookPayload("bash", ShellHookStage::commandWrapper, 80, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto channel = startBash();
        ASSERT_TRUE(channel);
        type(*channel, c.payload);
        std::string output = readUntilReport(*channel, "/");
        EXPECT_EQ(lastReport(output), "/") << output;
        EXPECT_NE(output.find("\x1b[2K"), std::string::npos) << "the echo was not erased";

        type(*channel, "cd /tmp\r");
        output = readUntilReport(*channel, "/tmp");
        const auto report = lastReport(output);
        ASSERT_TRUE(report) << output;
        EXPECT_EQ(TDR::remotePath(*report), RemotePath("/tmp"));
        channel->close();
    }
}

TEST(TerminalDirectoryReport, OneShotReportInBash) {
    const auto channel = startBash();
    ASSERT_TRUE(channel);
    type(*channel, "cd /usr\r" + TDR::oneShotReportPayload("bash", 80, 2));
    const std::string output = readUntilReport(*channel, "/usr");
    EXPECT_EQ(lastReport(output), "/usr") << output;
    channel->close();
}

TEST(TerminalDirectoryReport, ZshHooksReportTheFolderAfterCd) {
    const char* zsh = nullptr;
    for (const char* candidate : {"/bin/zsh", "/usr/bin/zsh"})
        if (std::filesystem::exists(candidate))
            zsh = candidate;
    VELMORA_REQUIRE_FIXTURE(zsh != nullptr, "zsh is not installed (scripts/setup installs it)");
    for (const auto& payload : {*TDR::combinedShellHookPayload("zsh", 80, 2, 1),
                                *TDR::shellHookPayload("zsh", ShellHookStage::fallbackHook, 80, 2)}) {
        auto channel = LocalPTYChannel::make(80, 24, "/");
        ASSERT_TRUE(channel);
        type(*channel, std::string("exec ") + zsh + " -f -i\n");
        type(*channel, payload);
        type(*channel, "cd /tmp\r");
        const std::string output = readUntilReport(*channel, "/tmp");
        EXPECT_EQ(lastReport(output), "/tmp") << output;
        channel->close();
    }
}

// ---- The login shell of a real SSH connection, set up the way a remote tab does it ----

/// Feeds channel output into `emulator` until `done` holds or the output stays quiet for `quiet`
/// (bounded by 90 s in all); true when `done` held.
bool pump(TerminalChannel& channel, TerminalEmulator& emulator, const std::function<bool()>& done,
          std::chrono::milliseconds quiet = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto lastOutput = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = channel.output().nextFor(100ms)) {
            emulator.feed(std::span<const std::uint8_t>(*chunk));
            lastOutput = std::chrono::steady_clock::now();
        } else if (channel.output().ended() || std::chrono::steady_clock::now() - lastOutput >= quiet) {
            break;
        }
    }
    return done();
}

TEST(TerminalDirectoryReportLive, LoginShellReportsTheFolderAfterCd) {
    test::TestSSHServer server;
    test::TemporaryDirectory folder;
    const auto session = test::readySession(server, folder.path());
    const auto shell = session->detectLoginShell().shell;
    ASSERT_TRUE(shell);
    VELMORA_REQUIRE_FIXTURE(TDR::supportsAutoReporting(*shell),
                            "the login shell " << *shell << " cannot report its folder");

    constexpr int columns = 80;
    constexpr int rows = 24;
    const auto channel = session->openPTY("xterm-256color", columns, rows);
    TerminalEmulator emulator(columns, rows);
    std::vector<std::string> reports;
    TerminalEmulator::Callbacks callbacks;
    callbacks.currentDirectoryReported = [&](std::string_view text) { reports.emplace_back(text); };
    emulator.setCallbacks(std::move(callbacks));
    const auto typeText = [&](const std::string& text) {
        channel->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };

    // Let the start-up files print and the first prompt settle, so the cursor column is the prompt's.
    (void)pump(
        *channel, emulator, [] { return false; }, 500ms);

    // As the tab does: the combined hooks with the prompt width, typed again with the next attempt
    // number when no report arrives.
    bool reported = false;
    for (int attempt = 1; attempt <= 3 && !reported; ++attempt) {
        const auto payload = TDR::combinedShellHookPayload(*shell, std::max(columns, 20),
                                                           emulator.cursorPosition().column, attempt);
        ASSERT_TRUE(payload);
        typeText(*payload);
        reported = pump(
            *channel, emulator, [&] { return !reports.empty(); }, 5s);
    }
    ASSERT_TRUE(reported) << "no report after installing the hooks";

    reports.clear();
    typeText("cd /tmp\r");
    std::optional<RemotePath> followed;
    (void)pump(*channel, emulator, [&] {
        for (const auto& text : reports)
            if (const auto path = TDR::remotePath(text))
                followed = path;
        return followed == RemotePath("/tmp");
    });
    EXPECT_EQ(followed, RemotePath("/tmp"));
    channel->close();
    session->disconnect();
}

// ---- What the tab types stays out of the shell's history ----

/// Signed in with the password of `account` (the server's key file is not the account's to read).
std::shared_ptr<SSHSession> passwordSession(const test::TestSSHServer& server,
                                            const std::filesystem::path& folder,
                                            const test::TestAccount& account) {
    test::SessionOptions options;
    options.user = account.user;
    auto session = test::connectedSession(server, folder, options);
    session->authenticate(SSHCredential::fromPassword(account.password));
    return session;
}

/// A signed-in login shell of `account` on a terminal: raw output kept, reports counted.
class LoginShell {
public:
    LoginShell(const test::TestSSHServer& server, const std::filesystem::path& folder,
               const test::TestAccount& account)
        : session_(passwordSession(server, folder, account)),
          channel_(session_->openPTY("xterm-256color", kColumns, kRows)),
          emulator_(kColumns, kRows) {
        TerminalEmulator::Callbacks callbacks;
        callbacks.currentDirectoryReported = [this](std::string_view) { ++reports_; };
        emulator_.setCallbacks(std::move(callbacks));
        (void)waitFor([] { return false; }, 700ms);  // start-up files and the first prompt
    }
    ~LoginShell() {
        channel_->close();
        session_->disconnect();
    }

    void type(const std::string& text) {
        channel_->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    /// Output until `done` holds, the shell ends or the output stays quiet for `quiet` (90 s at most).
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds quiet = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        auto lastOutput = std::chrono::steady_clock::now();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (const auto chunk = channel_->output().nextFor(100ms)) {
                emulator_.feed(std::span<const std::uint8_t>(*chunk));
                output_.append(chunk->begin(), chunk->end());
                lastOutput = std::chrono::steady_clock::now();
            } else if (channel_->output().ended() || std::chrono::steady_clock::now() - lastOutput >= quiet) {
                break;
            }
        }
        return done();
    }
    /// Types the hooks as the tab does (up to three attempts); true once a report came.
    bool installHooks(const std::string& shell) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const int before = reports_;
            type(*TDR::combinedShellHookPayload(shell, kColumns, emulator_.cursorPosition().column, attempt));
            if (waitFor([&] { return reports_ > before; }, 5s))
                return true;
        }
        return false;
    }
    /// Runs `echo word` as the user would; true once it printed and the prompt settled.
    bool echo(const std::string& word) { return printsAfter("echo " + word + "\r", word); }
    /// Runs `command`; true once a line `printed` came out and the prompt settled.
    bool prints(const std::string& command, const std::string& printed) {
        return printsAfter(command + "\r", printed);
    }
    /// Types the one-shot report as the panel's sync command does; true once it reported.
    bool reportOnce(const std::string& shell) {
        const int before = reports_;
        type(TDR::oneShotReportPayload(shell, kColumns, cursorColumn()));
        return waitFor([&] { return reports_ > before; }, 5s);
    }
    int reports() const { return reports_; }
    /// Presses ↑ and Return; true when the shell ran `echo word` again (its output line appears).
    bool upArrowRepeats(const std::string& word) { return printsAfter("\x1b[A\r", word); }
    /// Ctrl+D at an empty prompt; true once the shell has ended (it writes its history first).
    bool logOut() {
        type("\x04");
        return waitFor([&] { return channel_->output().ended(); }, 30s);
    }
    int cursorColumn() const { return emulator_.cursorPosition().column; }
    const std::string& output() const { return output_; }

    static constexpr int kColumns = 80;
    static constexpr int kRows = 24;

private:
    bool printsAfter(const std::string& keys, const std::string& word) {
        const std::size_t from = output_.size();
        type(keys);
        // The output line, not the echoed "echo word".
        const auto printed = [&] {
            for (auto at = output_.find(word + "\r", from); at != std::string::npos;
                 at = output_.find(word + "\r", at + 1)) {
                if (at == 0 || output_[at - 1] != ' ')
                    return true;
            }
            return false;
        };
        if (!waitFor(printed, 5s))
            return false;
        (void)waitFor([] { return false; }, 300ms);  // the next prompt
        return true;
    }

    std::shared_ptr<SSHSession> session_;
    std::shared_ptr<PTYChannel> channel_;
    TerminalEmulator emulator_;
    std::string output_;
    int reports_ = 0;
};

/// The commands of a history file, without bash's "#<time>" lines and zsh's ": <time>:<n>;" heads.
std::vector<std::string> historyCommands(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line[0] == '#' && std::isdigit(static_cast<unsigned char>(line[1])))
            continue;
        if (line.rfind(": ", 0) == 0 && line.find(';') != std::string::npos)
            line = line.substr(line.find(';') + 1);
        commands.push_back(line);
    }
    return commands;
}

// ---- The zsh history file stays whole whatever happens around the typed line ----

/// A zsh of its own on a local terminal: HOME and its start-up file in `home`, prompt "ready> ".
std::shared_ptr<LocalPTYChannel> startZsh(const std::filesystem::path& home) {
    auto channel = LocalPTYChannel::make(80, 24, home.string());
    if (!channel)
        return nullptr;
    type(*channel, "exec env -i HOME=" + home.string() + " ZDOTDIR=" + home.string() +
                       " TERM=xterm-256color PATH=/usr/bin:/bin zsh -i\n");
    return channel;
}

/// Output of `channel` until it holds `text` after `from` (bounded); whether it came.
bool readUntil(LocalPTYChannel& channel, std::string& output, const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (output.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = channel.output().nextFor(50ms))
            output.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            break;
    }
    return output.find(text, from) != std::string::npos;
}

/// Reads what is there without waiting, so a shell never blocks on its terminal.
void drain(LocalPTYChannel& channel) {
    for (int i = 0; i < 64; ++i)
        if (!channel.output().nextFor(0ms))
            return;
}

/// The history file's commands (the extended heads dropped), to look up.
std::unordered_set<std::string> historySet(const std::filesystem::path& file) {
    const auto commands = historyCommands(file);
    return {commands.begin(), commands.end()};
}

std::string seededHistory(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += ": 1700000000:0;echo seeded-" + std::to_string(i) + "\n";
    return text;
}

const char* zshPath() {
    for (const char* candidate : {"/usr/bin/zsh", "/bin/zsh"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return nullptr;
}

TEST(TerminalDirectoryReport, AZshHungUpWhileItsLineRunsKeepsTheWholeHistoryFile) {
    VELMORA_REQUIRE_FIXTURE(zshPath() != nullptr, "zsh is not installed (scripts/setup installs it)");
    constexpr int seeded = 2'000;
    for (const char* options : {"setopt sharehistory incappendhistory", ""}) {
        // From the moment the line's report shows (its history work starts) to well after it.
        for (const auto after : {0ms, 5ms, 20ms, 100ms, 2000ms}) {
            SCOPED_TRACE(std::string("options \"") + options + "\", hung up " +
                         std::to_string(after.count()) + " ms after the report");
            test::TemporaryDirectory home;
            test::writeFile(home.path() / ".zshrc",
                            "PS1='ready> '\nHISTFILE=~/.zsh_history\nHISTSIZE=100000\nSAVEHIST=100000\n" +
                                std::string(options) + "\n");
            test::writeFile(home.path() / ".zsh_history", seededHistory(seeded));
            const auto channel = startZsh(home.path());
            ASSERT_TRUE(channel);
            std::string output;
            ASSERT_TRUE(readUntil(*channel, output, "ready> ")) << output;
            const std::size_t from = output.size();
            type(*channel, *TDR::combinedShellHookPayload("zsh", 80, 7, 1));
            ASSERT_TRUE(readUntil(*channel, output, "\x1b]7;", from)) << output;
            std::this_thread::sleep_for(after);
            channel->close();  // the terminal hangs up, as when the connection drops

            const auto kept = historySet(home.path() / ".zsh_history");
            int missing = 0;
            for (int i = 0; i < seeded; ++i)
                missing += kept.contains("echo seeded-" + std::to_string(i)) ? 0 : 1;
            EXPECT_EQ(missing, 0) << "of " << seeded << " lines";
        }
    }
}

TEST(TerminalDirectoryReport, OtherZshSessionsWritingMeanwhileLoseNoLine) {
    VELMORA_REQUIRE_FIXTURE(zshPath() != nullptr, "zsh is not installed (scripts/setup installs it)");
    // A long history makes the removal of the typed line take a while; two other sessions of the
    // same user write ten lines a second all along.
    constexpr int seeded = 100'000;
    for (const char* options : {"setopt sharehistory incappendhistory", ""}) {
        SCOPED_TRACE(std::string("options \"") + options + "\"");
        test::TemporaryDirectory home;
        test::writeFile(home.path() / ".zshrc",
                        "PS1='ready> '\nHISTFILE=~/.zsh_history\nHISTSIZE=200000\nSAVEHIST=200000\n" +
                            std::string(options) + "\n");
        test::writeFile(home.path() / ".zsh_history", seededHistory(seeded));
        std::vector<std::shared_ptr<LocalPTYChannel>> others;
        for (int k = 0; k < 2; ++k) {
            others.push_back(startZsh(home.path()));
            ASSERT_TRUE(others.back());
            std::string output;
            ASSERT_TRUE(readUntil(*others.back(), output, "ready> ")) << output;
        }
        const auto ours = startZsh(home.path());
        ASSERT_TRUE(ours);
        std::string output;
        ASSERT_TRUE(readUntil(*ours, output, "ready> ")) << output;
        type(*ours, *TDR::combinedShellHookPayload("zsh", 80, 7, 1));

        std::vector<std::string> written;
        for (int n = 0; n < 40; ++n) {
            for (std::size_t k = 0; k < others.size(); ++k) {
                const std::string line = "echo other" + std::to_string(k) + "-" + std::to_string(n);
                type(*others[k], line + "\r");
                written.push_back(line);
                drain(*others[k]);
            }
            drain(*ours);
            std::this_thread::sleep_for(100ms);
        }
        for (const auto& channel : others)
            type(*channel, "exit\r");
        type(*ours, "exit\r");
        for (const auto& channel : others) {
            std::string rest;
            (void)readUntil(*channel, rest, "\x01never\x01");  // until it ends (bounded)
        }
        (void)readUntil(*ours, output, "\x01never\x01");

        const auto kept = historySet(home.path() / ".zsh_history");
        int lost = 0;
        for (const auto& line : written)
            lost += kept.contains(line) ? 0 : 1;
        EXPECT_EQ(lost, 0) << "of the other sessions' " << written.size() << " lines";
        int missing = 0;
        for (int i = 0; i < seeded; ++i)
            missing += kept.contains("echo seeded-" + std::to_string(i)) ? 0 : 1;
        EXPECT_EQ(missing, 0);
        for (const auto& command : kept)
            EXPECT_EQ(command.find("_vc_a1"), std::string::npos) << "the typed line was left in the file";
    }
}

// ---- The user's commands, variables and history around the typed lines ----

/// The account's shell settings for one case of the tests below.
struct HistoryCase {
    const char* name;
    const char* shell;        // login shell of the account
    const char* startupFile;  // read by that login shell
    const char* historyFile;
    const char* startup;
    bool saves = true;  // the shell writes its history file
};

const HistoryCase defaultZsh{"zsh, default options", "/usr/bin/zsh", ".zshrc", ".zsh_history",
                             "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\n"};
const HistoryCase sharingZsh{"zsh, SHARE_HISTORY and INC_APPEND_HISTORY", "/usr/bin/zsh", ".zshrc",
                             ".zsh_history",
                             "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\n"
                             "setopt sharehistory incappendhistory\n"};
const HistoryCase plainBash{"bash, no HISTCONTROL", "/bin/bash", ".bash_profile", ".bash_history", ""};

/// A file of `account`'s own.
void writeOwnedFile(const test::TestAccount& account, const std::filesystem::path& path,
                    const std::string& text) {
    test::writeFile(path, text);
    ASSERT_EQ(::chown(path.c_str(), account.uid, account.gid), 0);
}

/// The history lines that are the program's typed lines (each ends in its history removal).
std::vector<std::string> programLines(const std::vector<std::string>& commands) {
    std::vector<std::string> left;
    for (const auto& command : commands)
        if (command.find("HISTTIMEFORMAT= history 1") != std::string::npos ||
            command.find("zmodload zsh/parameter") != std::string::npos)
            left.push_back(command);
    return left;
}

/// A loopback sshd taking passwords, and accounts of their own with a chosen login shell.
class TypedLineLive : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE(std::filesystem::exists("/usr/bin/zsh"),
                                "zsh is not installed (scripts/setup installs it)");
    }
    /// A new account (the last one goes) whose login shell and start-up file are the case's, the
    /// file ending in `extra`; none without root.
    const test::TestAccount* makeAccount(const HistoryCase& c, const std::string& extra = "") {
        own_.reset();
        own_ = std::make_unique<test::OwnTestAccount>(c.shell);
        if (!own_->account())
            return nullptr;
        writeOwnedFile(*own_->account(), own_->account()->home / c.startupFile,
                       std::string(c.startup) + extra);
        return &*own_->account();
    }

    static test::SSHServerOptions passwords() {
        test::SSHServerOptions options;
        options.passwordAuthentication = true;
        return options;
    }
    test::TestSSHServer server{passwords()};
    test::TemporaryDirectory folder;

private:
    std::unique_ptr<test::OwnTestAccount> own_;
};

// Default zsh lost the commands typed before a later typed line (the folder sync, a retry): the
// history list read back from a file counted as saved, so zsh appended none of them at exit.
TEST_F(TypedLineLive, CommandsTypedBeforeALaterTypedLineReachTheHistoryFile) {
    for (const HistoryCase& c : {defaultZsh, sharingZsh, plainBash}) {
        SCOPED_TRACE(c.name);
        const test::TestAccount* made = makeAccount(c);
        VELMORA_REQUIRE_FIXTURE(made, "an account of its own needs root");
        const test::TestAccount& account = *made;
        const std::string shell = std::filesystem::path(c.shell).filename();
        writeOwnedFile(account, account.home / c.historyFile, "echo seeded\n");
        {
            LoginShell login(server, folder.path(), account);
            ASSERT_TRUE(login.installHooks(shell)) << login.output();
            ASSERT_TRUE(login.echo("A-1")) << login.output();
            ASSERT_TRUE(login.echo("A2-1")) << login.output();
            ASSERT_TRUE(login.reportOnce(shell)) << login.output();
            ASSERT_TRUE(login.echo("B-1")) << login.output();
            ASSERT_TRUE(login.logOut()) << login.output();
        }
        EXPECT_EQ(historyCommands(account.home / c.historyFile),
                  (std::vector<std::string>{"echo seeded", "echo A-1", "echo A2-1", "echo B-1"}));
    }
}

// The bash line kept its history work in `_vh` and unset it: a user's own `_vh` was gone.
TEST_F(TypedLineLive, TheUsersVariablesSurviveTheTypedLines) {
    for (const HistoryCase& c : {plainBash, defaultZsh}) {
        SCOPED_TRACE(c.name);
        const test::TestAccount* made = makeAccount(c, "_vh=mine c=mine f=mine r=mine\n");
        VELMORA_REQUIRE_FIXTURE(made, "an account of its own needs root");
        const test::TestAccount& account = *made;
        const std::string shell = std::filesystem::path(c.shell).filename();
        LoginShell login(server, folder.path(), account);
        ASSERT_TRUE(login.installHooks(shell)) << login.output();
        ASSERT_TRUE(login.reportOnce(shell)) << login.output();
        EXPECT_TRUE(login.prints(R"(echo "<$_vh $c $f $r>")", "<mine mine mine mine>")) << login.output();
        ASSERT_TRUE(login.logOut()) << login.output();
    }
}

// With a slow start-up file every attempt ran once the shell got to its input, and each installed
// its hook: every prompt reported its folder three times.
TEST_F(TypedLineLive, AttemptsRunLateLeaveOneHook) {
    const struct {
        HistoryCase shell;
        const char* oneHook;  // prints "one-hook" when exactly one of our hooks is installed
    } cases[] = {
        {plainBash, R"([[ $PROMPT_COMMAND == _vc_a3\;* && $PROMPT_COMMAND != *_vc_a[12]* ]]&&echo one-hook)"},
        {defaultZsh, R"([[ "${precmd_functions[*]}" == _vc_a3 ]]&&echo one-hook)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell.name);
        // The start-up file goes on only once the test lets it.
        const test::TestAccount* made = makeAccount(c.shell, "until [ -e ~/go ]; do sleep 0.05; done\n");
        VELMORA_REQUIRE_FIXTURE(made, "an account of its own needs root");
        const test::TestAccount& account = *made;
        const std::string shell = std::filesystem::path(c.shell.shell).filename();
        LoginShell login(server, folder.path(), account);
        for (int attempt = 1; attempt <= 3; ++attempt)
            login.type(*TDR::combinedShellHookPayload(shell, LoginShell::kColumns, 0, attempt));
        writeOwnedFile(account, account.home / "go", "");
        ASSERT_TRUE(login.waitFor([&] { return login.reports() > 0; })) << login.output();
        EXPECT_TRUE(login.prints(c.oneHook, "one-hook")) << login.output();
        ASSERT_TRUE(login.logOut()) << login.output();
        EXPECT_EQ(programLines(historyCommands(account.home / c.shell.historyFile)),
                  std::vector<std::string>{});
    }
}

// Our line stayed in the history file when the tab died while it ran (zsh had appended it before),
// and a linked history file was left alone. The next connect now takes such lines out of the file,
// a linked one at its target.
TEST_F(TypedLineLive, OurLinesLeftInTheHistoryFileGoAtTheNextConnect) {
    // What a hang-up left: a retry typed on a wider terminal, between two of the user's lines.
    std::string leftover = *TDR::combinedShellHookPayload("zsh", 120, 10, 2);
    leftover.pop_back();
    for (const bool linked : {false, true}) {
        for (const HistoryCase& c : {sharingZsh, defaultZsh}) {
            SCOPED_TRACE(std::string(c.name) + (linked ? ", linked history file" : ", left-over line"));
            const test::TestAccount* made = makeAccount(c);
            VELMORA_REQUIRE_FIXTURE(made, "an account of its own needs root");
            const test::TestAccount& account = *made;
            auto history = account.home / c.historyFile;
            if (linked) {
                const auto dotfiles = account.home / "dotfiles";
                std::filesystem::create_directory(dotfiles);
                ASSERT_EQ(::chown(dotfiles.c_str(), account.uid, account.gid), 0);
                std::filesystem::create_symlink("dotfiles/zsh_history", history);
                ASSERT_EQ(::lchown(history.c_str(), account.uid, account.gid), 0);
                history = dotfiles / "zsh_history";
            }
            writeOwnedFile(account, history,
                           ": 1700000000:0;echo before\n" +
                               (linked ? std::string() : ": 1700000001:0;" + leftover + "\n") +
                               ": 1700000002:0;echo after\n");
            {
                LoginShell login(server, folder.path(), account);
                ASSERT_TRUE(login.installHooks("zsh")) << login.output();
                ASSERT_TRUE(login.echo("typed")) << login.output();
                ASSERT_TRUE(login.logOut()) << login.output();
            }
            // zsh itself may save a linked file by writing a new one in the link's place.
            EXPECT_EQ(historyCommands(account.home / c.historyFile),
                      (std::vector<std::string>{"echo before", "echo after", "echo typed"}));
            EXPECT_EQ(programLines(historyCommands(history)), std::vector<std::string>{});
        }
    }
}

TEST(TerminalDirectoryReportLive, TypedHooksStayOutOfTheShellHistory) {
    using Case = HistoryCase;
    const Case cases[] = {
        {"bash, no HISTCONTROL", "/bin/bash", ".bash_profile", ".bash_history", ""},
        {"bash, ignoreboth and histappend", "/bin/bash", ".bash_profile", ".bash_history",
         "HISTCONTROL=ignoreboth\nshopt -s histappend\n"},
        {"zsh, default options", "/usr/bin/zsh", ".zshrc", ".zsh_history",
         "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\n"},
        {"zsh, HIST_IGNORE_SPACE and INC_APPEND_HISTORY", "/usr/bin/zsh", ".zshrc", ".zsh_history",
         "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\n"
         "setopt histignorespace incappendhistory extendedhistory\n"},
        {"zsh, SHARE_HISTORY", "/usr/bin/zsh", ".zshrc", ".zsh_history",
         "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\nsetopt sharehistory\n"},
        {"bash, histappend and PROMPT_COMMAND='history -a'", "/bin/bash", ".bash_profile", ".bash_history",
         "shopt -s histappend\nPROMPT_COMMAND='history -a'\n"},
        {"zsh, HISTFILE without SAVEHIST", "/usr/bin/zsh", ".zshrc", ".zsh_history",
         "HISTFILE=~/.zsh_history\n", false},
        {"zsh, SHARE_HISTORY and INC_APPEND_HISTORY", "/usr/bin/zsh", ".zshrc", ".zsh_history",
         "HISTFILE=~/.zsh_history\nSAVEHIST=1000\nHISTSIZE=1000\nsetopt sharehistory incappendhistory\n"},
    };
    VELMORA_REQUIRE_FIXTURE(std::filesystem::exists("/usr/bin/zsh"),
                            "zsh is not installed (scripts/setup installs it)");
    test::SSHServerOptions serverOptions;
    serverOptions.passwordAuthentication = true;
    test::TestSSHServer server(serverOptions);
    test::TemporaryDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::OwnTestAccount own(c.shell);
        VELMORA_REQUIRE_FIXTURE(own.account(), "an account of its own needs root");
        const test::TestAccount& account = *own.account();
        const std::string shell = std::filesystem::path(c.shell).filename();
        const auto ownedFile = [&](const char* name, const std::string& text) {
            const auto path = account.home / name;
            test::writeFile(path, text);
            ASSERT_EQ(::chown(path.c_str(), account.uid, account.gid), 0);
        };
        ownedFile(c.startupFile, c.startup);
        const std::vector<std::string> seeded = {"echo seeded-one", "echo seeded-last"};
        ownedFile(c.historyFile, seeded[0] + "\n" + seeded[1] + "\n");

        {
            LoginShell login(server, folder.path(), account);
            ASSERT_TRUE(login.installHooks(shell)) << login.output();
            EXPECT_TRUE(login.upArrowRepeats("seeded-last")) << "↑ after connecting:\n" << login.output();
            ASSERT_TRUE(login.echo("typed-1")) << login.output();
            ASSERT_TRUE(login.logOut()) << login.output();
        }
        {
            // A reconnect types the hooks again; the folder sync types its one-shot report.
            LoginShell login(server, folder.path(), account);
            ASSERT_TRUE(login.installHooks(shell)) << login.output();
            login.type(TDR::oneShotReportPayload(shell, LoginShell::kColumns, login.cursorColumn()));
            (void)login.waitFor([] { return false; }, 700ms);
            // A shell that saves nothing starts again from the file as it was.
            EXPECT_TRUE(login.upArrowRepeats(c.saves ? "typed-1" : "seeded-last"))
                << "↑ after reconnecting:\n"
                << login.output();
            ASSERT_TRUE(login.echo("typed-2")) << login.output();
            ASSERT_TRUE(login.logOut()) << login.output();
        }

        const auto commands = historyCommands(account.home / c.historyFile);
        if (!c.saves) {
            EXPECT_EQ(commands, seeded);
            continue;
        }
        ASSERT_GE(commands.size(), 3U);
        EXPECT_EQ(std::vector(commands.begin(), commands.begin() + 2), seeded);
        EXPECT_EQ(commands.back(), "echo typed-2");
        for (const auto& command : commands) {
            EXPECT_TRUE(command == "echo seeded-one" || command == "echo seeded-last" ||
                        command == "echo typed-1" || command == "echo typed-2")
                << "not the user's: " << command;
        }
    }
}

}  // namespace
}  // namespace velmora
