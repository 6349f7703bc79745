// Signing in against a real sshd: key files of every type, the agent, passwords and
// keyboard-interactive through PAM, and the fallbacks between them.

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// Turns an expected refusal into a value, so callers can check its fields. An unexpected sign-in
// is recorded as a test failure and an empty notReady error is returned, which lets the caller's
// remaining checks run. Exceptions of other types pass through.
SSHError authenticationFailure(SSHSession& session, const SSHCredential& credential) {
    try {
        session.authenticate(credential);
    } catch (const SSHError& error) {
        return error;
    }
    ADD_FAILURE() << "signed in";
    return SSHError(SSHError::Kind::notReady, 0, "", "");
}

// Leaving the responder out gives an empty function, meaning that nobody can answer prompts; that
// is a different case from a responder that returns nothing, which counts as cancelling.
SessionOptions optionsFor(std::string user, KeyboardInteractiveResponder responder = {}) {
    SessionOptions options;
    options.user = std::move(user);
    options.responder = std::move(responder);
    return options;
}

// Turns on keyboard-interactive and leaves the other settings at the defaults of SSHServerOptions.
SSHServerOptions interactiveOnly() {
    SSHServerOptions options;
    options.kbdInteractiveAuthentication = true;
    return options;
}

// With both methods on offer, a refused key must not lead to a prompt, and a refused password is
// tried again through keyboard-interactive.
SSHServerOptions passwordAndInteractive() {
    SSHServerOptions options;
    options.passwordAuthentication = true;
    options.kbdInteractiveAuthentication = true;
    return options;
}

}  // namespace

TEST(SSHSessionAuthenticationLive, KeyFilesOfEveryTypeSignIn) {
    TestSSHServer server;
    TemporaryDirectory folder;
    struct Case {
        KeyType type;
        std::string passphrase;
    };
    // RSA must sign with rsa-sha2 against current OpenSSH, which refuses ssh-rsa (SHA-1) by default.
    for (const Case& c : {Case{KeyType::ed25519, ""}, Case{KeyType::rsa, ""}, Case{KeyType::ecdsa, ""},
                          Case{KeyType::ed25519, "secret words"}}) {
        // The file name joins the type number and the first letter of the passphrase. Two cases
        // share ed25519, so without that letter the second key would take the name of the first in
        // the same folder; substr on an empty passphrase simply yields nothing.
        const SSHKeyPair key =
            generateKey(folder.path(), c.type, c.passphrase,
                        "key" + std::to_string(static_cast<int>(c.type)) + c.passphrase.substr(0, 1));
        server.authorizeKey(key);
        const auto session = connectedSession(server, folder.path());
        // Subscribed after connecting, yet the first value expected below is connected: a new
        // subscription starts with the current state. It must be taken before authenticate, or the
        // authenticating step would be missed.
        auto states = session->stateUpdates();
        // An unencrypted key is passed with no passphrase at all, not with an empty one.
        const std::optional<std::string> passphrase =
            c.passphrase.empty() ? std::nullopt : std::optional<std::string>(c.passphrase);
        ASSERT_NO_THROW(
            session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string(), {}, passphrase)))
            << server.log();
        EXPECT_EQ(session->state(), SessionState::ready);
        EXPECT_EQ(states.next(), SessionState::connected);
        EXPECT_EQ(states.next(), SessionState::authenticating);
        EXPECT_EQ(states.next(), SessionState::ready);
        // A second sign-in on a ready session is refused and changes nothing.
        const SSHError again = authenticationFailure(*session, SSHCredential::fromPassword("x"));
        EXPECT_EQ(again.kind(), SSHError::Kind::notReady);
        EXPECT_EQ(again.message(), "SSH 会话尚未完成主机校验");
        EXPECT_EQ(session->state(), SessionState::ready);
        // Each case signs in on a session of its own, because a ready session refuses another
        // sign-in.
        session->disconnect();
    }
}

// The key is authorized on the server, so the passphrase is the only thing that can make the first
// attempt fail.
TEST(SSHSessionAuthenticationLive, WrongPassphraseLeavesTheSessionConnected) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const SSHKeyPair key = generateKey(folder.path(), KeyType::ed25519, "right");
    server.authorizeKey(key);
    const auto session = connectedSession(server, folder.path());
    const SSHError error =
        authenticationFailure(*session, SSHCredential::fromPrivateKey(key.privateKey.string(), {}, "wrong"));
    EXPECT_EQ(error.kind(), SSHError::Kind::authentication);
    EXPECT_EQ(error.context(), "密钥认证");
    // A failed attempt must go back to connected and release the operation lock; otherwise the
    // retry below would be refused or blocked.
    EXPECT_EQ(session->state(), SessionState::connected);
    EXPECT_FALSE(session->isOperationLocked());
    // The retry also names the public key file, which the first attempt left out, so both forms of
    // the credential are used.
    session->authenticate(
        SSHCredential::fromPrivateKey(key.privateKey.string(), key.publicKey.string(), "right"));
    EXPECT_EQ(session->state(), SessionState::ready);
}

// Walks one connected session through unusable key files and expects each to be refused with its
// own text, the private key being checked ahead of the public one. The temporary home is what the
// "~/" paths resolve against.
TEST(SSHSessionAuthentication, KeyFileChecksComeBeforeAnyLibraryCall) {
    TemporaryHome home;
    // The checks run before anything is sent, but sign-in needs a connected session: use a real one.
    TestSSHServer server;
    const auto session = connectedSession(server, home.path());
    // The name id_test is what the "~/id_test" row below refers to.
    const SSHKeyPair key = generateKey(home.path(), KeyType::ed25519, "", "id_test");
    struct Case {
        std::string privateKey;
        std::optional<std::string> publicKey;
        // Applied to the generated key before each row, even when the row names another file; it
        // matters only where that key is the one being read.
        fs::perms mode;
        std::string context;
        std::string message;
    };
    const std::string path = key.privateKey.string();
    // The library reads key files whole by path: a pipe with no writer held sign-in for good, and
    // a huge file was read into memory.
    const fs::path pipe = home.path() / "key.pipe";
    // Mode 0600 keeps the permission check from being the reason for the refusal, so the row
    // proves that the file type is looked at.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path huge = home.path() / "huge_key";
    test::writeFile(huge, "");
    // Grows the empty file to 2 MiB without writing its content; that is over the 1 MB limit and
    // shows as 2.0 MB in the message.
    fs::resize_file(huge, 2u * 1024u * 1024u);
    fs::permissions(huge, fs::perms(0600));
    // The rows that test a public key use mode 0600 and the good private key, since a fault in the
    // private key would be reported first. Messages carry the expanded path, not the "~" form.
    const std::vector<Case> cases = {
        {path, std::nullopt, fs::perms(0644), "读取私钥", "私钥权限为 0o644，请收紧到 600"},
        {"~/id_test", std::nullopt, fs::perms(0640), "读取私钥", "私钥权限为 0o640，请收紧到 600"},
        {home.path().string(), std::nullopt, fs::perms(0600), "读取私钥",
         "文件不存在或不是普通文件：" + home.path().string()},
        {"~/missing", std::nullopt, fs::perms(0600), "读取私钥",
         "文件不存在或不是普通文件：" + (home.path() / "missing").string()},
        {path, "~/missing.pub", fs::perms(0600), "读取公钥",
         "文件不存在或不是普通文件：" + (home.path() / "missing.pub").string()},
        {path, pipe.string(), fs::perms(0600), "读取公钥", "不是普通文件：" + pipe.string()},
        {pipe.string(), std::nullopt, fs::perms(0600), "读取私钥", "不是普通文件：" + pipe.string()},
        {huge.string(), std::nullopt, fs::perms(0600), "读取私钥",
         "文件过大（2.0 MB，超过上限 1 MB）：" + huge.string()},
    };
    for (const Case& c : cases) {
        fs::permissions(key.privateKey, c.mode);
        const SSHError error =
            authenticationFailure(*session, SSHCredential::fromPrivateKey(c.privateKey, c.publicKey));
        EXPECT_EQ(error.context(), c.context);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), -1);
        // The rows share this session, so a refusal that changed its state would spoil the ones
        // after it.
        EXPECT_EQ(session->state(), SessionState::connected);
    }
    // Not connected: refused before anything else.
    const auto idle = SSHSession::make("127.0.0.1", 1, "u", HostKeyStore{}, 0);
    const SSHError notReady = authenticationFailure(*idle, SSHCredential::fromAgent());
    EXPECT_EQ(notReady.kind(), SSHError::Kind::notReady);
    EXPECT_EQ(notReady.context(), "认证");
    EXPECT_EQ(idle->state(), SessionState::idle);
    // The early refusal must not leave the operation lock held either.
    EXPECT_FALSE(idle->isOperationLocked());
}

// Takes the agent through its states in order: no identities, only unknown ones, one the server
// accepts, and no agent configured. The order matters, as identities are added to one agent and
// stay there.
TEST(SSHSessionAuthenticationLive, AgentSignsInAndExplainsEmptyOrRefusedAgents) {
    TestSSHServer server;
    TemporaryDirectory folder;
    TestSSHAgent agent;
    const std::string socket = agent.socketPath().string();
    // Points the program at the test's own agent; the same path is expected back inside the
    // messages.
    const test::ScopedVariable environment("SSH_AUTH_SOCK", socket);

    const auto empty = connectedSession(server, folder.path());
    EXPECT_EQ(authenticationFailure(*empty, SSHCredential::fromAgent()).message(),
              "ssh-agent 里没有身份（SSH_AUTH_SOCK=" + socket +
                  "）。先执行 ssh-add -l 确认，为空则用 ssh-add 添加私钥。");

    // Neither key is authorized on the server, which gives the count of 2 in the refusal below.
    agent.add(generateKey(folder.path(), KeyType::ed25519, "", "stranger1"));
    agent.add(generateKey(folder.path(), KeyType::ecdsa, "", "stranger2"));
    const auto refused = connectedSession(server, folder.path());
    const SSHError error = authenticationFailure(*refused, SSHCredential::fromAgent());
    EXPECT_EQ(error.context(), "ssh-agent 认证");
    EXPECT_EQ(error.message(), "ssh-agent 中的 2 个身份都被服务器拒绝（SSH_AUTH_SOCK=" + socket +
                                   "）。确认对应公钥已在服务器 authorized_keys 里。");

    const SSHKeyPair known = generateKey(folder.path(), KeyType::rsa, "", "known");
    server.authorizeKey(known);
    agent.add(known);
    // The same session is used again after its refusal. The agent now holds three identities, and
    // the accepted one was added last, so the refused ones must not end the attempt.
    refused->authenticate(SSHCredential::fromAgent());
    EXPECT_EQ(refused->state(), SessionState::ready);

    // Declared after the first variable, so it takes over for the remainder of the test and leaves
    // no socket path to try.
    const test::ScopedVariable unset("SSH_AUTH_SOCK", std::nullopt);
    const auto noAgent = connectedSession(server, folder.path());
    EXPECT_EQ(authenticationFailure(*noAgent, SSHCredential::fromAgent()).message(),
              "无法连接 ssh-agent：环境变量 SSH_AUTH_SOCK 未设置");
}

// A server that hangs up after its MaxAuthTries used to give "agent 签名或认证未通过（-19）": the
// accepted key sat behind more identities than the server lets a client try.
TEST(SSHSessionAuthenticationLive, AnAgentWithMoreIdentitiesThanTheServerAllowsSaysSo) {
    SSHServerOptions options;
    // Three tries against four identities: the three strangers use them up before the accepted
    // key, which was added last, has its turn.
    options.extraConfig = {"MaxAuthTries 3"};
    TestSSHServer server(options);
    TemporaryDirectory folder;
    TestSSHAgent agent;
    const test::ScopedVariable environment("SSH_AUTH_SOCK", agent.socketPath().string());
    for (int index = 1; index <= 3; ++index)
        agent.add(generateKey(folder.path(), KeyType::ed25519, "", "stranger" + std::to_string(index)));
    const SSHKeyPair known = generateKey(folder.path(), KeyType::ed25519, "", "known");
    server.authorizeKey(known);
    agent.add(known);

    const auto session = connectedSession(server, folder.path());
    const SSHError error = authenticationFailure(*session, SSHCredential::fromAgent());
    EXPECT_EQ(error.context(), "ssh-agent 认证");
    // The server's own words, as it hung up.
    EXPECT_NE(error.message().find("Too many authentication failures"), std::string::npos) << error.message();
    // The title differs from the plain authentication failure, although the kind is the same,
    // because the guidance also knows how many identities were shown and held.
    const SSHGuidance guidance = error.guidance(server.host(), server.port(), TestSSHServer::loginUser());
    EXPECT_EQ(guidance.title, "认证尝试次数超过服务器上限");
    // Two different counts are expected: 3 identities shown before the server hung up, and below 4
    // held by the agent.
    EXPECT_NE(guidance.detail.find("ssh-agent 出示了 3 个身份后，服务器因尝试次数达到上限断开了连接"),
              std::string::npos)
        << guidance.detail;
    EXPECT_NE(guidance.detail.find("ssh-agent 中有 4 个身份，多于服务器允许的尝试次数"), std::string::npos)
        << guidance.detail;
}

// Compares two servers that refuse the same key. Where only keyboard-interactive is left, the
// session goes on to it; where passwords are also accepted, it stops and reports the key, so the
// caller can supply a password.
TEST(SSHSessionAuthenticationLive, RejectedKeyFallsBackToKeyboardInteractiveOnlyWithoutPassword) {
    const auto& account = TestAccount::current();
    // Must come before the first use of account->, which relies on the account being present.
    VELMORA_REQUIRE_FIXTURE(account, TestAccount::missingReason());
    TemporaryDirectory folder;
    const SSHKeyPair stranger = generateKey(folder.path(), KeyType::ed25519, "", "stranger");
    {
        TestSSHServer server(interactiveOnly());
        const auto session = connectedSession(server, folder.path(), optionsFor(account->user));
        // No responder was given, so the prompt cannot be answered; the message quotes the prompt
        // and then appends the earlier key error, keeping the first cause visible.
        const SSHError error =
            authenticationFailure(*session, SSHCredential::fromPrivateKey(stranger.privateKey.string()));
        EXPECT_EQ(error.context(), "键盘交互认证");
        EXPECT_TRUE(error.message().starts_with(
            "服务器要求键盘交互输入（Password: ），当前环境无法应答。\n此前的错误："))
            << error.message();
        EXPECT_EQ(session->state(), SessionState::connected);
    }
    {
        TestSSHServer server(passwordAndInteractive());
        const auto session = connectedSession(server, folder.path(), optionsFor(account->user));
        const SSHError error =
            authenticationFailure(*session, SSHCredential::fromPrivateKey(stranger.privateKey.string()));
        // The context still names the key, which shows that no keyboard-interactive attempt
        // replaced the error.
        EXPECT_EQ(error.context(), "密钥认证");
        // The same session still takes the right password.
        session->authenticate(account->password);
        EXPECT_EQ(session->state(), SessionState::ready);
    }
}

TEST(SSHSessionAuthenticationLive, PasswordsAndTheKeyboardInteractiveResponder) {
    const auto& account = TestAccount::current();
    VELMORA_REQUIRE_FIXTURE(account, TestAccount::missingReason());
    TemporaryDirectory folder;
    {
        // Interactive only: the password answers PAM's hidden prompt; the responder is not asked.
        TestSSHServer server(interactiveOnly());
        // Counts calls instead of failing inside the callback; the count must still be 0 after
        // sign-in.
        int asked = 0;
        const auto session = connectedSession(
            server, folder.path(), optionsFor(account->user, [&](const KeyboardInteractiveChallenge&) {
                ++asked;
                return std::optional<std::vector<std::string>>();
            }));
        session->authenticate(account->password);
        EXPECT_EQ(session->state(), SessionState::ready);
        EXPECT_EQ(asked, 0);
    }
    {
        // Wrong password: the password method fails, then keyboard-interactive answers PAM's hidden
        // prompt with the same password, without asking the user; the same session then signs in
        // with the right password.
        TestSSHServer server(passwordAndInteractive());
        // Records what the user would have been asked; it has to stay empty, because the prompt is
        // answered with the password already given.
        std::vector<KeyboardInteractiveChallenge> challenges;
        const auto session =
            connectedSession(server, folder.path(),
                             optionsFor(account->user, [&](const KeyboardInteractiveChallenge& challenge) {
                                 challenges.push_back(challenge);
                                 return std::optional<std::vector<std::string>>();
                             }));
        const SSHError error = authenticationFailure(*session, SSHCredential::fromPassword("wrong password"));
        // The error names the last method tried, not the password method that failed first.
        EXPECT_EQ(error.context(), "键盘交互认证");
        EXPECT_EQ(error.kind(), SSHError::Kind::authentication);
        EXPECT_TRUE(challenges.empty());
        EXPECT_EQ(session->state(), SessionState::connected);
        session->authenticate(account->password);
        EXPECT_EQ(session->state(), SessionState::ready);
    }
    {
        // A rejected key, then a responder that declines.
        TestSSHServer server(interactiveOnly());
        // Never authorized on the server, so the key is refused and the responder gets its turn.
        const SSHKeyPair stranger = generateKey(folder.path(), KeyType::ed25519, "", "declined");
        const auto session = connectedSession(
            server, folder.path(), optionsFor(account->user, [](const KeyboardInteractiveChallenge&) {
                // An empty optional means the user declined, which is reported as a cancelled
                // verification with the key error appended.
                return std::optional<std::vector<std::string>>();
            }));
        const SSHError error =
            authenticationFailure(*session, SSHCredential::fromPrivateKey(stranger.privateKey.string()));
        EXPECT_EQ(error.code(), -1);
        EXPECT_TRUE(error.message().starts_with("已取消验证。\n此前的错误：")) << error.message();
    }
    {
        // A responder that answers.
        TestSSHServer server(interactiveOnly());
        const SSHKeyPair stranger = generateKey(folder.path(), KeyType::ed25519, "", "other");
        // Kept outside the callback so that the challenge can be checked after sign-in has
        // finished.
        std::vector<KeyboardInteractiveChallenge> challenges;
        const auto session = connectedSession(
            server, folder.path(),
            optionsFor(account->user, [&](const KeyboardInteractiveChallenge& challenge) {
                challenges.push_back(challenge);
                // One answer for the one prompt expected below; an empty list would be an answer
                // without content, not a refusal.
                return std::optional<std::vector<std::string>>(std::vector<std::string>{account->password});
            }));
        session->authenticate(SSHCredential::fromPrivateKey(stranger.privateKey.string()));
        EXPECT_EQ(session->state(), SessionState::ready);
        // Stops the test here when nothing was asked, since the next line reads the first element.
        ASSERT_FALSE(challenges.empty());
        // The false flag marks a hidden prompt, whose input must not be shown while typing.
        EXPECT_EQ(challenges[0].prompts, (std::vector<KeyboardInteractivePrompt>{{"Password: ", false}}));
    }
}
