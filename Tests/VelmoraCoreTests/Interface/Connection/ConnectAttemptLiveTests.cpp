// The connect attempt with the engine's sessions against the test sshd: host keys, sign-in
// guidance and fallback, and a jump chain.

#include <future>

#include <poll.h>
#include <signal.h>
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
struct Recorder final : ConnectPrompter, ConnectWorkspaceSink, ConnectLog {
    // Refuses unknown host keys unless a test opts in, so an unexpected question makes an attempt
    // fail and does not slip through.
    bool trustAnswer = false;
    std::vector<std::string> asked;
    std::vector<std::string> notices;
    std::vector<std::string> logged;
    std::optional<std::string> loginShell;
    // Shared ownership keeps the handed-over sessions alive after the attempt returns, until
    // closeTab lets them go.
    std::shared_ptr<ConnectSession> attached;
    std::vector<std::shared_ptr<ConnectSession>> attachedJumps;
    std::shared_ptr<ConnectTerminal> bound;

    bool confirmHostKey(const HostKeyInfo& key, const HostKeyQuestion&) override {
        // Noted before answering, so a refused question is counted as well.
        asked.push_back(key.host + ":" + std::to_string(key.port));
        return trustAnswer;
    }
    // The attempt is told that its tab still exists each time it asks, so no test here ends
    // because the tab went away.
    bool isCurrent() override { return true; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void attach(const std::shared_ptr<ConnectSession>& target,
                const std::vector<std::shared_ptr<ConnectSession>>& jumps, const std::string&) override {
        attached = target;
        attachedJumps = jumps;
    }
    void setLoginShell(const std::string& shell) override { loginShell = shell; }
    void record(const std::string& message, const std::string& detail) override {
        // Message and detail are joined into one string so that a test can compare the whole log,
        // order included, in a single check.
        logged.push_back(message + "｜" + detail);
    }
    std::pair<int, int> terminalSize() override { return {80, 24}; }
    void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string&) override {
        bound = terminal;
    }
    void forgetSession() override {}

    // Disconnects what a successful attempt handed over, as closing the tab would.
    void closeTab() {
        // The terminal reference goes first, before the session that the terminal came with is
        // disconnected.
        bound.reset();
        if (attached)
            attached->disconnect();
        // The last jump is disconnected first. Each later hop is reached through the one before
        // it, so starting at the front would cut the connection that the others still run over.
        for (auto it = attachedJumps.rbegin(); it != attachedJumps.rend(); ++it)
            (*it)->disconnect();
        // Clearing the references makes a second call do nothing.
        attached.reset();
        attachedJumps.clear();
    }
};

// Runs real connection attempts against one sshd shared by the whole suite, since starting a
// server and generating keys for each test would be repeated work. What an attempt may change, the
// known_hosts file, lives in a scratch folder that belongs to a single test.
class ConnectAttemptLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TemporaryDirectory>("velmora-connect");
        SSHServerOptions options;
        // The jump tests need forwarding because this server also plays the hops, and the fallback
        // test needs password sign-in.
        options.allowTcpForwarding = true;
        options.passwordAuthentication = true;
        server = std::make_unique<TestSSHServer>(options);
        key = generateKey(folder->path(), KeyType::ed25519);
        // Only this key is authorized. The stranger key below is generated but never given to the
        // server, which makes it a valid key that gets rejected.
        server->authorizeKey(key);
        stranger = generateKey(folder->path(), KeyType::ed25519, "", "stranger");
    }
    static void TearDownTestSuite() {
        // Released here and not at program exit, where static members would otherwise be
        // destroyed.
        server.reset();
        folder.reset();
    }

    // A draft that signs in successfully once the host key is accepted. Tests change single fields
    // of it, so a failure can be traced to the field they changed.
    ConnectionDraft keyDraft() const {
        ConnectionDraft draft;
        draft.host = server->host();
        draft.port = static_cast<std::uint16_t>(server->port());
        draft.username = TestSSHServer::loginUser();
        draft.authMode = SessionAuthMode::privateKey;
        draft.privateKeyPath = key.privateKey.string();
        return draft;
    }

    // Runs one attempt and closes whatever it opened. On return the recorder still has its
    // questions, notices and log, but its sessions and terminal are gone; the two-hop test calls
    // attemptConnection itself because it inspects those.
    ConnectResult attempt(const ConnectionDraft& draft, const fs::path& knownHosts, Recorder& recorder) {
        // Each call builds a new store from the path, so what one attempt accepted reaches the
        // next through the file.
        SSHConnectFactory factory(HostKeyStore(knownHosts.string()), {});
        // The factory and the recorder each fill two of the four roles. The null argument means
        // that this attempt has no cancellation to listen to.
        ConnectResult result = attemptConnection(draft, {factory, factory, recorder, recorder}, 10, nullptr);
        recorder.closeTab();
        return result;
    }

    std::string trustedLine(const std::string& host = "127.0.0.1") const {
        // The bracketed form is how OpenSSH writes a host with a port other than 22. The final
        // newline lets tests join several records by plain concatenation.
        return "[" + host + "]:" + std::to_string(server->port()) + " " + server->hostKeyPublicLine() + "\n";
    }

    // Not static: GoogleTest builds a new fixture object for each test, so no known_hosts file
    // carries over to another test.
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
    // GoogleTest evaluates the streamed text only when the assertion fails, so failure is not
    // dereferenced after a success.
    ASSERT_TRUE(trusted.succeeded()) << trusted.failure->title << "\n" << trusted.failure->detail;
    EXPECT_EQ(trusting.asked, (std::vector<std::string>{"127.0.0.1:" + std::to_string(server->port())}));
    const std::string written = readFile(knownHosts);
    // One newline means one record: accepting the key must not write it twice.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;

    // This recorder would refuse if asked. Success with no question shows that the record written
    // by the second attempt was found.
    Recorder again;
    EXPECT_TRUE(attempt(keyDraft(), knownHosts, again).succeeded());
    EXPECT_TRUE(again.asked.empty());
}

TEST_F(ConnectAttemptLive, AChangedKeyFailsWithoutAskingAndLeavesTheFileAlone) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    // A second key of the same type, so the record differs in its key and not in its algorithm.
    // The text after the last space, the key's comment, is cut off below.
    const std::string other = generateKey(scratch.path(), KeyType::ed25519, "", "other").publicLine;
    const std::string line = "# kept by hand\n[127.0.0.1]:" + std::to_string(server->port()) + " " +
                             other.substr(0, other.rfind(' ')) + "\n";
    writeFile(knownHosts, line);
    Recorder recorder;
    // Willing to accept, so the failure shows that a changed key cannot be waved through by the
    // prompt.
    recorder.trustAnswer = true;
    const ConnectResult result = attempt(keyDraft(), knownHosts, recorder);
    EXPECT_EQ(result.failure->title, "主机密钥校验未通过");
    // Where the old record is, as OpenSSH's "Offending key in file:line" says.
    EXPECT_NE(result.failure->detail.find(knownHosts.string() + " 第 2 行的记录不一致"), std::string::npos)
        << result.failure->detail;
    EXPECT_EQ(result.hostKeyEndpoint, (std::pair<std::string, std::uint16_t>{
                                          "127.0.0.1", static_cast<std::uint16_t>(server->port())}));
    EXPECT_TRUE(recorder.asked.empty());
    EXPECT_EQ(readFile(knownHosts), line);
}

TEST_F(ConnectAttemptLive, RefusedPortAndRejectedSignInGiveTheirGuidance) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    // The host key is recorded beforehand. Otherwise the recorder's refusal would end the attempt
    // before sign-in is tried.
    writeFile(knownHosts, trustedLine());

    ConnectionDraft closed = keyDraft();
    // A port where nothing listens, so the connection is refused before any host key or sign-in
    // step.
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
    // The password test needs an account whose password is known. The requirement has to come
    // before the account is dereferenced below.
    VELMORA_REQUIRE_FIXTURE(account, TestAccount::missingReason());
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, trustedLine());
    ConnectionDraft draft = keyDraft();
    draft.username = account->user;
    // The server does not know this key, which forces the attempt on to the password.
    draft.privateKeyPath = stranger.privateKey.string();

    // The wrong password goes first and must fail, which shows that the later success really comes
    // from the password.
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
    // The same host key is recorded under both names, because the second hop is looked up as
    // "localhost" and the first hop and the target as 127.0.0.1.
    writeFile(knownHosts, trustedLine() + trustedLine("localhost"));
    ConnectionDraft draft = keyDraft();
    const std::string port = std::to_string(server->port());
    // Both hops and the target are the one test server. The differing host names make the order
    // visible in the notice checked below.
    draft.proxyJump = "127.0.0.1:" + port + ",localhost:" + port;
    Recorder recorder;
    SSHConnectFactory factory(HostKeyStore(knownHosts.string()), {});
    // Called directly and not through attempt(), which would close the jumps and the terminal
    // before they can be checked.
    const ConnectResult result =
        attemptConnection(draft, {factory, factory, recorder, recorder}, 10, nullptr);
    ASSERT_TRUE(result.succeeded()) << result.failure->title << "\n" << result.failure->detail;
    EXPECT_EQ(recorder.attachedJumps.size(), 2u);
    EXPECT_TRUE(recorder.bound);
    EXPECT_EQ(recorder.notices,
              (std::vector<std::string>{"已通过跳板机连接：127.0.0.1 → localhost → 127.0.0.1"}));
    recorder.closeTab();
}

// A jump host's refusal and a jump host's changed key read as the target's: "账号 … 未能通过认证"
// and "主机密钥校验未通过" with no host. Through two more sshds, each names its hop, and the target
// refusing behind them is named as the target.
TEST_F(ConnectAttemptLive, AFailureAtAJumpHostNamesItsPlaceAndEndpoint) {
    SSHServerOptions forwarding;
    forwarding.allowTcpForwarding = true;
    TestSSHServer first(forwarding);
    TestSSHServer second(forwarding);
    first.authorizeKey(key);
    second.authorizeKey(key);
    // Signs in at both hops but not at the target.
    const SSHKeyPair hopsOnly = generateKey(scratch.path(), KeyType::ed25519, "", "hops_only");
    // Both hops accept this key but the target's server is never given it, so the third case gets
    // through the chain and fails at its end.
    first.authorizeKey(hopsOnly);
    second.authorizeKey(hopsOnly);
    const std::string a = "127.0.0.1:" + std::to_string(first.port());
    const std::string b = "127.0.0.1:" + std::to_string(second.port());
    const std::string target = "127.0.0.1:" + std::to_string(server->port());
    const auto line = [](const TestSSHServer& s, const std::string& publicLine) {
        return "[127.0.0.1]:" + std::to_string(s.port()) + " " + publicLine + "\n";
    };
    const std::string other = generateKey(scratch.path(), KeyType::ed25519, "", "other").publicLine;
    // A record for the second hop's port with a key that hop does not have.
    const std::string changedB = line(second, other.substr(0, other.rfind(' ')));
    struct Case {
        std::string knownHosts;
        std::string privateKey;
        std::string title;
        std::string detailStart;
    };
    // Each case stops one step further along. The stranger key is refused at the first hop; the
    // good key passes it and meets the changed host key at the second; the hops-only key passes
    // both and is refused by the target. The detail has to say whether the target was reached.
    const std::vector<Case> cases = {
        {line(first, first.hostKeyPublicLine()) + line(second, second.hostKeyPublicLine()) + trustedLine(),
         stranger.privateKey.string(), "第 1 个跳板机 " + a + "：认证失败",
         "出错的是通往 " + target + " 的第 1 个跳板机 " + a + "，目标服务器还没有连接。\n账号 " +
             TestSSHServer::loginUser() + " 未能通过认证"},
        {line(first, first.hostKeyPublicLine()) + changedB + trustedLine(), key.privateKey.string(),
         "第 2 个跳板机 " + b + "：主机密钥校验未通过",
         "出错的是通往 " + target + " 的第 2 个跳板机 " + b + "，目标服务器还没有连接。\n"},
        {line(first, first.hostKeyPublicLine()) + line(second, second.hostKeyPublicLine()) + trustedLine(),
         hopsOnly.privateKey.string(), "目标服务器 " + target + "：认证失败",
         "出错的是经跳板机到达的目标服务器 " + target + "，跳板机都已连通。\n账号 " +
             TestSSHServer::loginUser() + " 未能通过认证"},
    };
    for (const Case& c : cases) {
        const fs::path knownHosts = scratch.path() / "known_hosts";
        // Rewritten for each case, so no record from the previous one remains.
        writeFile(knownHosts, c.knownHosts);
        ConnectionDraft draft = keyDraft();
        draft.privateKeyPath = c.privateKey;
        draft.proxyJump = a + "," + b;
        Recorder recorder;
        const ConnectResult result = attempt(draft, knownHosts, recorder);
        ASSERT_TRUE(result.failure) << c.title;
        EXPECT_EQ(result.failure->title, c.title);
        // Only the beginning is fixed. It holds the place and endpoint, while the guidance after
        // it may vary.
        EXPECT_TRUE(result.failure->detail.starts_with(c.detailStart)) << result.failure->detail;
        EXPECT_FALSE(recorder.attached);
    }
}

// A hop that forbids forwarding read "跳板机 …：跳板机不允许转发" and then sent the user to check
// the target ("请确认目标主机已启动、端口无误"), without the hop's place in the chain.
TEST_F(ConnectAttemptLive, AHopThatForbidsForwardingIsNamedAndBlamed) {
    SSHServerOptions forwarding;
    forwarding.allowTcpForwarding = true;
    TestSSHServer first(forwarding);
    TestSSHServer closed;  // AllowTcpForwarding no
    first.authorizeKey(key);
    closed.authorizeKey(key);
    const std::string a = "127.0.0.1:" + std::to_string(first.port());
    const std::string b = "127.0.0.1:" + std::to_string(closed.port());
    const std::string target = "127.0.0.1:" + std::to_string(server->port());
    const fs::path knownHosts = scratch.path() / "known_hosts";
    // All three host keys are recorded and both hops accept the key, which leaves the forwarding
    // ban as the only obstacle.
    writeFile(knownHosts, "[127.0.0.1]:" + std::to_string(first.port()) + " " + first.hostKeyPublicLine() +
                              "\n[127.0.0.1]:" + std::to_string(closed.port()) + " " +
                              closed.hostKeyPublicLine() + "\n" + trustedLine());
    ConnectionDraft draft = keyDraft();
    // The hop that forbids forwarding comes second. The first hop can still reach it, and the
    // failure appears when it is asked to open a channel to the target.
    draft.proxyJump = a + "," + b;
    Recorder recorder;
    const ConnectResult result = attempt(draft, knownHosts, recorder);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->title, "第 2 个跳板机无法连到 " + target);
    EXPECT_TRUE(result.failure->detail.starts_with(
        "第 2 个跳板机 " + b + " 没能打开到 " + target +
        " 的转发通道：跳板机不允许转发（AllowTcpForwarding）。这是第 2 个跳板机的设置，与 " + target +
        " 无关："))
        << result.failure->detail;
    EXPECT_FALSE(recorder.attached);
}

// A server that takes the login-shell question but never answers it kept the tab at "正在连接":
// the question waited as long as the connection stayed alive. The tab now opens without the
// shell's name and says why. When the command also ignored our end of input, the tab opened only
// after a wait of up to 30 s more for a close the server never sends while the command runs.
TEST_F(ConnectAttemptLive, AnUnansweredLoginShellQuestionOpensTheTabAndSaysWhy) {
    const struct {
        const char* command;
        // The command still runs when the tab opens.
        const char* stillRunning;
    } cases[] = {
        // Waits for input it never gets, and ends at our end of input.
        {"exec cat", nullptr},
        // Ends by itself well after the limit, whatever we send.
        {"exec sleep 20", "sleep"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.command);
        SSHServerOptions options;
        // Every command runs as the case says; the shell itself starts as usual.
        options.extraConfig = {std::string(R"(ForceCommand test -n "$SSH_ORIGINAL_COMMAND" && )") +
                               each.command + R"(; exec "$SHELL" -l)"};
        TestSSHServer silent(options);
        silent.authorizeKey(key);
        const fs::path knownHosts = scratch.path() / "known_hosts";
        writeFile(knownHosts,
                  "[127.0.0.1]:" + std::to_string(silent.port()) + " " + silent.hostKeyPublicLine() + "\n");
        ConnectionDraft draft = keyDraft();
        draft.port = static_cast<std::uint16_t>(silent.port());
        // Shortens the wait for an answer to 2 seconds, the number quoted in the expected notice.
        const ScopedVariable quick("VELMORA_SSH_ANSWER_SECONDS", std::string("2"));

        Recorder recorder;
        SSHConnectFactory factory(HostKeyStore(knownHosts.string()), {});
        // The recorder is passed a third time as the log, because this call also records the start
        // and the result of the connection.
        const ConnectResult result =
            connectNewWorkspace(draft, {factory, factory, recorder, recorder}, recorder, nullptr);
        // Looked up right after the call returns. The sleep lasts 20 seconds, so finding it still
        // running shows that the tab opened without waiting for it to end.
        const std::vector<pid_t> running =
            each.stillRunning ? silent.connectionProcesses(each.stillRunning) : std::vector<pid_t>{};
        if (each.stillRunning) {
            EXPECT_EQ(running.size(), 1u) << "the tab waited for the close of the question's channel";
        }
        // Done before the assertion below, which could leave the test early with the sleep still
        // running.
        for (const pid_t pid : running)
            ::kill(pid, SIGTERM);
        ASSERT_TRUE(result.succeeded()) << result.failure->detail;
        EXPECT_TRUE(recorder.bound);
        EXPECT_FALSE(recorder.loginShell);
        const std::string why =
            "未能得知远端登录 shell：服务器 2 秒没有应答命令。终端照常可用，但远端文件面板不会跟随终端目录。";
        EXPECT_EQ(recorder.notices.back(), why);
        const std::string endpoint = draft.endpointDescription();
        // The order matters: the unanswered question is logged between the start and the success,
        // and does not replace the success.
        EXPECT_EQ(recorder.logged, (std::vector<std::string>{"发起连接｜" + endpoint,
                                                             "未能得知登录 shell｜" + endpoint + "｜" + why,
                                                             "连接成功｜" + endpoint}));
        recorder.closeTab();
    }
}

// A passphrase-protected key without its passphrase read as the server refusing the account; the
// key was never decrypted, whether libssh2 read the public half from the key or from its own file.
TEST_F(ConnectAttemptLive, AKeyThatCannotBeDecryptedAsksForItsPassphrase) {
    const fs::path knownHosts = scratch.path() / "known_hosts";
    writeFile(knownHosts, trustedLine());
    const SSHKeyPair locked = generateKey(scratch.path(), KeyType::ed25519, "geheim", "locked");
    // The server would accept this key, so the failures below can come only from not being able to
    // decrypt it.
    server->authorizeKey(locked);
    struct Case {
        std::string passphrase;
        bool publicKeyFile;
    };
    // Covers a missing passphrase, a wrong one, and a wrong one with the public half read from its
    // own file.
    for (const Case& c : {Case{"", false}, Case{"wrong", false}, Case{"wrong", true}}) {
        ConnectionDraft draft = keyDraft();
        draft.privateKeyPath = locked.privateKey.string();
        draft.publicKeyPath = c.publicKeyFile ? locked.publicKey.string() : "";
        draft.passphrase = c.passphrase;
        Recorder recorder;
        const ConnectResult result = attempt(draft, knownHosts, recorder);
        ASSERT_TRUE(result.failure);
        const std::string label =
            "passphrase \"" + c.passphrase + "\"" + (c.publicKeyFile ? " with .pub" : "");
        EXPECT_EQ(result.failure->title, "私钥口令错误或未填写") << label;
        EXPECT_NE(result.failure->detail.find(locked.privateKey.string()), std::string::npos) << label;
        EXPECT_NE(result.failure->detail.find(c.passphrase.empty() ? "没有填写口令" : "填写的口令不对"),
                  std::string::npos)
            << label << ": " << result.failure->detail;
        // The text used when a server rejects an account must not appear, since the key never got
        // as far as being offered with a signature.
        EXPECT_EQ(result.failure->detail.find("未能通过认证"), std::string::npos) << result.failure->detail;
    }
    // The counter-check: the same key signs in once its passphrase is right.
    ConnectionDraft right = keyDraft();
    right.privateKeyPath = locked.privateKey.string();
    right.passphrase = "geheim";
    Recorder recorder;
    EXPECT_TRUE(attempt(right, knownHosts, recorder).succeeded());
}

// Stop used to wait out the server's silence: against a listener that never sends its banner the
// attempt (and its "正在连接" tab) stayed until the connect time-out.
TEST_F(ConnectAttemptLive, StopEndsAnAttemptWaitingOnASilentServerAtOnce) {
    // Reads what the client sends and never answers, until the client goes or the test ends.
    LoopbackServer silent([](int client, int stop) {
        // Bounded so that the handler ends by itself: 1200 idle polls of 100 ms are about 120
        // seconds.
        for (int round = 0; round < 1200; ++round) {
            // Watching the stop descriptor next to the client lets silent.stop() end the handler
            // without waiting for client data.
            pollfd fds[2]{{client, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0)
                return;
            char buffer[512];
            // A result of 0 means the client closed its side and a negative one an error; either
            // ends the handler. Received bytes are dropped.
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
        // The task borrows the locals by reference. The future is declared after them, so its
        // destructor, which waits for the task, runs before they are destroyed.
        return attemptConnection(draft, {factory, factory, recorder, recorder}, 3600, cancellation);
    });
    // Waits up to 400 * 50 ms = 20 seconds for the server to accept. Cancelling sooner could stop
    // the attempt before it is waiting for the banner, which is the state under test.
    for (int round = 0; round < 400 && silent.acceptedCount() == 0; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(silent.acceptedCount(), 1);
    cancellation->cancel();
    // 20 seconds is generous for a stop yet far below the time-out of 3600, so the two cannot be
    // confused.
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    silent.stop();  // lets a stuck attempt end, so a failure does not hang the suite
    ASSERT_TRUE(ended) << "the attempt still waits for the banner";
    const ConnectResult outcome = result.get();
    EXPECT_TRUE(outcome.cancelled);
    // A stop by the user has its own failure value, so it is not reported as a time-out or a lost
    // connection.
    EXPECT_EQ(outcome.failure, connectionCancelledFailure) << outcome.failure->title << "\n"
                                                           << outcome.failure->detail;
    EXPECT_FALSE(recorder.attached);
}

}  // namespace
