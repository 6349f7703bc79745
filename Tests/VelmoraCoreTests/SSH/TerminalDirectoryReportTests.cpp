#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

#include "VelmoraCore/SFTP/RemotePath.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Support/FixtureRequirement.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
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
    EXPECT_EQ(TDR::clearSequence(2), oneLine + R"(;for i in {1..1};do printf '\033[1A\033[2K';done)");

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
    EXPECT_EQ(bash.size(), 514U);
    EXPECT_EQ(bash.rfind("_vc_a1(){ [ -n \"$_vq_a1\" ]||{ _vq_a1=1;", 0), 0U);
    EXPECT_NE(bash.find(";elif (cd() { :; }) 2>/dev/null;then cd(){ builtin cd"), std::string::npos);
    EXPECT_TRUE(bash.ends_with(
        R"(;else { _vq_a1=1;printf '\r\033[2K';for i in {1..2};do printf '\033[1A\033[2K';done; };fi)"));
    const std::string zsh = *TDR::combinedShellHookCommand("zsh", 2, 2);
    EXPECT_EQ(zsh.size(), 396U);
    EXPECT_EQ(zsh.find("cd()"), std::string::npos);
    EXPECT_NE(zsh.find("_vc_a2"), std::string::npos);
}

TEST(TerminalDirectoryReport, PayloadsFitTheEraseCountToTheEcho) {
    const std::string bash = *TDR::combinedShellHookPayload("bash", 80, 20, 1);
    EXPECT_EQ(bash.size(), 515U);
    EXPECT_EQ(bash.back(), '\r');
    EXPECT_NE(bash.find("{1..7}"), std::string::npos);  // 8 lines
    const std::string zsh = *TDR::combinedShellHookPayload("zsh", 80, 20, 1);
    EXPECT_EQ(zsh.size(), 397U);
    EXPECT_NE(zsh.find("{1..6}"), std::string::npos);  // 7 lines

    const std::string oneShot = TDR::oneShotReportPayload(80, 20);
    EXPECT_EQ(
        oneShot,
        R"(printf '\033]7;%s\033\\' "$PWD";printf '\r\033[2K';for i in {1..2};do printf '\033[1A\033[2K';done)"
        "\r");
    EXPECT_EQ(oneShot.size(), 99U);

    // Columns below 21 count as 20; the prompt is clamped into the line.
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 10, 0, 1),
              TDR::combinedShellHookPayload("bash", 20, 0, 1));
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 80, 100, 1),
              TDR::combinedShellHookPayload("bash", 80, 79, 1));
    EXPECT_EQ(TDR::combinedShellHookPayload("bash", 80, -4, 1),
              TDR::combinedShellHookPayload("bash", 80, 0, 1));
    // 514 characters on 20 columns take 26 rows: 27 lines.
    EXPECT_NE(TDR::combinedShellHookPayload("bash", 10, 0, 1)->find("{1..26}"), std::string::npos);
    // 298 characters from column 0 take 4 rows: 5 lines.
    const std::string single = *TDR::shellHookPayload("zsh", ShellHookStage::fallbackHook, 80, 0);
    EXPECT_EQ(single.size(), 299U);
    EXPECT_NE(single.find("{1..4}"), std::string::npos);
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
    type(*channel, "cd /usr\r" + TDR::oneShotReportPayload(80, 2));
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
    const auto shell = session->detectLoginShell();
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

}  // namespace
}  // namespace velmora
