// The real program on a virtual X server, connected at launch to the test sshd, whose key then
// changes in known_hosts: the reconnect keys fail, the tab says why and the operation log keeps
// it, and known_hosts is left as it was. With VELMORA_TEST_SHOTS set, the screen is kept.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraAppTests/Shell/ProgramDriverScript.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The driver's shared waits poll for a window title or a line of the operation log.
constexpr const char* steps = R"sh(
    remote="$3"; known="$4"; changed="$5"; shots="$6"
    await_window "$remote"
    await_log "连接成功"
    main=$shown
    printf '%s\n' "$changed" > "$known"
    await_focus "$main"
    xdotool key --clearmodifiers ctrl+alt+c
    await_log "手动重连失败"
    # The notice stays: a picture taken a few seconds later still shows it.
    sleep 3
    [ -z "$shots" ] || import -window root "$shots/program-reconnect-failure.png"
)sh";

TEST(ReconnectProgram, AFailedReconnectSaysWhyInItsTabAndTheLog) {
    VELMORA_REQUIRE_PROGRAM_DRIVER_TOOLS();
    test::TemporaryDirectory home;
    test::TemporaryDirectory out("velmora-reconnect-out");
    const test::SSHKeyPair key = test::generateKey(out.path(), test::KeyType::ed25519);
    test::TestSSHServer server;
    server.authorizeKey(key);
    const std::string endpoint = "[127.0.0.1]:" + std::to_string(server.port()) + " ";
    const fs::path knownHosts = out.path() / "known_hosts";
    test::writeFile(knownHosts, endpoint + server.hostKeyPublicLine() + "\n");
    const std::string other = test::generateKey(out.path(), test::KeyType::ed25519, "", "other").publicLine;
    const std::string changed = endpoint + other.substr(0, other.rfind(' '));

    test::ProcessOptions options;
    options.setEnvironment =
        testing::programKeyLaunchEnvironment(home.path(), server.host(), server.port(),
                                             test::TestSSHServer::loginUser(), key.privateKey, knownHosts);
    options.unsetEnvironment = {"QT_QPA_PLATFORM", "SSH_AUTH_SOCK", "VELMORA_PASSWORD",
                                "VELMORA_KEY_PASSPHRASE", "VELMORA_PUBKEY_PATH"};
    options.timeout = std::chrono::seconds(280);
    const char* shots = std::getenv("VELMORA_TEST_SHOTS");
    const std::string remote = test::TestSSHServer::loginUser() + "@127.0.0.1";
    const auto result = test::runProcess(
        {"bash", "-c", testing::programDriverScript(steps), "run", VELMORA_PROGRAM_PATH,
         testing::programDriverXvfb, remote, knownHosts.string(), changed, shots != nullptr ? shots : ""},
        options);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    EXPECT_NE(log.find("[连接] 手动重连失败 | " + remote + ":" + std::to_string(server.port()) +
                       "｜主机密钥校验未通过："),
              std::string::npos)
        << log;
    EXPECT_EQ(test::readFile(knownHosts), changed + "\n") << "known_hosts stays as the user left it";
}

}  // namespace
}  // namespace velmora
