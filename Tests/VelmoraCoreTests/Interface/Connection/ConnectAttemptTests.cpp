#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"

#include <map>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Every call the attempt makes, as one line each, in order.
using Journal = std::vector<std::string>;

// What a scripted step of one host does.
struct Script {
    // Unset means the step succeeds. A set error is thrown after the step's journal line is
    // written, so a failed connect still appears in the journal.
    std::optional<SSHError> connectError;
    std::optional<SSHError> authError;
    // Kept apart from authError so that a credential can be rejected while the password that
    // follows is accepted.
    std::optional<SSHError> passwordError;
    std::optional<SSHError> tunnelError;  // opening a tunnel to this host
    std::optional<SSHError> ptyError;
    std::function<void()> during;  // runs inside this host's connect, e.g. to cancel
};

// Carries just the destination host, which lets FakeSession::connect prove that it was handed the
// tunnel opened for it and not one meant for another hop.
class FakeTunnel final : public ConnectTunnel {
public:
    explicit FakeTunnel(std::string to) : to(std::move(to)) {}
    const std::string to;
};

// Writes each call into the shared journal before acting out its script. Both are held by
// reference, so a session must not outlive the Fakes that made it.
class FakeSession final : public ConnectSession {
public:
    FakeSession(std::string host, std::uint16_t port, Journal& journal, Script& script)
        : host_(std::move(host)), port_(port), journal(journal), script(script) {}
    const std::string& host() const override { return host_; }
    std::uint16_t port() const override { return port_; }
    void connect(double, std::shared_ptr<ConnectTunnel> via) override {
        // The cast of a null pointer gives null, so a direct connection is journalled as "connect
        // target" with no suffix, while a tunnelled one reads "connect target via tunnel to
        // target".
        const auto* tunnel = dynamic_cast<FakeTunnel*>(via.get());
        journal.push_back("connect " + host_ + (tunnel ? " via tunnel to " + tunnel->to : ""));
        // The hook runs before the scripted error is looked at. With no error set, connect returns
        // normally after a cancel, so the attempt has to notice the flag itself at its next
        // checkpoint.
        if (script.during)
            script.during();
        if (script.connectError)
            throw *script.connectError;
    }
    void trustHostKey() override { journal.push_back("trust " + host_); }
    void authenticate(const SSHCredential& credential) override {
        // The " key" suffix separates a private-key sign-in from a password credential. A password
        // sent through the string overload gets its own "password" line, which is how the fallback
        // test tells them apart.
        journal.push_back("auth " + host_ +
                          (credential.kind == SSHCredential::Kind::privateKey ? " key" : ""));
        if (script.authError)
            throw *script.authError;
    }
    void authenticate(const std::string& password) override {
        journal.push_back("password " + host_ + " " + password);
        if (script.passwordError)
            throw *script.passwordError;
    }
    LoginShellAnswer detectLoginShell() override {
        journal.push_back("shell " + host_);
        // The fixed answer is what turns up later as "login shell zsh" when the attempt passes it
        // on to the workspace.
        return {"zsh", std::nullopt};
    }
    std::shared_ptr<ConnectTerminal> openPTY(const std::string& term, int cols, int rows) override {
        journal.push_back("pty " + host_ + " " + term + " " + std::to_string(cols) + "x" +
                          std::to_string(rows));
        if (script.ptyError)
            throw *script.ptyError;
        return std::make_shared<ConnectTerminal>();
    }
    void disconnect() override { journal.push_back("disconnect " + host_); }

private:
    const std::string host_;
    const std::uint16_t port_;
    Journal& journal;
    Script& script;
};

// One object implements all five interfaces, so the journal interleaves their calls in real order.
// The plain fields are knobs to set before the attempt, or to flip from a hook while it runs.
struct Fakes : ConnectSessionFactory, ConnectTunnelOpener, ConnectPrompter, ConnectWorkspaceSink, ConnectLog {
    Journal journal;
    std::map<std::string, Script> scripts;
    // Defaults to accepting, so a test that expects no question must check the journal or the
    // questions list; an unexpected prompt would otherwise pass quietly.
    bool trustAnswer = true;
    // Read afresh on each isCurrent call, so clearing it from a hook mimics a tab being closed in
    // the middle of the attempt.
    bool current = true;
    std::function<void()> onAttach;
    std::vector<std::string> notices;
    std::vector<std::string> log;
    std::vector<std::string> questions;
    // The label given to each session as it is made, in creation order, which puts the target's
    // before those of the hops.
    std::vector<std::string> askers;

    std::shared_ptr<ConnectSession> makeSession(const std::string& host, std::uint16_t port,
                                                const std::string& username,
                                                const std::string& asker) override {
        journal.push_back("make " + username + "@" + host + ":" + std::to_string(port));
        askers.push_back(asker);
        // Indexing creates an empty Script for a host the test did not mention, and an empty
        // Script succeeds at each step. The reference handed to the session stays valid when other
        // hosts are added, because std::map does not move its elements.
        return std::make_shared<FakeSession>(host, port, journal, scripts[host]);
    }
    std::shared_ptr<ConnectTunnel> openTunnel(const std::shared_ptr<ConnectSession>& over,
                                              const std::string& host, std::uint16_t) override {
        journal.push_back("tunnel over " + over->host() + " to " + host);
        // The script is looked up by destination, not by the session carrying the tunnel: a
        // tunnelError on "jump2" fails the tunnel that jump1 opens towards it.
        if (scripts[host].tunnelError)
            throw *scripts[host].tunnelError;
        return std::make_shared<FakeTunnel>(host);
    }
    bool confirmHostKey(const HostKeyInfo& key, const HostKeyQuestion& question) override {
        journal.push_back("ask " + key.host);
        questions.push_back(question.title);
        return trustAnswer;
    }
    bool isCurrent() override { return current; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void attach(const std::shared_ptr<ConnectSession>& target,
                const std::vector<std::shared_ptr<ConnectSession>>& jumps,
                const std::string& endpoint) override {
        journal.push_back("attach " + target->host() + " jumps " + std::to_string(jumps.size()) + " " +
                          endpoint);
        // Runs after the attach line is in the journal, so a tab closed here counts as closed
        // after the workspace received the session.
        if (onAttach)
            onAttach();
    }
    void setLoginShell(const std::string& shell) override { journal.push_back("login shell " + shell); }
    std::pair<int, int> terminalSize() override { return {120, 40}; }
    void bind(const std::shared_ptr<ConnectTerminal>&, const std::string& endpoint) override {
        journal.push_back("bind " + endpoint);
    }
    void forgetSession() override { journal.push_back("forget session"); }
    void record(const std::string& message, const std::string& detail) override {
        log.push_back(message + " " + detail);
    }

    // The same object fills all four slots. connectNewWorkspace is handed it once more as a
    // separate argument, which attemptConnection does not take.
    ConnectParts parts() { return {*this, *this, *this, *this}; }
};

// The baseline the expected strings are built on: alice@target:2222 with a password. The port
// differs from 22 so that a hop which gives no port, and gets 22, cannot be mistaken for one that
// inherited the target's.
ConnectionDraft draft(std::string proxyJump = "") {
    ConnectionDraft draft;
    draft.host = "target";
    draft.port = 2222;
    draft.username = "alice";
    draft.authMode = SessionAuthMode::password;
    draft.password = "pw";
    draft.proxyJump = std::move(proxyJump);
    return draft;
}

// Only the kind varies between callers; code and texts are fixed filler. Tests that compare the
// technical line or a host name in the message build their own SSHError.
SSHError failure(SSHError::Kind kind) {
    return SSHError(kind, -1, "测试", "脚本失败");
}

SSHError unknownKey(const std::string& host, std::uint16_t port) {
    return SSHError::hostKeyUnknown(HostKeyInfo{host, port, {1, 2, 3}, 6});
}

// Returns the journal from the first matching line to the end. If the line is missing the result
// is empty, so a following at(1) throws and fails the test instead of reading past the end.
std::vector<std::string> journalFrom(const Journal& journal, const std::string& first) {
    auto it = std::find(journal.begin(), journal.end(), first);
    return {it, journal.end()};
}

TEST(ConnectAttempt, TwoHopsConnectInChainOrderWithOneCredentialAndTheHopsOwnUsers) {
    Fakes fakes;
    // The first hop brings its own user and port. The second gives neither, so it becomes alice,
    // taken from the draft, on port 22.
    const ConnectResult result = attemptConnection(draft("ops@jump1:2200,jump2"), fakes.parts(), 30, nullptr);
    // The streamed title is evaluated only when the assertion fails, so reading the failure here
    // does no harm on success, when there is none.
    ASSERT_TRUE(result.succeeded()) << result.failure->title;
    // The target's session is made before any hop but connected last. Each hop must be signed in
    // before a tunnel can run over it, the terminal is opened before attach, and the login shell
    // is asked for after it, with bind as the final step.
    EXPECT_EQ(
        fakes.journal,
        (Journal{"make alice@target:2222", "make ops@jump1:2200", "connect jump1", "auth jump1",
                 "make alice@jump2:22", "tunnel over jump1 to jump2", "connect jump2 via tunnel to jump2",
                 "auth jump2", "tunnel over jump2 to target", "connect target via tunnel to target",
                 "auth target", "pty target xterm-256color 120x40", "attach target jumps 2 alice@target:2222",
                 "shell target", "login shell zsh", "bind alice@target:2222"}));
    EXPECT_EQ(fakes.notices, (std::vector<std::string>{"已通过跳板机连接：jump1 → jump2 → target"}));
    // A keyboard-interactive question from any of them says which host asks.
    EXPECT_EQ(fakes.askers,
              (std::vector<std::string>{"目标服务器 alice@target:2222", "第 1 个跳板机 ops@jump1:2200",
                                        "第 2 个跳板机 alice@jump2:22"}));
    // Without jump hosts the asker is the bare endpoint; a role such as "目标服务器" is added only when
    // there are several hosts to tell apart.
    Fakes direct;
    EXPECT_TRUE(attemptConnection(draft(), direct.parts(), 30, nullptr).succeeded());
    EXPECT_EQ(direct.askers, (std::vector<std::string>{"alice@target:2222"}));
}

TEST(ConnectAttempt, JumpTextNoneOrBlankConnectsDirectlyAndUnparsableCreatesNoSession) {
    // Empty, blank and "NONE" in capitals must all mean no jump host.
    for (const std::string text : {"", "   ", "NONE"}) {
        Fakes fakes;
        EXPECT_TRUE(attemptConnection(draft(text), fakes.parts(), 30, nullptr).succeeded()) << text;
        // Entry 0 is the making of the target's session. An exact "connect target" right after it
        // shows that no hop was made or tunnel opened in between.
        EXPECT_EQ(fakes.journal.at(1), "connect target") << text;
        EXPECT_TRUE(fakes.notices.empty()) << text;
    }
    Fakes fakes;
    const ConnectResult result = attemptConnection(draft("ops@:bad:port"), fakes.parts(), 30, nullptr);
    EXPECT_EQ(result.failure->title, "跳板机配置无法解析");
    // Making the target's session would be the first journal line, so an empty journal proves the
    // jump text is parsed before anything is created.
    EXPECT_TRUE(fakes.journal.empty());
}

// A session is cleaned up here once its connect was called, even if that call threw. When jump2
// fails its handshake both hops are disconnected, but when the tunnel to jump2 fails only jump1
// is, since jump2 never got as far as connect. The target, made but not yet connected, is left out
// of the hop cases.
TEST(ConnectAttempt, EachFailingStepDisconnectsWhatItConnectedNewestFirst) {
    struct Case {
        std::string name;
        std::function<void(Fakes&)> arrange;
        std::vector<std::string> tail;  // the journal from the first disconnect on
        // Empty skips the title check; the wording of tunnel failures has its own test below.
        std::string title;
    };
    const std::vector<Case> cases = {
        {"hop 1 connect",
         [](Fakes& f) { f.scripts["jump2"].connectError = failure(SSHError::Kind::handshake); },
         {"disconnect jump2", "disconnect jump1"},
         "第 2 个跳板机 jump2:22：SSH 握手失败"},
        {"hop 1 sign-in",
         [](Fakes& f) { f.scripts["jump2"].authError = failure(SSHError::Kind::authentication); },
         {"disconnect jump2", "disconnect jump1"},
         "第 2 个跳板机 jump2:22：认证失败"},
        {"tunnel to hop 1",
         [](Fakes& f) { f.scripts["jump2"].tunnelError = failure(SSHError::Kind::channel); },
         {"disconnect jump1"},
         ""},
        {"tunnel to target",
         [](Fakes& f) { f.scripts["target"].tunnelError = failure(SSHError::Kind::channel); },
         {"disconnect jump2", "disconnect jump1"},
         ""},
        {"target sign-in",
         [](Fakes& f) { f.scripts["target"].authError = failure(SSHError::Kind::authentication); },
         {"disconnect target", "disconnect jump2", "disconnect jump1"},
         "目标服务器 target:2222：认证失败"},
        // Before the tab took the session over: the attempt lets go of what it made.
        {"pseudo-terminal",
         [](Fakes& f) { f.scripts["target"].ptyError = failure(SSHError::Kind::channel); },
         {"disconnect target", "disconnect jump2", "disconnect jump1"},
         "目标服务器 target:2222：无法打开终端会话"},
    };
    for (const Case& c : cases) {
        Fakes fakes;
        c.arrange(fakes);
        const ConnectResult result = attemptConnection(draft("jump1,jump2"), fakes.parts(), 30, nullptr);
        ASSERT_TRUE(result.failure) << c.name;
        if (!c.title.empty()) {
            EXPECT_EQ(result.failure->title, c.title) << c.name;
        }
        // Looks for "forget session" as well as the first disconnect. As the comparison runs to
        // the end of the journal, a forget call or any other step after clean-up began would break
        // it.
        const auto first =
            std::find_if(fakes.journal.begin(), fakes.journal.end(), [](const std::string& line) {
                return line.starts_with("disconnect") || line == "forget session";
            });
        EXPECT_EQ(std::vector<std::string>(first, fakes.journal.end()), c.tail) << c.name;
        EXPECT_EQ(std::count_if(fakes.journal.begin(), fakes.journal.end(),
                                [](const std::string& line) { return line.starts_with("bind"); }),
                  0)
            << c.name;
    }
}

// A jump host's refusal or changed key used to read as the target's ("账号 ops 未能通过认证…").
TEST(ConnectAttempt, AFailureAtAJumpHostNamesThatHop) {
    // With one hop the text says just "跳板机"; with two it adds the place, such as "第 1 个跳板机". The
    // account named must be the hop's own: ops for ops@jump1, not the draft's alice.
    struct Case {
        std::string jumpText;
        std::function<void(Fakes&)> arrange;
        std::string title;
        // Compared as a prefix, so the rest of the detail may change without touching this test.
        std::string detailStart;
    };
    const std::vector<Case> cases = {
        {"ops@jump1:2200,jump2",
         [](Fakes& f) { f.scripts["jump1"].authError = failure(SSHError::Kind::authentication); },
         "第 1 个跳板机 jump1:2200：认证失败",
         "出错的是通往 target:2222 的第 1 个跳板机 jump1:2200，目标服务器还没有连接。\n账号 ops "
         "未能通过认证"},
        {"ops@jump1:2200,jump2",
         [](Fakes& f) {
             f.scripts["jump2"].connectError =
                 SSHError::hostKeyMismatch(HostKeyInfo{"jump2", 22, {1}, 6}, "AAAA");
         },
         "第 2 个跳板机 jump2:22：主机密钥校验未通过",
         "出错的是通往 target:2222 的第 2 个跳板机 jump2:22，目标服务器还没有连接。\n服务器指纹"},
        {"jump1:2200",
         [](Fakes& f) {
             // The title names the unresolved host as well as the hop, so the endpoint prefix and
             // the error's own title are both kept.
             f.scripts["jump1"].connectError = SSHError(SSHError::Kind::dns, -2, "解析主机名", "x");
         },
         "跳板机 jump1:2200：无法解析主机名 jump1", "出错的是通往 target:2222 的跳板机 jump1:2200，"},
        // Behind jump hosts the target is named as the hops are; without them it needs no name.
        {"jump1", [](Fakes& f) { f.scripts["target"].authError = failure(SSHError::Kind::authentication); },
         "目标服务器 target:2222：认证失败",
         "出错的是经跳板机到达的目标服务器 target:2222，跳板机都已连通。\n账号 alice 未能通过认证"},
        {"ops@jump1:2200,jump2",
         [](Fakes& f) {
             f.scripts["target"].connectError =
                 SSHError::hostKeyMismatch(HostKeyInfo{"target", 2222, {1}, 6}, "AAAA");
         },
         "目标服务器 target:2222：主机密钥校验未通过",
         "出错的是经跳板机到达的目标服务器 target:2222，跳板机都已连通。\n服务器指纹"},
        {"", [](Fakes& f) { f.scripts["target"].authError = failure(SSHError::Kind::authentication); },
         "认证失败", "账号 alice 未能通过认证"},
    };
    for (const Case& c : cases) {
        Fakes fakes;
        c.arrange(fakes);
        const ConnectResult result = attemptConnection(draft(c.jumpText), fakes.parts(), 30, nullptr);
        ASSERT_TRUE(result.failure) << c.title;
        EXPECT_EQ(result.failure->title, c.title);
        EXPECT_TRUE(result.failure->detail.starts_with(c.detailStart)) << result.failure->detail;
    }
}

// A jump host that could not reach the next host used to be reported as a refused terminal; a
// jump host that forbids forwarding was then blamed on the target ("请确认目标主机已启动") and
// named without its place in the chain.
TEST(ConnectAttempt, AJumpHostThatCannotReachTheNextHostSaysWhyAndWhatToDo) {
    struct Case {
        // Used as the script key, so it is the far end of the tunnel. The blame belongs to the hop
        // before it: with "jump1,jump2:2022" and a failure for jump2, the text names the first
        // hop, jump1:22.
        std::string failing;  // the host the tunnel was for
        std::string jumpText;
        // The error kind and code are the same in all the cases, so this wording alone has to
        // select the explanation: destination unreachable, forwarding forbidden, or server short
        // of resources. Changing how the message is matched must keep all three apart.
        std::string refusal;  // the server's words
        std::string title;
        std::string detail;  // up to the technical line
    };
    const std::vector<Case> cases = {
        {"target", "jump1:2200", "(connect failed)", "跳板机无法连到 target:2222",
         "跳板机 jump1:2200 没能打开到 target:2222 的转发通道：目标拒绝连接或无法到达。请确认 target:2222 "
         "已启动、端口无误，且跳板机能访问它。"},
        {"jump2", "jump1,jump2:2022", "(connect failed)", "第 1 个跳板机无法连到 jump2:2022",
         "第 1 个跳板机 jump1:22 没能打开到 jump2:2022 的转发通道：目标拒绝连接或无法到达。请确认 "
         "jump2:2022 已启动、端口无误，且第 1 个跳板机能访问它。"},
        {"target", "jump1,jump2:2022", "(administratively prohibited)", "第 2 个跳板机无法连到 target:2222",
         "第 2 个跳板机 jump2:2022 没能打开到 target:2222 "
         "的转发通道：跳板机不允许转发（AllowTcpForwarding）。"
         "这是第 2 个跳板机的设置，与 target:2222 无关：请让管理员在它的 sshd_config 里允许 TCP 转发"
         "（AllowTcpForwarding yes），或换一台允许转发的跳板机。"},
        {"target", "jump1:2200", "(administratively prohibited)", "跳板机无法连到 target:2222",
         "跳板机 jump1:2200 没能打开到 target:2222 的转发通道：跳板机不允许转发（AllowTcpForwarding）。"
         "这是跳板机的设置，与 target:2222 无关：请让管理员在它的 sshd_config 里允许 TCP 转发"
         "（AllowTcpForwarding yes），或换一台允许转发的跳板机。"},
        {"target", "jump1:2200", "(resource shortage)", "跳板机无法连到 target:2222",
         "跳板机 jump1:2200 没能打开到 target:2222 的转发通道：跳板机资源不足。请稍后重试；一直如此时请让"
         "管理员检查跳板机的负载和连接数限制。"},
    };
    for (const Case& c : cases) {
        Fakes fakes;
        const std::string message = "Channel open failure " + c.refusal;
        fakes.scripts[c.failing].tunnelError =
            SSHError(SSHError::Kind::channel, -21, "打开转发通道", message);
        const ConnectResult result = attemptConnection(draft(c.jumpText), fakes.parts(), 30, nullptr);
        ASSERT_TRUE(result.failure) << c.failing;
        EXPECT_EQ(result.failure->title, c.title);
        // The whole detail is compared. Its last line joins the step, code and server message, as
        // in "打开转发通道失败（-21）：Channel open failure (connect failed)".
        EXPECT_EQ(result.failure->detail, c.detail + "\n技术细节：打开转发通道失败（-21）：" + message);
    }
}

// The jump host's and the target's questions used to read alike ("首次连接 127.0.0.1").
TEST(ConnectAttempt, HostKeyQuestionsNameTheEndpointAndAJumpHostsPlace) {
    // Both endpoints share one address, as port forwards on a single machine do, so only the port
    // and the role wording can tell the questions apart.
    const HostKeyInfo jump{"127.0.0.1", 2200, {1, 2, 3}, 6};
    const HostKeyInfo target{"127.0.0.1", 22721, {1, 2, 3}, 6};
    // The hop index counts from zero and the text from one: index 0 of 2 reads "第 1 个跳板机". No
    // index means that the key belongs to the target.
    const HostKeyQuestion first = hostKeyQuestion(jump, 0, 2, "127.0.0.1:22721");
    EXPECT_EQ(first.title, "首次连接跳板机 127.0.0.1:2200");
    EXPECT_NE(first.text.find("这是通往 127.0.0.1:22721 的第 1 个跳板机"), std::string::npos) << first.text;
    EXPECT_NE(first.text.find(jump.fingerprint()), std::string::npos);
    // With a single hop there is nothing to number, so the ordinal must disappear.
    EXPECT_EQ(hostKeyQuestion(jump, 0, 1, "t:22").text.find("第 1 个"), std::string::npos);
    const HostKeyQuestion last = hostKeyQuestion(target, std::nullopt, 2, "127.0.0.1:22721");
    EXPECT_EQ(last.title, "首次连接 127.0.0.1:22721");
    EXPECT_NE(last.text.find("经跳板机到达的目标服务器"), std::string::npos) << last.text;
    // The title is built from the key's own host and port, not from the endpoint argument, here
    // "x". An IPv6 address is put in brackets so its colons do not run into the port.
    EXPECT_EQ(hostKeyQuestion(HostKeyInfo{"::1", 22, {1}, 6}, std::nullopt, 0, "x").title,
              "首次连接 [::1]:22");
}

TEST(ConnectAttempt, UnknownKeyAsksWithThePresentingHostAndRefusalWritesNothing) {
    Fakes fakes;
    fakes.scripts["jump2"].connectError = unknownKey("jump2", 22);
    fakes.trustAnswer = false;
    const ConnectResult result = attemptConnection(draft("jump1,jump2"), fakes.parts(), 30, nullptr);
    EXPECT_EQ(*result.failure,
              (ConnectionFailure{"已取消信任该服务器",
                                 "没有写入 known_hosts，连接未建立。下次连接会再次询问指纹。"}));
    // No "trust jump2" line may follow the question. Refusing ends the attempt at once and
    // releases jump2, whose connect had thrown, before jump1.
    EXPECT_EQ(journalFrom(fakes.journal, "ask jump2"),
              (std::vector<std::string>{"ask jump2", "disconnect jump2", "disconnect jump1"}));
    EXPECT_EQ(fakes.questions, (std::vector<std::string>{"首次连接跳板机 jump2:22"}));

    Fakes trusting;
    // The script would throw again on a second connect. Success with a single question therefore
    // shows that the attempt trusts the key and carries on with the same session.
    trusting.scripts["target"].connectError = unknownKey("target", 2222);
    EXPECT_TRUE(attemptConnection(draft(), trusting.parts(), 30, nullptr).succeeded());
    EXPECT_EQ(journalFrom(trusting.journal, "ask target").at(1), "trust target");
    EXPECT_EQ(trusting.questions, (std::vector<std::string>{"首次连接 target:2222"}));
}

TEST(ConnectAttempt, AKeyMismatchAtAJumpHostKeepsThePresentingEndpointAndNeverAsks) {
    Fakes fakes;
    fakes.scripts["jump1"].connectError =
        SSHError::hostKeyMismatch(HostKeyInfo{"jump1", 2200, {1}, 6}, "AAAA");
    const ConnectResult result = attemptConnection(draft("jump1:2200"), fakes.parts(), 30, nullptr);
    EXPECT_EQ(result.failure->title, "跳板机 jump1:2200：主机密钥校验未通过");
    // The endpoint is that of the host which presented the key, jump1:2200, and not the target the
    // user asked for.
    EXPECT_EQ(result.hostKeyEndpoint, (std::pair<std::string, std::uint16_t>{"jump1", 2200}));
    // A prompt would have been accepted by default, so the count has to be checked explicitly: a
    // changed key ends the attempt without offering to trust it.
    EXPECT_EQ(std::count(fakes.journal.begin(), fakes.journal.end(), "ask jump1"), 0);
}

TEST(ConnectAttempt, RejectedKeyFallsBackToThePasswordOnTheTargetOnly) {
    // A draft in key mode can also hold a password, which serves as the fallback. The path names
    // no real file, which does not matter because the fake session never reads the key.
    ConnectionDraft keyDraft = draft("jump1");
    keyDraft.authMode = SessionAuthMode::privateKey;
    keyDraft.privateKeyPath = "/nonexistent/key";
    keyDraft.password = "fallback";

    Fakes fakes;
    // Only the credential overload fails; passwordError stays unset, so the retry with the
    // password goes through.
    fakes.scripts["target"].authError = failure(SSHError::Kind::authentication);
    EXPECT_TRUE(attemptConnection(keyDraft, fakes.parts(), 30, nullptr).succeeded());
    EXPECT_EQ(std::count_if(fakes.journal.begin(), fakes.journal.end(),
                            [](const std::string& line) { return line.starts_with("password"); }),
              1);
    EXPECT_EQ(journalFrom(fakes.journal, "auth target key").at(1), "password target fallback");
    // Notices keep their order: the fallback is reported during sign-in, the jump chain only after
    // the target is reached.
    EXPECT_EQ(fakes.notices, (std::vector<std::string>{"私钥认证未成功，已回退到密码认证。",
                                                       "已通过跳板机连接：jump1 → target"}));

    // The same rejection at a jump host must end the attempt, so the password fallback is never
    // sent to a hop.
    Fakes noFallback;
    noFallback.scripts["jump1"].authError = failure(SSHError::Kind::authentication);
    EXPECT_TRUE(attemptConnection(keyDraft, noFallback.parts(), 30, nullptr).failure);
    EXPECT_EQ(std::count_if(noFallback.journal.begin(), noFallback.journal.end(),
                            [](const std::string& line) { return line.starts_with("password"); }),
              0);
}

// Unlike a failing step, a cancelled attempt also disconnects a target that was made but not yet
// connected, and does so last. Once the target's own connect has run, as in case D, it goes first
// because it is then the newest link in the chain.
TEST(ConnectAttempt, CancellationAtEachCheckpointDisconnectsInTheCleanUpOrder) {
    struct Case {
        std::string name;
        std::string cancelDuring;  // the host whose connect sets the flag; "" for before the start
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"A", "", {}},
        {"B", "jump1", {"disconnect jump1", "disconnect target"}},
        {"C", "jump2", {"disconnect jump2", "disconnect jump1", "disconnect target"}},
        {"D", "target", {"disconnect target", "disconnect jump2", "disconnect jump1"}},
    };
    for (const Case& c : cases) {
        Fakes fakes;
        auto cancellation = std::make_shared<ConnectionCancellation>();
        if (c.cancelDuring.empty())
            cancellation->cancel();
        else
            fakes.scripts[c.cancelDuring].during = [&] { cancellation->cancel(); };
        // Connect returns normally in these cases, so each one relies on a check made after that
        // connect and before the next step.
        const ConnectResult result = attemptConnection(draft("jump1,jump2"), fakes.parts(), 30, cancellation);
        EXPECT_TRUE(result.cancelled) << c.name;
        EXPECT_EQ(*result.failure, connectionCancelledFailure) << c.name;
        // Keeps only the disconnect lines, in order, since the lines before them differ with the
        // point of cancellation.
        std::vector<std::string> disconnects;
        for (const std::string& line : fakes.journal)
            if (line.starts_with("disconnect"))
                disconnects.push_back(line);
        EXPECT_EQ(disconnects, c.tail) << c.name;
        if (c.cancelDuring.empty()) {
            EXPECT_TRUE(fakes.journal.empty());
        }
        // A cancelled attempt must not hand its sessions to the workspace, as it is about to
        // disconnect them.
        EXPECT_EQ(std::count_if(fakes.journal.begin(), fakes.journal.end(),
                                [](const std::string& line) { return line.starts_with("attach"); }),
                  0)
            << c.name;
    }
}

TEST(ConnectAttempt, ATabClosedMidAttemptAttachesNothingAndLogsNoSuccess) {
    // Closed while the target connects.
    Fakes fakes;
    fakes.scripts["target"].during = [&] { fakes.current = false; };
    // No cancellation object is passed, so isCurrent is the only signal that the attempt should
    // stop.
    const ConnectResult result = connectNewWorkspace(draft("jump1"), fakes.parts(), fakes, nullptr);
    EXPECT_TRUE(result.cancelled);
    // No "auth target" line follows the connect, so the tab is checked again before credentials
    // are sent to the target.
    EXPECT_EQ(journalFrom(fakes.journal, "connect target via tunnel to target"),
              (std::vector<std::string>{"connect target via tunnel to target", "disconnect target",
                                        "disconnect jump1"}));
    EXPECT_EQ(fakes.log,
              (std::vector<std::string>{"发起连接 alice@target:2222", "连接已取消 alice@target:2222"}));

    // Closed after attach: the attempt disconnects its own sessions and never binds or forgets
    // the tab's runtime.
    Fakes late;
    late.onAttach = [&] { late.current = false; };
    EXPECT_TRUE(connectNewWorkspace(draft(), late.parts(), late, nullptr).cancelled);
    // The shell lookup still runs, but its answer is dropped: there is no "login shell" line, no
    // bind and no "forget session", because the tab no longer belongs to this attempt.
    EXPECT_EQ(journalFrom(late.journal, "attach target jumps 0 alice@target:2222"),
              (std::vector<std::string>{"attach target jumps 0 alice@target:2222", "shell target",
                                        "disconnect target"}));
    EXPECT_EQ(late.log.back(), "连接已取消 alice@target:2222");
}

TEST(ConnectAttempt, NewWorkspaceLogsOneOutcomeAndACancelledStartLogsNothing) {
    Fakes ok;
    EXPECT_TRUE(connectNewWorkspace(draft(), ok.parts(), ok, nullptr).succeeded());
    EXPECT_EQ(ok.log, (std::vector<std::string>{"发起连接 alice@target:2222", "连接成功 alice@target:2222"}));
    // The notice leaves out the port, while the log lines carry the full endpoint.
    EXPECT_EQ(ok.notices.front(), "正在连接 alice@target…");

    Fakes failing;
    failing.scripts["target"].connectError = failure(SSHError::Kind::handshake);
    const ConnectResult failed = connectNewWorkspace(draft(), failing.parts(), failing, nullptr);
    // Must be an ASSERT: the next line indexes the second entry and would read past the end if the
    // outcome had not been logged.
    ASSERT_EQ(failing.log.size(), 2u);
    EXPECT_EQ(failing.log[1], "连接失败 alice@target:2222｜SSH 握手失败：" + failed.failure->detail);

    Fakes stopped;
    auto cancellation = std::make_shared<ConnectionCancellation>();
    // Set before the start, so the check has to come ahead of both the first notice and the first
    // log line.
    cancellation->cancel();
    EXPECT_TRUE(connectNewWorkspace(draft(), stopped.parts(), stopped, cancellation).cancelled);
    EXPECT_TRUE(stopped.log.empty());
    EXPECT_TRUE(stopped.notices.empty());

    // A stop that arrives after the attempt succeeded still wins.
    auto lateCancellation = std::make_shared<ConnectionCancellation>();
    // Bind is the last call of a successful attempt, so cancelling inside it leaves only a check
    // made after the attempt has finished to catch the stop. The base version runs first to keep
    // the journal complete.
    struct CancelOnBind : Fakes {
        std::shared_ptr<ConnectionCancellation> cancellation;
        void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string& endpoint) override {
            Fakes::bind(terminal, endpoint);
            cancellation->cancel();
        }
    } binding;
    // Must be set before the attempt starts, because bind dereferences it.
    binding.cancellation = lateCancellation;
    EXPECT_TRUE(connectNewWorkspace(draft(), binding.parts(), binding, lateCancellation).cancelled);
    EXPECT_EQ(binding.log.back(), "连接已取消 alice@target:2222");
}

}  // namespace
