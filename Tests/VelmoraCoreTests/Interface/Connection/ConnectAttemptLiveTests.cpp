// The connect attempt with the engine's sessions against the test sshd: host keys, sign-in
// guidance and fallback, and a jump chain.

#include <future>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

// The tab, the prompt and the log as plain records.
struct Recorder final : ConnectPrompter, ConnectWorkspaceSink {
    bool trustAnswer = false;
    std::vector<std::string> asked;
    std::vector<std::string> notices;
    std::shared_ptr<ConnectSession> attached;
    std::vector<std::shared_ptr<ConnectSession>> attachedJumps;
    std::shared_ptr<ConnectTerminal> bound;

    bool confirmHostKey(const HostKeyInfo& key, const HostKeyQuestion&) override {
        asked.push_back(key.host + ":" + std::to_string(key.port));
        return trustAnswer;
    }
    bool isCurrent() override { return true; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void attach(const std::shared_ptr<ConnectSession>& target,
                const std::vector<std::shared_ptr<ConnectSession>>& jumps, const std::string&) override {
        attached = target;
        attachedJumps = jumps;
    }
    void setLoginShell(const std::string&) override {}
    std::pair<int, int> terminalSize() override { return {80, 24}; }
    void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string&) override {
        bound = terminal;
    }
    void forgetSession() override {}

    // Disconnects what a successful attempt handed over, as closing the tab would.
    void closeTab() {
        bound.reset();
        if (attached)
            attached->disconnect();
        for (auto it = attachedJumps.rbegin(); it != attachedJumps.rend(); ++it)
            (*it)->disconnect();
        attached.reset();
        attachedJumps.clear();
    }
};

class ConnectAttemptLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TemporaryDirectory>("velmora-connect");
        SSHServerOptions options;
        options.allowTcpForwarding = true;
        options.passwordAuthentication = true;
        server = std::make_unique<TestSSHServer>(options);
        key = generateKey(folder->path(), KeyType::ed25519);
        server->authorizeKey(key);
        stranger = generateKey(folder->path(), KeyType::ed25519, "", "stranger");
    }
    static void TearDownTestSuite() {
        server.reset();
        folder.reset();
    }

    ConnectionDraft keyDraft() const {
        ConnectionDraft draft;
        draft.host = server->host();
        draft.port = static_cast<std::uint16_t>(server->port());
        draft.username = TestSSHServer::loginUser();
        draft.authMode = SessionAuthMode::privateKey;
        draft.privateKeyPath = key.privateKey.string();
        return draft;
    }

    ConnectResult attempt(const ConnectionDraft& draft, const fs::path& knownHosts, Recorder& recorder) {
        SSHConnectFactory factory(HostKeyStore(knownHosts.string()), {});
        ConnectResult result = attemptConnection(draft, {factory, factory, recorder, recorder}, 10, nullptr);
        recorder.closeTab();
        return result;
    }

    std::string trustedLine(const std::string& host = "127.0.0.1") const {
        return "[" + host + "]:" + std::to_string(server->port()) + " " + server->hostKeyPublicLine() + "\n";
    }

    TemporaryDirectory scratch{"velmora-connect-case"};
    static inline std::unique_ptr<TemporaryDirectory> folder;
    static inline std::unique_ptr<TestSSHServer> server;
    static inline SSHKeyPair key;
    static inline SSHKeyPair stranger;
};

TEST_F(ConnectAttemptLive, AnUnknownKeyIsAskedAboutOnceAndWrittenOnlyWhenTrusted) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, "");

    Recorder refusing;
    const ConnectResult refused = attempt(keyDraft(), knownHosts, refusing);
    EXPECT_EQ(refused.failure->title, "已取消信任该服务器");
    EXPECT_EQ(refusing.asked.size(), 1u);
    EXPECT_EQ(readFile(knownHosts), "");

    Recorder trusting;
    trusting.trustAnswer = true;
    const ConnectResult trusted = attempt(keyDraft(), knownHosts, trusting);
    ASSERT_TRUE(trusted.succeeded()) << trusted.failure->title << "\n" << trusted.failure->detail;
    EXPECT_EQ(trusting.asked, (std::vector<std::string>{"127.0.0.1:" + std::to_string(server->port())}));
    const std::string written = readFile(knownHosts);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;

    Recorder again;
    EXPECT_TRUE(attempt(keyDraft(), knownHosts, again).succeeded());
    EXPECT_TRUE(again.asked.empty());
}

TEST_F(ConnectAttemptLive, AChangedKeyFailsWithoutAskingAndLeavesTheFileAlone) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    const std::string other = generateKey(scratch.path(), KeyType::ed25519, "", "other").publicLine;
    const std::string line =
        "[127.0.0.1]:" + std::to_string(server->port()) + " " + other.substr(0, other.rfind(' ')) + "\n";
    writeFile(knownHosts, line);
    Recorder recorder;
    recorder.trustAnswer = true;
    const ConnectResult result = attempt(keyDraft(), knownHosts, recorder);
    EXPECT_EQ(result.failure->title, "主机密钥校验未通过");
    EXPECT_EQ(result.hostKeyEndpoint, (std::pair<std::string, std::uint16_t>{
                                          "127.0.0.1", static_cast<std::uint16_t>(server->port())}));
    EXPECT_TRUE(recorder.asked.empty());
    EXPECT_EQ(readFile(knownHosts), line);
}

TEST_F(ConnectAttemptLive, RefusedPortAndRejectedSignInGiveTheirGuidance) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, trustedLine());

    ConnectionDraft closed = keyDraft();
    closed.port = static_cast<std::uint16_t>(freeLoopbackPort());
    Recorder closedRecorder;
    EXPECT_EQ(attempt(closed, knownHosts, closedRecorder).failure->title,
              "连接被 127.0.0.1:" + std::to_string(closed.port) + " 拒绝");

    ConnectionDraft wrongKey = keyDraft();
    wrongKey.privateKeyPath = stranger.privateKey.string();
    Recorder wrongRecorder;
    const ConnectResult rejected = attempt(wrongKey, knownHosts, wrongRecorder);
    EXPECT_EQ(rejected.failure->title, "认证失败");
    EXPECT_NE(rejected.failure->detail.find(TestSSHServer::loginUser()), std::string::npos);
    EXPECT_FALSE(wrongRecorder.attached);
}

TEST_F(ConnectAttemptLive, ARejectedKeyFallsBackToTheDraftsPassword) {
    const auto& account = TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account, TestAccount::missingReason());
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, trustedLine());
    ConnectionDraft draft = keyDraft();
    draft.username = account->user;
    draft.privateKeyPath = stranger.privateKey.string();

    draft.password = account->password + "-wrong";
    Recorder wrong;
    EXPECT_EQ(attempt(draft, knownHosts, wrong).failure->title, "认证失败");

    draft.password = account->password;
    Recorder recorder;
    const ConnectResult result = attempt(draft, knownHosts, recorder);
    ASSERT_TRUE(result.succeeded()) << result.failure->detail;
    EXPECT_EQ(recorder.notices, (std::vector<std::string>{"私钥认证未成功，已回退到密码认证。"}));
}

TEST_F(ConnectAttemptLive, TwoHopsThroughTheSameServerReachTheTarget) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, trustedLine() + trustedLine("localhost"));
    ConnectionDraft draft = keyDraft();
    const std::string port = std::to_string(server->port());
    draft.proxyJump = "127.0.0.1:" + port + ",localhost:" + port;
    Recorder recorder;
    SSHConnectFactory factory(HostKeyStore(knownHosts.string()), {});
    const ConnectResult result =
        attemptConnection(draft, {factory, factory, recorder, recorder}, 10, nullptr);
    ASSERT_TRUE(result.succeeded()) << result.failure->title << "\n" << result.failure->detail;
    EXPECT_EQ(recorder.attachedJumps.size(), 2u);
    EXPECT_TRUE(recorder.bound);
    EXPECT_EQ(recorder.notices,
              (std::vector<std::string>{"已通过跳板机连接：127.0.0.1 → localhost → 127.0.0.1"}));
    recorder.closeTab();
}

// Stop used to wait out the server's silence: against a listener that never sends its banner the
// attempt (and its "正在连接" tab) stayed until the connect time-out.
TEST_F(ConnectAttemptLive, StopEndsAnAttemptWaitingOnASilentServerAtOnce) {
    // Reads what the client sends and never answers, until the client goes or the test ends.
    LoopbackServer silent([](int client, int stop) {
        for (int round = 0; round < 1200; ++round) {
            pollfd fds[2]{{client, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0)
                return;
            char buffer[512];
            if (fds[0].revents != 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    });
    ConnectionDraft draft = keyDraft();
    draft.port = silent.port();
    const auto cancellation = std::make_shared<ConnectionCancellation>();
    Recorder recorder;
    SSHConnectFactory factory(HostKeyStore((scratch.path() / "known_hosts").string()), {});
    // A time-out far beyond the wait below: only the stop can end the attempt in time.
    auto result = std::async(std::launch::async, [&] {
        return attemptConnection(draft, {factory, factory, recorder, recorder}, 3600, cancellation);
    });
    for (int round = 0; round < 400 && silent.acceptedCount() == 0; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(silent.acceptedCount(), 1);
    cancellation->cancel();
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    silent.stop();  // lets a stuck attempt end, so a failure does not hang the suite
    ASSERT_TRUE(ended) << "the attempt still waits for the banner";
    const ConnectResult outcome = result.get();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.failure, connectionCancelledFailure) << outcome.failure->title << "\n"
                                                           << outcome.failure->detail;
    EXPECT_FALSE(recorder.attached);
}

}  // namespace
