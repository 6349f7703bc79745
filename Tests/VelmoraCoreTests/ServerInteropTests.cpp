// Servers other than OpenSSH, each on loopback with an account of its own: a table of server ×
// feature. A feature the server does not offer is a row too, expecting that server's refusal.

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/InteropServer.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

enum class Feature {
    password,
    ed25519Key,
    rsaKey,
    terminalEcho,
    sftpRoundTrip,
    localForward,
    connectFlow,
    stalledSFTPStep,
    sftpSecondConnectionRefused
};

std::string featureName(Feature feature) {
    switch (feature) {
        case Feature::password:
            return "PasswordSignIn";
        case Feature::ed25519Key:
            return "Ed25519KeySignIn";
        case Feature::rsaKey:
            return "RSAKeySignIn";
        case Feature::terminalEcho:
            return "TerminalEcho";
        case Feature::sftpRoundTrip:
            return "SFTPUploadAndDownload";
        case Feature::localForward:
            return "LocalForward";
        case Feature::connectFlow:
            return "ConnectFlowToATerminal";
        case Feature::stalledSFTPStep:
            return "StalledSFTPStep";
        case Feature::sftpSecondConnectionRefused:
            return "SFTPSecondConnectionRefused";
    }
    return "?";
}

struct Row {
    InteropServerKind server;
    Feature feature;
    /// Why the server refuses the feature; empty when it offers it.
    std::string refusal;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << toString(row.server) << " " << featureName(row.feature);
}

const std::string kTinyKeysOnly = "tinysshd signs in with Ed25519 keys only";
const std::string kTinyNoForwarding = "tinysshd forwards no ports";

std::vector<Row> table() {
    std::vector<Row> rows;
    for (const auto server :
         {InteropServerKind::dropbear, InteropServerKind::tinysshd, InteropServerKind::asyncssh}) {
        const bool tiny = server == InteropServerKind::tinysshd;
        rows.push_back({server, Feature::password, tiny ? kTinyKeysOnly : ""});
        rows.push_back({server, Feature::ed25519Key, ""});
        rows.push_back({server, Feature::rsaKey, tiny ? kTinyKeysOnly : ""});
        rows.push_back({server, Feature::terminalEcho, ""});
        rows.push_back({server, Feature::sftpRoundTrip, ""});
        rows.push_back({server, Feature::localForward, tiny ? kTinyNoForwarding : ""});
        rows.push_back({server, Feature::connectFlow, ""});
        if (!tiny)
            rows.push_back({server, Feature::stalledSFTPStep, ""});
        else
            rows.push_back({server, Feature::sftpSecondConnectionRefused, ""});
    }
    return rows;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads the terminal until `needle` shows (bounded); true when it did.
bool readUntil(TerminalChannel& channel, const std::string& needle, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = channel.output().nextFor(200ms))
            seen.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            break;
    }
    return seen.find(needle) != std::string::npos;
}

// Types a command whose answer differs from its echo and waits for the answer.
void expectEcho(TerminalChannel& channel) {
    std::string seen;
    channel.write(bytes("echo interop-$((6*7))\n"));
    EXPECT_TRUE(readUntil(channel, "interop-42", seen)) << seen;
}

// The tab of a connect attempt, keeping what the attempt hands it.
struct TabRecorder final : ConnectPrompter, ConnectWorkspaceSink {
    std::shared_ptr<ConnectSession> attached;
    std::shared_ptr<ConnectTerminal> bound;
    std::optional<std::string> loginShell;

    bool confirmHostKey(const HostKeyInfo&, const HostKeyQuestion&) override { return false; }
    bool isCurrent() override { return true; }
    void showNotice(const std::string&) override {}
    void attach(const std::shared_ptr<ConnectSession>& target,
                const std::vector<std::shared_ptr<ConnectSession>>&, const std::string&) override {
        attached = target;
    }
    void setLoginShell(const std::string& shell) override { loginShell = shell; }
    std::pair<int, int> terminalSize() override { return {80, 24}; }
    void bind(const std::shared_ptr<ConnectTerminal>& terminal, const std::string&) override {
        bound = terminal;
    }
    void forgetSession() override { attached.reset(); }
};

class ServerInterop : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const std::string missing = InteropServer::missingReason(GetParam().server);
        VELMORA_REQUIRE_FIXTURE(missing.empty(), missing);
        server = std::make_unique<InteropServer>(GetParam().server);
    }
    void TearDown() override {
        if (session)
            session->disconnect();
        if (::testing::Test::HasFailure() && server)
            std::cerr << "server log:\n" << server->log() << "\n";
    }

    [[nodiscard]] std::shared_ptr<SSHSession> connected() {
        auto made = SSHSession::make(server->host(), server->port(), server->account().user,
                                     server->trustingStore(folder.path()), 0);
        made->connect(10);
        return made;
    }
    /// An authorized key of `type`, made in the test's folder.
    [[nodiscard]] SSHKeyPair authorizedKey(KeyType type) const {
        SSHKeyPair key = generateKey(folder.path(), type);
        server->authorizeKey(key);
        return key;
    }
    void signInWithKey() {
        session = connected();
        session->authenticate(
            SSHCredential::fromPrivateKey(authorizedKey(KeyType::ed25519).privateKey.string()));
    }
    /// The terminal first, as the program opens it: tinysshd takes one session channel per
    /// connection, and the terminal holds it.
    [[nodiscard]] std::shared_ptr<PTYChannel> openTerminal() {
        auto channel = session->openPTY("xterm-256color", 80, 24);
        expectEcho(*channel);
        return channel;
    }
    /// Runs the sign-in and checks it against the row: success, or the server's refusal.
    void expectSignIn(const SSHCredential& credential) {
        session = connected();
        if (GetParam().refusal.empty()) {
            ASSERT_NO_THROW(session->authenticate(credential));
            EXPECT_EQ(session->state(), SessionState::ready);
            return;
        }
        try {
            session->authenticate(credential);
            FAIL() << "signed in where the server should refuse: " << GetParam().refusal;
        } catch (const SSHError& error) {
            EXPECT_EQ(error.kind(), SSHError::Kind::authentication) << error.what();
        }
    }

    TemporaryDirectory folder{"velmora-interop-case"};
    std::unique_ptr<InteropServer> server;
    std::shared_ptr<SSHSession> session;
};

TEST_P(ServerInterop, Case) {
    const Row& row = GetParam();
    switch (row.feature) {
        case Feature::password:
            expectSignIn(SSHCredential::fromPassword(server->account().password));
            break;
        case Feature::ed25519Key:
            expectSignIn(SSHCredential::fromPrivateKey(authorizedKey(KeyType::ed25519).privateKey.string()));
            break;
        case Feature::rsaKey:
            // libssh2 1.11.1 overran a buffer here against a server that lists a signature
            // algorithm twice (asyncssh); the sanitizer run shows it.
            expectSignIn(SSHCredential::fromPrivateKey(authorizedKey(KeyType::rsa).privateKey.string()));
            break;
        case Feature::terminalEcho: {
            signInWithKey();
            const auto channel = session->openPTY("xterm-256color", 80, 24);
            expectEcho(*channel);
            channel->close();
            break;
        }
        case Feature::sftpRoundTrip: {
            signInWithKey();
            const auto terminal = openTerminal();
            SFTPClient client(session);
            const fs::path local = folder.path() / "upload.bin";
            writeRandomFile(local, 3 * 1024 * 1024 + 17, 45);
            const RemotePath remote((server->account().home / "upload.bin").string());
            client.upload(local, remote, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(server->account().home / "upload.bin"), sha256OfFile(local));
            // Back through a transfer worker: a second SFTP channel beside the first where the
            // server takes one, the first channel where it does not.
            const auto worker = client.makeWorker();
            ASSERT_NE(worker, nullptr);
            const fs::path back = folder.path() / "download.bin";
            worker->download(remote, back, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(back), sha256OfFile(local));
            EXPECT_EQ(client.list(RemotePath(server->account().home.string()), false).size(), 1U);

            // Small files with their requests in flight together, up and back.
            std::vector<SFTPSmallUpload> uploads;
            for (unsigned i = 0; i < 40; ++i) {
                const RemotePath target((server->account().home / ("small" + std::to_string(i))).string());
                std::vector<std::uint8_t> bytes(i * 997, static_cast<std::uint8_t>(i));
                uploads.push_back({RemotePath(target.raw() + ".part"), target, std::move(bytes), 0644, false,
                                   std::nullopt});
            }
            worker->putFiles(uploads, {});
            std::vector<SFTPSmallDownload> downloads;
            for (const auto& upload : uploads) {
                EXPECT_TRUE(upload.done)
                    << upload.target.raw() << " " << (upload.failure ? upload.failure->what() : "");
                downloads.push_back({upload.target, upload.bytes.size(), {}, false, std::nullopt});
            }
            worker->getFiles(downloads, {});
            for (std::size_t i = 0; i < downloads.size(); ++i) {
                EXPECT_TRUE(downloads[i].done) << i;
                EXPECT_EQ(downloads[i].bytes, uploads[i].bytes) << i;
            }
            // tinysshd refused SFTP beside the terminal; it ran on a second connection.
            const std::optional<std::string> moved = client.channel()->movedBecause();
            EXPECT_EQ(moved.has_value(), row.server == InteropServerKind::tinysshd) << moved.value_or("");
            // Still the user's: the session's end closes it (dropbear answers a close only after
            // its own wait).
            expectEcho(*terminal);
            break;
        }
        case Feature::sftpSecondConnectionRefused: {
            // The server takes no second connection either (the key was withdrawn after the
            // sign-in): the first step says so at once, with both answers.
            signInWithKey();
            const auto terminal = openTerminal();
            writeFile(server->account().home / ".ssh" / "authorized_keys", "");
            SFTPClient client(session);
            const FileTransferError refused = expectTransferError([&] { (void)client.homeDirectory(); });
            EXPECT_EQ(refused.kind(), FileTransferError::Kind::sftpUnavailable) << refused.what();
            EXPECT_NE(refused.text().find("服务器拒绝在这条连接上再开 SFTP 通道（Channel open failure"),
                      std::string::npos)
                << refused.text();
            EXPECT_NE(refused.text().find("改用第二条连接也未成功"), std::string::npos) << refused.text();
            // Still the user's: the session's end closes it (dropbear answers a close only after
            // its own wait).
            expectEcho(*terminal);
            break;
        }
        case Feature::localForward: {
            signInWithKey();
            LoopbackEchoServer echo;
            // What the manager tells of each failed connection (the operation log's source).
            std::mutex toldLock;
            std::vector<std::string> told;
            PortForwardManager manager(session, [&](const PortForwardSpec&, const std::string& text) {
                const std::lock_guard guard(toldLock);
                told.push_back(text);
            });
            const auto port = freeLoopbackPort();
            const Uuid id = manager.start(PortForwardSpec::parse(
                std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port()), PortForwardKind::local));
            const std::string payload = randomBytes(1024 * 1024, 45);
            const std::string echoed = echoThrough(port, payload);
            if (row.refusal.empty()) {
                EXPECT_TRUE(echoed == payload) << echoed.size() << " bytes came back";
            } else {
                // The listener takes the connection; the server refuses its channel. The socket
                // may close while the payload is still being sent: nothing comes back either way.
                EXPECT_TRUE(echoed.empty() || echoed == "send failed") << echoed.size() << " bytes came back";
                std::optional<std::string> lastError;
                for (int round = 0; round < 100 && !lastError; ++round) {
                    for (const auto& rule : manager.rules())
                        if (rule.id == id)
                            lastError = rule.lastError;
                    if (!lastError)
                        std::this_thread::sleep_for(100ms);
                }
                EXPECT_TRUE(lastError.value_or("").starts_with("打开转发通道 127.0.0.1:"))
                    << lastError.value_or("");
                // A refused forward once looked like a working one: the server's answer is told,
                // in our words first, for every client.
                EXPECT_NE(lastError.value_or("").find("：服务器"), std::string::npos)
                    << lastError.value_or("");
                EXPECT_EQ(echoThrough(port, "again"), "");
                std::size_t toldCount = 0;
                for (int round = 0; round < 100 && toldCount < 2; ++round) {
                    {
                        const std::lock_guard guard(toldLock);
                        toldCount = told.size();
                    }
                    if (toldCount < 2)
                        std::this_thread::sleep_for(100ms);
                }
                const std::lock_guard guard(toldLock);
                ASSERT_EQ(told.size(), 2U);
                EXPECT_EQ(told.front(), *lastError);
            }
            manager.close();
            break;
        }
        case Feature::stalledSFTPStep: {
            // A server that stops answering an SFTP step and wakes after it was given up on: the
            // next step gets its own answer. dropbear's sftp-server is a program of its own; the
            // asyncssh server answers SFTP itself, so all of it stops.
            const ScopedVariable quickLimit("VELMORA_SFTP_ANSWER_SECONDS", std::string("2"));
            signInWithKey();
            const auto terminal = openTerminal();
            SFTPClient client(session);
            const fs::path home = server->account().home;
            writeFile(home / "stall-a.txt", "AAAA");
            writeFile(home / "stall-b.txt", "the other file");
            (void)client.list(RemotePath(home.string()), true);
            const bool ownProgram = row.server == InteropServerKind::dropbear;
            StoppedProcesses stopped(ownProgram ? processAndDescendants(server->pid(), "sftp-server")
                                                : std::vector<pid_t>{server->pid()});
            ASSERT_GE(stopped.count(), 1U);
            const FileTransferError silent = expectTransferError(
                [&] { (void)client.attributes(RemotePath((home / "stall-a.txt").string())); });
            EXPECT_EQ(silent.kind(), FileTransferError::Kind::noAnswer) << silent.what();
            stopped.resume();
            const fs::path back = folder.path() / "stall-b.txt";
            client.download(RemotePath((home / "stall-b.txt").string()), back, [](std::uint64_t) {});
            EXPECT_EQ(readFile(back), "the other file");
            EXPECT_EQ(client.attributes(RemotePath((home / "stall-b.txt").string())).size, 14U);
            break;
        }
        case Feature::connectFlow: {
            // The whole connect flow: sign-in, the login shell and the terminal. tinysshd ends the
            // connection when the first session channel it opened closes.
            ConnectionDraft draft;
            draft.host = server->host();
            draft.port = server->port();
            draft.username = server->account().user;
            draft.authMode = SessionAuthMode::privateKey;
            draft.privateKeyPath = authorizedKey(KeyType::ed25519).privateKey.string();
            SSHConnectFactory factory(server->trustingStore(folder.path()), {});
            TabRecorder tab;
            const ConnectResult result = attemptConnection(draft, {factory, factory, tab, tab}, 10, nullptr);
            ASSERT_TRUE(result.succeeded()) << result.failure->title << "\n" << result.failure->detail;
            const auto* terminal = dynamic_cast<SSHConnectTerminal*>(tab.bound.get());
            ASSERT_NE(terminal, nullptr);
            expectEcho(*terminal->channel);
            terminal->channel->close();
            tab.attached->disconnect();
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerInterop, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(toString(info.param.server)) + "_" +
                                    featureName(info.param.feature);
                         });

}  // namespace
