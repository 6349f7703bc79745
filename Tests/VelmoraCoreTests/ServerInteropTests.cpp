// Servers other than OpenSSH, each on loopback with an account of its own, and OpenSSH set up the
// ways that limit a client (one session channel per connection; an account that may only transfer
// files): a table of server × feature. A feature the server does not offer is a row too, expecting
// that server's refusal.

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/InteropServer.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/SFTPTestFixture.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Interface/Connection/AutoReconnect.hpp"
#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/TerminalChannel.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

enum class Server { dropbear, tinysshd, asyncssh, opensshOneSession, opensshFilesOnly };

std::string serverName(Server server) {
    switch (server) {
        case Server::dropbear:
            return "dropbear";
        case Server::tinysshd:
            return "tinysshd";
        case Server::asyncssh:
            return "asyncssh";
        case Server::opensshOneSession:
            return "opensshOneSession";
        case Server::opensshFilesOnly:
            return "opensshFilesOnly";
    }
    return "?";
}

enum class Feature {
    password,
    ed25519Key,
    rsaKey,
    terminalEcho,
    sftpRoundTrip,
    localForward,
    remoteForward,
    connectFlow,
    stalledSFTPStep,
    sftpSecondConnectionRefused,
    fileTransferOnly,
    defaultAnswerLimit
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
        case Feature::remoteForward:
            return "RemoteForward";
        case Feature::connectFlow:
            return "ConnectFlowToATerminal";
        case Feature::stalledSFTPStep:
            return "StalledSFTPStep";
        case Feature::sftpSecondConnectionRefused:
            return "SFTPSecondConnectionRefused";
        case Feature::fileTransferOnly:
            return "FileTransferOnly";
        case Feature::defaultAnswerLimit:
            return "DefaultAnswerLimit";
    }
    return "?";
}

struct Row {
    Server server;
    Feature feature;
    /// Why the server refuses the feature; empty when it offers it.
    std::string refusal;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << serverName(row.server) << " " << featureName(row.feature);
}

const std::string kTinyKeysOnly = "tinysshd signs in with Ed25519 keys only";
const std::string kTinyNoForwarding = "tinysshd forwards no ports";
const std::string kAsyncsshNoListening = "the asyncssh server listens for nobody";

std::vector<Row> table() {
    std::vector<Row> rows;
    for (const auto server : {Server::dropbear, Server::tinysshd, Server::asyncssh}) {
        const bool tiny = server == Server::tinysshd;
        rows.push_back({server, Feature::password, tiny ? kTinyKeysOnly : ""});
        rows.push_back({server, Feature::ed25519Key, ""});
        rows.push_back({server, Feature::rsaKey, tiny ? kTinyKeysOnly : ""});
        rows.push_back({server, Feature::terminalEcho, ""});
        rows.push_back({server, Feature::sftpRoundTrip, ""});
        rows.push_back({server, Feature::localForward, tiny ? kTinyNoForwarding : ""});
        rows.push_back({server, Feature::remoteForward,
                        tiny                         ? kTinyNoForwarding
                        : server == Server::asyncssh ? kAsyncsshNoListening
                                                     : ""});
        rows.push_back({server, Feature::connectFlow, ""});
        if (!tiny)
            rows.push_back({server, Feature::stalledSFTPStep, ""});
        else
            rows.push_back({server, Feature::sftpSecondConnectionRefused, ""});
    }
    rows.push_back({Server::opensshOneSession, Feature::connectFlow, ""});
    rows.push_back({Server::opensshOneSession, Feature::remoteForward, ""});
    rows.push_back({Server::opensshFilesOnly, Feature::fileTransferOnly, ""});
    rows.push_back({Server::dropbear, Feature::defaultAnswerLimit, ""});
    return rows;
}

// One server of the table, whichever program it is; started by the constructor, stopped by the
// destructor.
class AnyServer final {
public:
    /// Why `server` cannot run here; empty when it can.
    [[nodiscard]] static std::string missingReason(Server server) {
        switch (server) {
            case Server::dropbear:
                return InteropServer::missingReason(InteropServerKind::dropbear);
            case Server::tinysshd:
                return InteropServer::missingReason(InteropServerKind::tinysshd);
            case Server::asyncssh:
                return InteropServer::missingReason(InteropServerKind::asyncssh);
            case Server::opensshOneSession:
                return TestAccount::current() ? std::string() : TestAccount::missingReason();
            case Server::opensshFilesOnly:
                return ChrootFolder::missingReason();
        }
        return "?";
    }

    explicit AnyServer(Server server) {
        switch (server) {
            case Server::dropbear:
                other_ = std::make_unique<InteropServer>(InteropServerKind::dropbear);
                break;
            case Server::tinysshd:
                other_ = std::make_unique<InteropServer>(InteropServerKind::tinysshd);
                break;
            case Server::asyncssh:
                other_ = std::make_unique<InteropServer>(InteropServerKind::asyncssh);
                break;
            case Server::opensshOneSession: {
                SSHServerOptions options;
                options.maxSessions = 1;
                options.allowTcpForwarding = true;
                openssh_ = std::make_unique<TestSSHServer>(options);
                break;
            }
            case Server::opensshFilesOnly:
                chroot_ = std::make_unique<ChrootFolder>();
                openssh_ = std::make_unique<TestSSHServer>(fileTransferOnlyOptions(*chroot_));
                break;
        }
    }

    [[nodiscard]] std::string host() const { return "127.0.0.1"; }
    [[nodiscard]] unsigned short port() const { return other_ ? other_->port() : openssh_->port(); }
    [[nodiscard]] pid_t pid() const { return other_ ? other_->pid() : openssh_->pid(); }
    [[nodiscard]] std::string user() const {
        return other_ ? other_->account().user : TestSSHServer::loginUser();
    }
    /// The account's own folder, on the server's side of a chroot, and as this machine sees it.
    [[nodiscard]] std::string remoteFiles() const {
        return other_ ? other_->account().home.string() : "/files";
    }
    [[nodiscard]] fs::path localFiles() const { return other_ ? other_->account().home : chroot_->files(); }
    [[nodiscard]] const InteropServer& other() const { return *other_; }
    void authorizeKey(const SSHKeyPair& key) const {
        if (other_)
            other_->authorizeKey(key);
        else
            openssh_->authorizeKey(key);
    }
    [[nodiscard]] HostKeyStore trustingStore(const fs::path& folder) const {
        if (other_)
            return other_->trustingStore(folder);
        const fs::path file = folder / "known_hosts";
        writeFile(file,
                  "[" + host() + "]:" + std::to_string(port()) + " " + openssh_->hostKeyPublicLine() + "\n");
        return HostKeyStore(file.string());
    }
    [[nodiscard]] std::string log() const { return other_ ? other_->log() : openssh_->log(); }

private:
    std::unique_ptr<InteropServer> other_;
    std::unique_ptr<ChrootFolder> chroot_;
    std::unique_ptr<TestSSHServer> openssh_;
};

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

// The digits of the first "shell-<digits>-end" in `seen`; empty when there is none. (The echo of
// the command itself reads "shell-$$-end".)
std::string shellProcessIn(const std::string& seen) {
    for (std::size_t at = seen.find("shell-"); at != std::string::npos; at = seen.find("shell-", at + 1)) {
        const std::size_t digits = at + 6;
        std::size_t end = digits;
        while (end < seen.size() && seen[end] >= '0' && seen[end] <= '9')
            ++end;
        if (end > digits && seen.compare(end, 4, "-end") == 0)
            return seen.substr(digits, end - digits);
    }
    return {};
}

// The process id of the terminal's shell (bounded wait; empty when it never answered).
std::string shellProcess(TerminalChannel& channel) {
    channel.write(bytes("echo shell-$$-end\n"));
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (shellProcessIn(seen).empty() && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = channel.output().nextFor(200ms))
            seen.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            break;
    }
    return shellProcessIn(seen);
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
        const std::string missing = AnyServer::missingReason(GetParam().server);
        VELMORA_REQUIRE_FIXTURE(missing.empty(), missing);
        server = std::make_unique<AnyServer>(GetParam().server);
    }
    void TearDown() override {
        if (session)
            session->disconnect();
        if (::testing::Test::HasFailure() && server)
            std::cerr << "server log:\n" << server->log() << "\n";
    }

    [[nodiscard]] std::shared_ptr<SSHSession> connected() {
        auto made = SSHSession::make(server->host(), server->port(), server->user(),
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
    std::unique_ptr<AnyServer> server;
    std::shared_ptr<SSHSession> session;
};

TEST_P(ServerInterop, Case) {
    const Row& row = GetParam();
    switch (row.feature) {
        case Feature::password:
            expectSignIn(SSHCredential::fromPassword(server->other().account().password));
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
            const RemotePath remote((server->localFiles() / "upload.bin").string());
            client.upload(local, remote, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(server->localFiles() / "upload.bin"), sha256OfFile(local));
            // Back through a transfer worker: a second SFTP channel beside the first where the
            // server takes one, the first channel where it does not.
            const auto worker = client.makeWorker();
            ASSERT_NE(worker, nullptr);
            const fs::path back = folder.path() / "download.bin";
            worker->download(remote, back, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(back), sha256OfFile(local));
            EXPECT_EQ(client.list(RemotePath(server->localFiles().string()), false).entries.size(), 1U);

            // Small files with their requests in flight together, up and back.
            std::vector<SFTPSmallUpload> uploads;
            for (unsigned i = 0; i < 40; ++i) {
                const RemotePath target((server->localFiles() / ("small" + std::to_string(i))).string());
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
            worker->getFiles(downloads, {}, {});
            for (std::size_t i = 0; i < downloads.size(); ++i) {
                EXPECT_TRUE(downloads[i].done) << i;
                EXPECT_EQ(downloads[i].bytes, uploads[i].bytes) << i;
            }
            // tinysshd refused SFTP beside the terminal; it ran on a second connection.
            const std::optional<std::string> moved = client.channel()->route().movedBecause();
            EXPECT_EQ(moved.has_value(), row.server == Server::tinysshd) << moved.value_or("");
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
            writeFile(server->localFiles() / ".ssh" / "authorized_keys", "");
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
            const fs::path home = server->localFiles();
            writeFile(home / "stall-a.txt", "AAAA");
            writeFile(home / "stall-b.txt", "the other file");
            (void)client.list(RemotePath(home.string()), true);
            const bool ownProgram = row.server == Server::dropbear;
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
        case Feature::defaultAnswerLimit: {
            // The default limit (30 s) is the session's read time-out too: the library gave up on
            // the read first, the read was taken for a broken channel and tried again, and the
            // download paused only after a second whole wait.
            const ScopedVariable defaultLimit("VELMORA_SFTP_ANSWER_SECONDS", std::nullopt);
            signInWithKey();
            const auto terminal = openTerminal();
            const fs::path home = server->localFiles();
            writeRandomFile(home / "big.bin", 200u << 20, 9);
            const auto engine = TransferEngine::create(std::make_shared<SFTPClient>(session), 2);
            auto updates = engine->updates();
            const TransferID id = engine->enqueue(
                TransferRequest::download({RemotePath((home / "big.bin").string())}, folder.path() / "inbox",
                                          TransferConflictPolicy::overwrite, true),
                false);
            const auto current = [&]() -> std::optional<TransferTask> {
                for (const TransferTask& task : engine->snapshot()) {
                    if (task.id == id)
                        return task;
                }
                return std::nullopt;
            };
            for (int round = 0; round < 6000; ++round) {
                if (const auto task = current(); task && task->progress.bytesDone > 0)
                    break;
                std::this_thread::sleep_for(5ms);
            }
            StoppedProcesses stopped(processAndDescendants(server->pid(), "sftp-server"));
            ASSERT_GE(stopped.count(), 1U);
            const auto stoppedAt = std::chrono::steady_clock::now();
            std::optional<TransferTask> stalled;
            while (std::chrono::steady_clock::now() - stoppedAt < 120s) {
                stalled = current();
                if (!stalled || stalled->state == TransferState::paused || !isActive(stalled->state))
                    break;
                (void)updates.nextFor(200ms);
            }
            const auto waited = std::chrono::steady_clock::now() - stoppedAt;
            stopped.resume();
            ASSERT_TRUE(stalled);
            EXPECT_EQ(stalled->state, TransferState::paused);
            EXPECT_GE(waited, 28s);
            // Generous for a loaded machine, well short of two limits.
            EXPECT_LE(waited, 40s);
            EXPECT_EQ(stalled->errorMessage.value_or(""), "服务器 30 秒没有回应，已中止");
            engine->close();
            break;
        }
        case Feature::connectFlow: {
            // The whole connect flow: sign-in, the login shell and the terminal. tinysshd ends the
            // connection when the first session channel it opened closes.
            ConnectionDraft draft;
            draft.host = server->host();
            draft.port = server->port();
            draft.username = server->user();
            draft.authMode = SessionAuthMode::privateKey;
            draft.privateKeyPath = authorizedKey(KeyType::ed25519).privateKey.string();
            SSHConnectFactory factory(server->trustingStore(folder.path()), {});
            TabRecorder tab;
            const ConnectResult result = attemptConnection(draft, {factory, factory, tab, tab}, 10, nullptr);
            ASSERT_TRUE(result.succeeded()) << result.failure->title << "\n" << result.failure->detail;
            const auto* terminal = dynamic_cast<SSHConnectTerminal*>(tab.bound.get());
            ASSERT_NE(terminal, nullptr);
            // The login shell decides whether the panel can follow the terminal's folder. A server
            // that takes one session channel per connection refused the question beside the
            // terminal: it is asked on a second connection.
            EXPECT_EQ(tab.loginShell, "bash");
            expectEcho(*terminal->channel);
            terminal->channel->close();
            tab.attached->disconnect();
            break;
        }
        case Feature::remoteForward: {
            // A server that never answered the request (tinysshd answers it as not implemented)
            // once cost the connection and with it the user's shell and what ran in it.
            signInWithKey();
            const auto terminal = openTerminal();
            const std::string shell = shellProcess(*terminal);
            ASSERT_FALSE(shell.empty());
            LoopbackEchoServer echo;
            PortForwardManager manager(session);
            const auto port = freeLoopbackPort();
            const auto spec = PortForwardSpec::parse(
                "R " + std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port()),
                PortForwardKind::local);
            if (row.refusal.empty()) {
                (void)manager.start(spec);
                const std::string payload = randomBytes(256 * 1024, 46);
                EXPECT_TRUE(echoThrough(port, payload) == payload);
            } else {
                EXPECT_THROW((void)manager.start(spec), SSHError);
                // The rule says why, in our words.
                const std::string failed = manager.failedStart(spec).value_or("");
                EXPECT_TRUE(
                    failed.starts_with("在远端监听 127.0.0.1:" + std::to_string(port) + " 失败：服务器"))
                    << failed;
                EXPECT_NE(failed.find(row.server == Server::tinysshd ? "不支持远端转发" : "拒绝监听"),
                          std::string::npos)
                    << failed;
            }
            manager.close();
            // The same shell, still there.
            EXPECT_EQ(session->state(), SessionState::ready);
            EXPECT_EQ(shellProcess(*terminal), shell);
            break;
        }
        case Feature::fileTransferOnly: {
            // An account that may only transfer files: the terminal says so and ends at once, and the
            // same connection lists, uploads and downloads.
            ConnectionDraft draft;
            draft.host = server->host();
            draft.port = server->port();
            draft.username = server->user();
            draft.authMode = SessionAuthMode::privateKey;
            draft.privateKeyPath = authorizedKey(KeyType::ed25519).privateKey.string();
            SSHConnectFactory factory(server->trustingStore(folder.path()), {});
            TabRecorder tab;
            const ConnectResult result = attemptConnection(draft, {factory, factory, tab, tab}, 10, nullptr);
            const auto bound = AutoReconnect::Clock::now();  // the terminal was bound before
            ASSERT_TRUE(result.succeeded()) << result.failure->title << "\n" << result.failure->detail;
            EXPECT_FALSE(tab.loginShell.has_value()) << *tab.loginShell;
            const auto* terminal = dynamic_cast<SSHConnectTerminal*>(tab.bound.get());
            ASSERT_NE(terminal, nullptr);
            std::string said;
            EXPECT_TRUE(readUntil(*terminal->channel, "This service allows sftp connections only.", said))
                << said;
            for (int pass = 0; pass < 300 && !terminal->channel->output().ended(); ++pass)
                (void)terminal->channel->output().nextFor(100ms);
            ASSERT_TRUE(terminal->channel->output().ended());
            const ChannelEndReason reason = endReasonOrMissing(terminal->channel->endReason());
            EXPECT_EQ(reason.kind(), ChannelEndReason::Kind::remoteExit);
            // The tab takes this for a shell that ended at once, asks for SFTP and keeps the
            // connection; the log tells a shell's exit, not a dropped connection.
            EXPECT_TRUE(AutoReconnect::endedAtOnce(reason, bound, AutoReconnect::Clock::now(), std::nullopt));
            EXPECT_EQ(AutoReconnect::endedLogMessage(reason), "远程 shell 已退出");

            session = dynamic_cast<SSHConnectSession*>(tab.attached.get())->session();
            SFTPClient client(session);
            EXPECT_EQ(client.homeDirectory().raw(), server->remoteFiles());
            const fs::path local = folder.path() / "upload.bin";
            writeRandomFile(local, 3 * 1024 * 1024 + 17, 47);
            const RemotePath remote(server->remoteFiles() + "/upload.bin");
            client.upload(local, remote, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(server->localFiles() / "upload.bin"), sha256OfFile(local));
            const fs::path back = folder.path() / "download.bin";
            client.download(remote, back, [](std::uint64_t) {});
            EXPECT_EQ(sha256OfFile(back), sha256OfFile(local));
            EXPECT_EQ(client.list(RemotePath(server->remoteFiles()), false).entries.size(), 1U);
            EXPECT_EQ(session->state(), SessionState::ready);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerInterop, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return serverName(info.param.server) + "_" + featureName(info.param.feature);
                         });

}  // namespace
