// Commands on exec channels against a real sshd.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::test;

TEST(SSHSessionCommandsLive, OutputStreamsExitStatusAndRepairedText) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());

    const SSHCommandResult result = session->execute("echo out; echo err >&2; printf 'a\\377b\\n'; exit 3");
    EXPECT_EQ(result.stdout, "out\na\uFFFDb\n");
    EXPECT_EQ(result.stderr, "err\n");
    EXPECT_EQ(result.exitStatus, 3);

    // The login shell's name, lower-cased.
    const passwd* entry = ::getpwnam(TestSSHServer::loginUser().c_str());
    ASSERT_NE(entry, nullptr);
    const std::string shell = entry->pw_shell;
    EXPECT_EQ(session->detectLoginShell().shell, shell.substr(shell.rfind('/') + 1));
    session->disconnect();
}

TEST(SSHSessionCommandsLive, OutputPastTheCapFailsAfterTheEndAndTheNextCommandWorks) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    constexpr int limit = 8 * 1024 * 1024;

    const SSHCommandResult exact = session->execute("head -c " + std::to_string(limit) + " /dev/zero");
    EXPECT_EQ(exact.stdout.size(), static_cast<std::size_t>(limit));
    const SSHCommandResult both =
        session->execute("head -c " + std::to_string(limit) + " /dev/zero; head -c " + std::to_string(limit) +
                         " /dev/zero >&2");
    EXPECT_EQ(both.stderr.size(), static_cast<std::size_t>(limit));
    try {
        (void)session->execute("head -c " + std::to_string(limit + 1) + " /dev/zero");
        FAIL() << "kept more than the cap";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::protocolViolation);
        EXPECT_EQ(error.description(), "读取命令输出失败（-1）：服务端输出超过 8 MB 上限，已中止");
    }
    EXPECT_EQ(session->execute("echo again").stdout, "again\n");
    EXPECT_FALSE(session->isOperationLocked());
}

// A command given up on at its answer limit then waited up to 30 s more for the server to answer
// its channel's close, which a server still running the command never does: the login-shell
// question opened its tab after 35 s at a limit of 5. The close is no longer waited for; the
// channel goes once the server answers it, and the session serves the next command meanwhile.
TEST(SSHSessionCommandsLive, ACommandGivenUpOnAtItsLimitLeavesItsCloseUnwaitedFor) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    // Prints nothing and does not read its input, so our end of stream does not end it either.
    try {
        (void)session->execute("exec sleep 20", 1);
        FAIL() << "the silent command was not given up on";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::timeout);
        EXPECT_EQ(error.message(), "服务器 1 秒没有应答命令");
    }
    // Given up on while the command still runs: its close could not have been answered yet.
    const std::vector<pid_t> running = server.connectionProcesses("sleep");
    EXPECT_EQ(running.size(), 1u) << "the close of the command given up on was waited for";
    EXPECT_FALSE(session->isOperationLocked());
    EXPECT_EQ(session->execute("echo while").stdout, "while\n");

    // Ended now: the server answers the close, and a later command or the end of the session
    // frees the channel.
    for (const pid_t pid : running)
        ::kill(pid, SIGTERM);
    EXPECT_EQ(session->execute("echo after").stdout, "after\n");
    session->disconnect();
}

TEST(SSHSessionCommandsLive, CommandsNeedASignedInSession) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = connectedSession(server, folder.path());
    try {
        (void)session->execute("true");
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::notReady);
        EXPECT_EQ(error.description(), "执行命令失败（-1）：SSH 会话尚未认证");
    }
    EXPECT_EQ(session->detectLoginShell().shell, std::nullopt);
    try {
        (void)session->openPTY("xterm-256color", 80, 24);
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.description(), "打开 PTY 失败（-1）：SSH 会话尚未认证");
    }
    EXPECT_FALSE(session->isOperationLocked());
}

// A files-only OpenSSH account prints its refusal of "echo $SHELL" and may be read with exit
// status 0 (our close overtook the status); that text was taken for the shell's name.
TEST(SSHSessionCommands, OnlyAnAbsolutePathNamesTheLoginShell) {
    const struct {
        const char* stdout;
        std::int32_t exitStatus;
        std::optional<std::string> name;
    } cases[] = {
        {"/bin/bash\n", 0, "bash"},      {"  /usr/local/bin/Fish \r\n", 0, "fish"},
        {"/bin/zsh\n", 1, std::nullopt}, {"This service allows sftp connections only.\n", 0, std::nullopt},
        {"\n", 0, std::nullopt},         {"/bin/bash\n/bin/sh\n", 0, std::nullopt},
    };
    for (const auto& row : cases) {
        SSHCommandResult result;
        result.stdout = row.stdout;
        result.exitStatus = row.exitStatus;
        EXPECT_EQ(SSHSession::loginShellName(result), row.name) << row.stdout;
    }
}
