// The fixtures that every SSH test stands on, checked with OpenSSH's own client.

#include <libssh2.h>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"

using namespace velmora::test;

namespace {
// Returns only the options shared by the sign-in tests, stopping before the host: ssh takes
// whatever follows the host as the remote command, so callers append further options first, then
// the host and command. The null config and known-hosts files keep the developer's own settings
// out, and LogLevel=ERROR silences the notice about a newly added host key.
std::vector<std::string> sshArguments(const TestSSHServer& server, const std::string& user) {
    return {"ssh",
            "-F",
            "/dev/null",
            "-p",
            std::to_string(server.port()),
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "-l",
            user};
}
}  // namespace

TEST(LibSSH2, LinkedLibraryIs1_11_1) {
    EXPECT_STREQ(libssh2_version(0), "1.11.1");
    // Given a version number, libssh2 returns null when the linked library is older than it, so
    // this catches headers newer than the library.
    EXPECT_NE(libssh2_version(LIBSSH2_VERSION_NUM), nullptr);
}

TEST(TestSSHServerLive, KeySignInRunsACommand) {
    TestSSHServer server;
    TemporaryDirectory keys;
    const auto key = generateKey(keys.path(), KeyType::ed25519);
    server.authorizeKey(key);
    auto argv = sshArguments(server, TestSSHServer::loginUser());
    // BatchMode makes a refused key fail at once instead of waiting at a password prompt.
    argv.insert(argv.end(), {"-o", "BatchMode=yes", "-i", key.privateKey.string(), server.host(), "echo ok"});
    const auto result = runProcess(argv);
    EXPECT_EQ(result.exitStatus, 0) << result.output << server.log();
    EXPECT_EQ(result.output, "ok\n");
}

TEST(TestSSHServerLive, TestAccountPasswordSignsIn) {
    const auto& account = TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account, TestAccount::missingReason());
    SSHServerOptions options;
    options.passwordAuthentication = true;
    TestSSHServer server(options);
    TemporaryDirectory folder;
    // ssh reads a password only from a terminal or an askpass program; use the latter.
    const auto askpass = folder.path() / "askpass";
    // The script prints the password from a file, so its characters need no shell quoting.
    writeFile(folder.path() / "secret", account->password);
    writeFile(askpass, "#!/bin/sh\ncat '" + (folder.path() / "secret").string() + "'\n");
    // ssh executes the askpass program directly, so it needs the execute bit.
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    auto argv = sshArguments(server, account->user);
    argv.insert(argv.end(), {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o",
                             "NumberOfPasswordPrompts=1", server.host(), "echo ok"});
    ProcessOptions processOptions;
    // Force makes ssh use askpass even when a terminal is present; clients that don't know that
    // variable consult askpass only if DISPLAY is set.
    processOptions.setEnvironment = {
        {"SSH_ASKPASS", askpass.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
    const auto result = runProcess(argv, processOptions);
    EXPECT_EQ(result.exitStatus, 0) << result.output << server.log();
    EXPECT_EQ(result.output, "ok\n");
}

TEST(TestSSHServerLive, AgentHoldsAddedKey) {
    TestSSHAgent agent;
    TemporaryDirectory keys;
    const auto key = generateKey(keys.path(), KeyType::ecdsa, "secret words");
    agent.add(key, "secret words");
    ProcessOptions options;
    options.setEnvironment["SSH_AUTH_SOCK"] = agent.socketPath().string();
    const auto listed = runProcess({"ssh-add", "-L"}, options);
    EXPECT_EQ(listed.exitStatus, 0) << listed.output;
    EXPECT_NE(listed.output.find(key.publicLine.substr(0, 40)), std::string::npos) << listed.output;
}

// Transfer tests compare files by this hash: it must agree with the system's own.
TEST(TestFiles, Sha256AgreesWithSha256sum) {
    TemporaryDirectory folder;
    // SHA-256 works on 64-byte blocks: 65536 fills 1024 exactly, 200001 leaves one byte over, and
    // 0 hashes padding alone.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{3}, std::size_t{65536}, std::size_t{200'001}}) {
        const auto file = folder.path() / ("f" + std::to_string(size));
        std::string bytes(size, '\0');
        // A repeatable pattern rather than random data: bytes 0, 1 and 2 become 0, 187 and 119.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        writeFile(file, bytes);
        const auto result = runProcess({"sha256sum", "--", file.string()});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        // The digest is 64 hex digits; the file name follows it.
        EXPECT_EQ(sha256OfFile(file), result.output.substr(0, 64)) << size;
    }
}
