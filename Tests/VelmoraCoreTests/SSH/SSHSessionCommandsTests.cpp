// Commands on exec channels against a real sshd.

#include <pwd.h>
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
