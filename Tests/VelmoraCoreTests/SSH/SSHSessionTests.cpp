// The session core against a real sshd on loopback: the host-key gate, trust, teardown and the
// failures a user meets before signing in.

#include "VelmoraCore/SSH/SSHSession.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/InteropServer.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/ProxyTunnel.hpp"
#include "VelmoraCore/Support/Base64.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// Splitting on whitespace picks the second field, so "ssh-ed25519 AAAA... user@host" gives
// "AAAA...". The trailing comment is dropped, and a line with fewer than two fields gives an empty
// string.
std::string blobOf(const std::string& publicLine) {
    std::istringstream fields(publicLine);
    std::string type, blob;
    fields >> type >> blob;
    return blob;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The zero wait takes just what is already queued, in order, and stops at the first empty answer.
// Call it after the steps under test have returned, or later states will be missing.
std::vector<SessionState> drain(Stream<SessionState>& stream) {
    std::vector<SessionState> states;
    while (const auto state = stream.nextFor(std::chrono::milliseconds(0)))
        states.push_back(*state);
    return states;
}

// connections() counts lines in this server's log, so the fixture's connection checks depend on
// this log level.
SSHServerOptions verboseServer() {
    SSHServerOptions options;
    // VERBOSE logs one "Connection from" line per TCP connection.
    options.extraConfig = {"LogLevel VERBOSE"};
    return options;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own server, an empty
// log count and no known_hosts file. A test that needs a record must create the "state" directory
// and write the file before connecting.
class SSHSessionLive : public ::testing::Test {
protected:
    [[nodiscard]] std::shared_ptr<SSHSession> makeSession(double keepalive = 0) const {
        return SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, keepalive);
    }
    [[nodiscard]] std::string endpoint() const {
        return "[" + server.host() + "]:" + std::to_string(server.port());
    }
    /// TCP connections that went past the banner exchange (the fixture's own port probe does not).
    [[nodiscard]] std::string connections() const {
        // Both counts come from one snapshot of the log, since sshd may append between two reads.
        // Three "Connection from" lines with one failed banner exchange give "2".
        const std::string log = server.log();
        return std::to_string(countOf(log, "Connection from") - countOf(log, "kex_exchange_identification"));
    }

    // Declaration order matters here: knownHosts is built from home, and store from knownHosts, so
    // neither can move above what it uses.
    TemporaryHome home;
    TestSSHServer server{verboseServer()};
    fs::path knownHosts = home.path() / "state" / "known_hosts";
    HostKeyStore store{knownHosts.string()};
};

}  // namespace

// Walks one session through the whole gate: refused for an unknown key, refused again, trusted,
// connected and closed. The state stream is compared at the end, so an added connect or disconnect
// in the body also changes the expected list.
TEST_F(SSHSessionLive, UnknownKeyWaitsForTrustAndTrustWritesOneLine) {
    const auto session = makeSession();
    // Subscribing before the first connect makes the stream open with the current state, idle, and
    // catch the changes after it.
    auto states = session->stateUpdates();
    try {
        session->connect(10);
        FAIL() << "connected without a known host key";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.hostKeyProblem(), SSHError::HostKeyProblem::unknown);
        EXPECT_EQ(error.message(), "首次连接，known_hosts 中没有该主机的记录");
    }
    EXPECT_EQ(session->state(), SessionState::awaitingHostKeyTrust);
    // The lines below dereference the key, so the test has to stop here if there is none.
    ASSERT_TRUE(session->hostKey());
    EXPECT_EQ(Base64::encode(session->hostKey()->keyData), blobOf(server.hostKeyPublicLine()));
    EXPECT_EQ(session->hostKey()->keyTypeName(), "ssh-ed25519");

    // Asking again checks the same key on the same connection.
    const std::string before = connections();
    // The refusal repeats, and the unchanged count shows that no second TCP connection was opened
    // to produce it.
    EXPECT_THROW(session->connect(10), SSHError);
    EXPECT_EQ(session->state(), SessionState::awaitingHostKeyTrust);
    EXPECT_EQ(connections(), before);
    // Neither refusal may leave a record behind; the file first appears through trustHostKey().
    EXPECT_FALSE(fs::exists(knownHosts));

    session->trustHostKey();
    EXPECT_EQ(session->state(), SessionState::connected);
    // Comparing the whole file proves there is exactly one line, ending in a newline and without
    // the comment field a public key line may carry.
    EXPECT_EQ(readFile(knownHosts), endpoint() + " ssh-ed25519 " + blobOf(server.hostKeyPublicLine()) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(knownHosts.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    session->connect(10);  // already connected: nothing happens
    EXPECT_EQ(connections(), before);
    session->disconnect();
    // A repeated disconnect must not throw, but it does publish closed once more.
    session->disconnect();
    EXPECT_EQ(session->state(), SessionState::closed);
    // Each of the two refused connects adds an awaitingHostKeyTrust, and each of the two
    // disconnects adds a closed. The connect made while already connected adds nothing, which
    // leaves seven states.
    EXPECT_EQ(drain(states), (std::vector<SessionState>{
                                 SessionState::idle, SessionState::connecting,
                                 SessionState::awaitingHostKeyTrust, SessionState::awaitingHostKeyTrust,
                                 SessionState::connected, SessionState::closed, SessionState::closed}));

    // Trusted now: a fresh session goes straight to connected, over a new connection.
    const auto again = makeSession();
    again->connect(10);
    EXPECT_EQ(again->state(), SessionState::connected);
    again->disconnect();
}

// A mismatch ends differently from an unknown key: the session closes instead of waiting, so there
// is no key left to trust.
TEST_F(SSHSessionLive, ChangedKeyClosesTheSessionAndWritesNothing) {
    TemporaryDirectory keys;
    const SSHKeyPair other = generateKey(keys.path(), KeyType::ed25519);
    fs::create_directories(knownHosts.parent_path());
    // The record has the right endpoint and key type but another valid key. A different endpoint
    // would make the server unknown rather than changed.
    const std::string recorded = endpoint() + " ssh-ed25519 " + blobOf(other.publicLine) + "\n";
    writeFile(knownHosts, recorded);

    const auto session = makeSession();
    try {
        session->connect(10);
        FAIL() << "accepted a changed host key";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.hostKeyProblem(), SSHError::HostKeyProblem::mismatch);
        // The expected fingerprint is computed from the recorded blob, so the message must give
        // the key on file as the expected one, ahead of the key the server sent. The host and port
        // here are placeholders.
        const HostKeyInfo otherKey{"x", 22, *Base64::decode(blobOf(other.publicLine)), 6};
        EXPECT_NE(error.message().find("期望 " + otherKey.fingerprint() + "，实际 "), std::string::npos);
    }
    EXPECT_EQ(session->state(), SessionState::closed);
    // A byte-for-byte comparison shows that the refusal neither replaced the old record nor
    // appended to it.
    EXPECT_EQ(readFile(knownHosts), recorded);
    try {
        session->trustHostKey();
        FAIL() << "trusted without a connection";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.message(), "当前没有可信任的服务器密钥");
    }
}

// A revoked key was worded as a changed one, with advice to clear Velmora's record, which cannot
// help: the marker lives in the file that says so, and the guidance names that file.
TEST_F(SSHSessionLive, RevokedKeyIsRefusedNamingTheFileThatRevokesIt) {
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    struct Case {
        fs::path file;  // where the @revoked line is
        HostKeyStore store;
        std::string separator;  // between the line's fields: OpenSSH takes any run of blanks
    };
    // Two places for the marker are crossed with plain and unusual separators, so both the user's
    // own file and the store's file are parsed with blanks and tabs.
    const std::vector<Case> cases = {
        {userFile, HostKeyStore(std::nullopt, true), " "},
        {knownHosts, store, " "},
        {userFile, HostKeyStore(std::nullopt, true), "\t"},
        {knownHosts, store, " \t "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string() + " separated by \"" + c.separator + "\"");
        fs::create_directories(c.file.parent_path());
        std::string key = server.hostKeyPublicLine();
        // Only the first space, between key type and blob, is replaced. With a tab the marker line
        // becomes "@revoked", endpoint, type and blob, each split by one tab.
        key.replace(key.find(' '), 1, c.separator);
        // A plain record trusting the same key does not outweigh the marker.
        const std::string recorded = "@revoked" + c.separator + endpoint() + c.separator + key + "\n" +
                                     endpoint() + " " + server.hostKeyPublicLine() + "\n";
        writeFile(c.file, recorded);
        const auto session =
            SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), c.store, 0);
        try {
            session->connect(10);
            // This failure is recorded without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted a revoked host key";
        } catch (const SSHError& error) {
            // An empty optional also compares unequal to unknown, so without this check the next
            // line would pass for an error that has no host key problem at all.
            ASSERT_TRUE(error.hostKeyProblem());
            // An unknown key is one the user may accept, so a revoked key must not be reported
            // that way.
            EXPECT_NE(error.hostKeyProblem(), SSHError::HostKeyProblem::unknown);
            EXPECT_NE(error.message().find("@revoked"), std::string::npos) << error.message();
            const SSHGuidance guidance =
                error.guidance(server.host(), server.port(), TestSSHServer::loginUser());
            EXPECT_EQ(guidance.title, "主机密钥已被吊销") << c.file;
            EXPECT_NE(guidance.detail.find(c.file.string()), std::string::npos) << guidance.detail;
            // This is the advice to delete the old record and reconnect, which does not apply to a
            // revoked key.
            EXPECT_EQ(guidance.detail.find("删除旧记录后重连"), std::string::npos) << guidance.detail;
        }
        EXPECT_EQ(session->state(), SessionState::closed);
        // Closing must also drop the offered key, otherwise a caller could still trust a revoked
        // one.
        EXPECT_THROW(session->trustHostKey(), SSHError);
        EXPECT_EQ(readFile(c.file), recorded);
        // A marker left behind could be what refuses the next case, hiding a file that is not read
        // properly.
        fs::remove(c.file);
    }
}

// A known_hosts written on Windows (CR LF) or holding a comment in another encoding stopped every
// connection that OpenSSH's own client makes; its client is the oracle for each file here.
TEST_F(SSHSessionLive, UserKnownHostsFilesConnectAsOpenSSHDoes) {
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    fs::create_directories(userFile.parent_path());
    TemporaryDirectory keys;
    const std::string record = endpoint() + " " + server.hostKeyPublicLine();
    // Same endpoint and key type as the good record but a freshly generated key, so the refusal
    // must come from the key and not from the line endings.
    const std::string changed = endpoint() + " " + generateKey(keys.path(), KeyType::ed25519).publicLine;
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The accepted flag is checked against both clients. The Latin-1 literal is split after \xdf
    // because a hex escape takes every hex digit that follows, and the "e" of the next word would
    // be read as part of it.
    const std::vector<Case> cases = {
        {"CR LF", record + "\r\n", true},
        {"CR LF, comment first", "# written on Windows\r\n" + record + "\r\n", true},
        {"latin-1 comment",
         "# Gr\xfc\xdf"
         "e aus M\xfcnchen\n" +
             record + "\n",
         true},
        {"binary line of no host", "\x8f\x01\xff\xfe junk\n" + record + "\n", true},
        {"changed key, CR LF", changed + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(userFile, c.text);
        // The options leave this file as the sole source of host keys and forbid prompts. Strict
        // checking refuses unknown keys, and the algorithm setting makes the server present the
        // key type that the records hold. Authentication "none" ends the run soon after the host
        // key check.
        const ProcessResult openssh = runProcess({"ssh",
                                                  "-F",
                                                  "/dev/null",
                                                  "-o",
                                                  "BatchMode=yes",
                                                  "-o",
                                                  "StrictHostKeyChecking=yes",
                                                  "-o",
                                                  "UserKnownHostsFile=" + userFile.string(),
                                                  "-o",
                                                  "GlobalKnownHostsFile=/dev/null",
                                                  "-o",
                                                  "HostKeyAlgorithms=ssh-ed25519",
                                                  "-o",
                                                  "PreferredAuthentications=none",
                                                  "-o",
                                                  "ConnectTimeout=30",
                                                  "-p",
                                                  std::to_string(server.port()),
                                                  TestSSHServer::loginUser() + "@" + server.host(),
                                                  "true"});
        // The login is expected to fail even when the key is accepted, so the exit status cannot
        // tell the two apart. The verdict is read from the output instead.
        const bool opensshAccepted = openssh.output.find("Host key verification failed") == std::string::npos;
        // Checks the expectation against the ssh client first; if the two disagree, the comparison
        // with our own session would mean nothing.
        ASSERT_EQ(opensshAccepted, c.accepted) << openssh.output;

        const auto session = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(),
                                              HostKeyStore(std::nullopt, true), 0);
        try {
            session->connect(30);
        } catch (const SSHError& error) {
            // An accepted case must not throw at all. The opposite slip, a bad file that connects,
            // shows up in the state comparison after the catch.
            EXPECT_FALSE(c.accepted) << error.description();
            EXPECT_EQ(error.hostKeyProblem(), SSHError::HostKeyProblem::mismatch) << error.description();
        }
        EXPECT_EQ(session->state() == SessionState::connected, c.accepted);
        session->disconnect();
        // Connecting must leave the user's file as it was, including its CR LF endings and
        // undecodable bytes.
        EXPECT_EQ(readFile(userFile), c.text);
    }
}

// The record appears between the refusal and the trust, as if another program had written it.
// trustHostKey() therefore has to check the file again rather than rely on what connect() found.
TEST_F(SSHSessionLive, KeyThatChangesBeforeTrustIsNotWritten) {
    const auto session = makeSession();
    EXPECT_THROW(session->connect(10), SSHError);
    ASSERT_EQ(session->state(), SessionState::awaitingHostKeyTrust);
    TemporaryDirectory keys;
    const SSHKeyPair other = generateKey(keys.path(), KeyType::ed25519);
    fs::create_directories(knownHosts.parent_path());
    const std::string recorded = endpoint() + " ssh-ed25519 " + blobOf(other.publicLine) + "\n";
    writeFile(knownHosts, recorded);
    try {
        session->trustHostKey();
        FAIL() << "trusted a key that differs from the record";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.hostKeyProblem(), SSHError::HostKeyProblem::mismatch);
    }
    EXPECT_EQ(readFile(knownHosts), recorded);
    // Unlike a mismatch found by connect(), this one leaves the session waiting, so it still has
    // to be disconnected.
    EXPECT_EQ(session->state(), SessionState::awaitingHostKeyTrust);
    session->disconnect();
}

TEST_F(SSHSessionLive, ConcurrentConnectsShareOneConnection) {
    fs::create_directories(knownHosts.parent_path());
    // With the key already recorded both calls can succeed. A host key error escaping either
    // thread would terminate the whole test process.
    writeFile(knownHosts, endpoint() + " " + server.hostKeyPublicLine() + "\n");
    const auto session = makeSession();
    {
        // The enclosing block joins both threads at its closing brace, so the state and the count
        // are read after both connects have returned.
        std::jthread first([&] { session->connect(10); });
        std::jthread second([&] { session->connect(10); });
    }
    EXPECT_EQ(session->state(), SessionState::connected);
    EXPECT_EQ(connections(), "1") << server.log();
    session->disconnect();
}

TEST_F(SSHSessionLive, DroppingAnOpenSessionFreesIt) {
    // Under the sanitizer build a leak of the libssh2 session or its context fails this test.
    const auto session = makeSession();
    EXPECT_THROW(session->connect(10), SSHError);
    // The test ends without disconnect(), so releasing the last reference has to clean up a
    // connection that is still open.
    ASSERT_EQ(session->state(), SessionState::awaitingHostKeyTrust);
}

TEST_F(SSHSessionLive, ConnectsThroughATunnelAndShutsItDownOnDisconnect) {
    // A stand-in for a jump host: copies bytes between the tunnel's far end and sshd.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Declared before the relay, so it is destroyed after the relay's jthread has been stopped and
    // joined. The relay uses this descriptor without owning it.
    const auto upstream = SocketTransport::connect(server.host(), server.port(), 5);
    // The relay works on its own copy of the far end, which the tunnel's shutdown closes.
    std::jthread relay([far = ::dup(pair[1]), near = upstream->fileDescriptor()](std::stop_token stop) {
        // The pointer refers to the captured descriptor, and its deleter closes that descriptor
        // instead of freeing memory. This way each return below closes the copy.
        const auto closeCopy =
            std::unique_ptr<const int, void (*)(const int*)>(&far, [](const int* fd) { ::close(*fd); });
        char buffer[16384];
        pollfd fds[2] = {{far, POLLIN, 0}, {near, POLLIN, 0}};
        // The 100 ms poll limit lets the loop notice a stop request even when no bytes are moving;
        // without it the join at the end of the test could hang.
        while (!stop.stop_requested()) {
            if (::poll(fds, 2, 100) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error count as readable, so that the read below reports them and
                // ends the relay instead of the loop spinning on them.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                // 1 - i selects the opposite end, so bytes read from 0 go to 1 and the reverse.
                // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE that
                // would kill the test process.
                if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    return;
            }
        }
    });
    fs::create_directories(knownHosts.parent_path());
    // Through a tunnel the endpoint is still the host and port the session was made for.
    writeFile(knownHosts, endpoint() + " " + server.hostKeyPublicLine() + "\n");
    const auto tunnel = std::make_shared<ProxyTunnel>(pair[0], pair[1]);
    const auto session = makeSession();
    session->connect(10, tunnel);
    EXPECT_EQ(session->state(), SessionState::connected);
    // Checked while connected, so that the shutdown seen afterwards can be put down to
    // disconnect().
    EXPECT_FALSE(tunnel->isShutDown());
    session->disconnect();
    EXPECT_TRUE(tunnel->isShutDown());
}

TEST_F(SSHSessionLive, ReadsSkippedAfterAnEmptyOneResumeAtTheNextWaitAndForTheNextHolder) {
    // A batch pass skips the socket once a read found it empty. Bytes that came meanwhile must be
    // read right after the pass's wait, and no later holder of the lock may find them skipped.
    const auto session = readySession(server, home.path());
    SSHChannelHost& host = *session;
    // The session's own socket: the one connected to the server's port.
    int socket = -1;
    // Finds the descriptor by its peer port, since the session's socket is needed for a direct
    // poll later. getpeername fails on anything that is not a connected socket, so other
    // descriptors are passed over.
    for (int fd = 0; fd < 1024 && socket < 0; ++fd) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.ss_family == AF_INET &&
            ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == server.port())
            socket = fd;
    }
    ASSERT_GE(socket, 0);
    // Held in an optional so that one of the cases below can give the lock back and take it again
    // in the middle of the test.
    std::optional<SSHOperationHold> hold(std::in_place, host);
    LIBSSH2_CHANNEL* channel = nullptr;
    // The library is non-blocking here: EAGAIN means the reply has not come yet, so the loop waits
    // on the socket and asks again. The round limit keeps a stuck server from hanging the test.
    for (int round = 0; round < 100 && !channel; ++round) {
        channel = libssh2_channel_open_session(host.libraryLocked());
        if (!channel && libssh2_session_last_errno(host.libraryLocked()) == LIBSSH2_ERROR_EAGAIN)
            host.waitLocked(10);
    }
    ASSERT_NE(channel, nullptr);
    int started = LIBSSH2_ERROR_EAGAIN;
    for (int round = 0; round < 100 && started == LIBSSH2_ERROR_EAGAIN; ++round) {
        // "cat" echoes each line it is sent, which lets the test decide when bytes arrive from the
        // server.
        started = libssh2_channel_exec(channel, "cat");
        if (started == LIBSSH2_ERROR_EAGAIN)
            host.waitLocked(10);
    }
    ASSERT_EQ(started, 0);

    // Each entry is one event that must end the skipping. Both run the same sequence on the same
    // channel, and the name doubles as the line sent, so an echo left from the other case would
    // not match.
    const std::vector<std::pair<std::string, std::function<void()>>> ends = {
        {"wait", [&] { host.waitLocked(10); }},
        {"lock given back",
         [&] {
             hold.reset();
             hold.emplace(host);
         }},
    };
    for (const auto& [end, act] : ends) {
        SCOPED_TRACE(end);
        char buffer[64];
        host.readSocketOnceLocked();
        // This read finds nothing, which is what makes the reads after it skip the socket. If it
        // returned data, the rest of the case would prove nothing.
        ASSERT_EQ(libssh2_channel_read(channel, buffer, sizeof buffer), LIBSSH2_ERROR_EAGAIN);
        const std::string line = end + "\n";
        ASSERT_EQ(libssh2_channel_write(channel, line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
        // Polling the socket directly shows that the echo has reached this machine without letting
        // the library read it. The EAGAIN that follows then comes from skipping, not from a slow
        // server.
        pollfd echoed{socket, POLLIN, 0};
        ASSERT_EQ(::poll(&echoed, 1, 10'000), 1);
        // There, yet skipped.
        EXPECT_EQ(libssh2_channel_read(channel, buffer, sizeof buffer), LIBSSH2_ERROR_EAGAIN);
        act();
        const ssize_t read = libssh2_channel_read(channel, buffer, sizeof buffer);
        ASSERT_GT(read, 0);
        // The full line comes back, so the skipped bytes were delayed and not lost.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(read)), line);
    }
    // The lock is given back before the session is torn down.
    hold.reset();
    session->disconnect();
}

TEST(SSHSession, RefusedPortAndUnresolvableNameCloseTheSession) {
    TemporaryHome home;
    const std::uint16_t port = freeLoopbackPort();
    const auto refused = SSHSession::make("127.0.0.1", port, "u", HostKeyStore{}, 0);
    try {
        refused->connect(5);
        FAIL();
    } catch (const SSHError& error) {
        const SSHGuidance guidance = error.guidance("127.0.0.1", port, "u");
        EXPECT_EQ(guidance.title, "连接被 127.0.0.1:" + std::to_string(port) + " 拒绝");
        // Only the start is compared, because the system's own error text follows. Taking the
        // number from ECONNREFUSED avoids fixing a value that differs between platforms.
        EXPECT_TRUE(guidance.detail.starts_with(
            "端口上没有服务在监听。请确认 SSH 已启动、端口号正确，或服务器是否限制了来源地址。\n"
            "技术细节：TCP 连接失败（" +
            std::to_string(ECONNREFUSED) + "）："))
            << guidance.detail;
    }
    EXPECT_EQ(refused->state(), SessionState::closed);

    // The .invalid domain is reserved and does not resolve, so this fails at the name lookup,
    // before any TCP connection.
    const auto unresolvable = SSHSession::make("no-such-host.invalid", 22, "u", HostKeyStore{}, 0);
    try {
        unresolvable->connect(5);
        FAIL();
    } catch (const SSHError& error) {
        const SSHGuidance guidance = error.guidance("no-such-host.invalid", 22, "u");
        EXPECT_EQ(guidance.title, "无法解析主机名 no-such-host.invalid");
        // The prefix stops before the resolver's error code, which depends on the platform.
        EXPECT_TRUE(guidance.detail.starts_with(
            "请检查主机名拼写、DNS 设置，或在 /etc/hosts 中补一条记录。\n技术细节：解析主机名失败（"));
    }
    EXPECT_EQ(unresolvable->state(), SessionState::closed);
}

TEST(SSHSession, SilentServerEndsTheHandshakeWithTheWaitTimeout) {
    // Accepts (through the backlog) and never sends a banner.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing calls accept(); the kernel completes TCP connections for the backlog by itself, so
    // the client connects and then hears nothing.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The port was left at zero for bind, so the kernel chose a free one, and getsockname reads it
    // back.
    const std::uint16_t port = ntohs(address.sin_port);

    const auto session = SSHSession::make("127.0.0.1", port, "u", HostKeyStore{}, 0);
    try {
        session->connect(1.5);  // the wait gets the time left
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::timeout);
        EXPECT_EQ(error.description(), "等待 socket 就绪失败（-1）：操作超时");
    }
    EXPECT_EQ(session->state(), SessionState::closed);

    try {
        // The same session can be connected again after it closed. With no time left for the
        // handshake, the error is the handshake's own timeout and not that of the socket wait.
        session->connect(0);  // the TCP connect still gets its second; the handshake none
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.description(), "SSH 握手失败（-1）：握手超时，连接已中止");
    }
    EXPECT_EQ(session->state(), SessionState::closed);
    ::close(listener);
}

TEST(SSHSession, FailedConnectThroughATunnelShutsTheTunnelDown) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The 28 bytes are queued and the writing side is shut before connect() starts, so the
    // handshake reads the text and then the end of the stream instead of waiting for more.
    const auto tunnel = std::make_shared<ProxyTunnel>(pair[0], pair[1]);
    // The far side answers with something that is not SSH.
    ASSERT_EQ(::write(pair[1], "HTTP/1.1 400 Bad Request\r\n\r\n", 28), 28);
    ::shutdown(pair[1], SHUT_WR);
    // The name "inner" is not looked up when a tunnel is given, so the failure comes from the
    // handshake.
    const auto session = SSHSession::make("inner", 22, "u", HostKeyStore{}, 0);
    try {
        session->connect(5, tunnel);
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::handshake);
        EXPECT_EQ(error.context(), "SSH 握手");
    }
    EXPECT_EQ(session->state(), SessionState::closed);
    EXPECT_TRUE(tunnel->isShutDown());
}

TEST(SSHSession, StartsIdleAndDisconnectWithoutConnectionIsHarmless) {
    // A negative interval is taken as zero. The store's path does not exist, and nothing in this
    // test needs it to.
    const auto session = SSHSession::make("127.0.0.1", 22, "u", HostKeyStore{"/nonexistent/kh"}, -5);
    EXPECT_EQ(session->keepaliveInterval(), 0);
    // NaN compares false with every number, so a plain "less than zero" test would let it through;
    // it too must end up as zero.
    EXPECT_EQ(SSHSession::make("h", 22, "u", HostKeyStore{}, std::nan(""))->keepaliveInterval(), 0);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->hostKey());
    EXPECT_THROW(session->trustHostKey(), SSHError);
    session->disconnect();
    session->disconnect();
    // Disconnecting moves even a session that was never connected from idle to closed.
    EXPECT_EQ(session->state(), SessionState::closed);
    EXPECT_FALSE(session->isOperationLocked());
}

TEST(SSHSessionKeepaliveLive, ADeadServerClosesTheSessionWithTheAbortReason) {
    TestSSHServer server;
    TemporaryDirectory folder;
    SessionOptions options;
    options.keepaliveInterval = 1;
    const auto session = readySession(server, folder.path(), options);
    auto states = session->stateUpdates();
    // The subscription delivers the current state first. Taking it here means that the next value
    // is a real change.
    EXPECT_EQ(states.next(), SessionState::ready);
    // Kill the server's side of the connection; only the keepalive can notice (nothing else reads).
    // Without a terminal it sees the hang-up itself rather than waiting for a send to fail.
    server.killConnections();
    EXPECT_EQ(states.nextFor(std::chrono::seconds(20)), SessionState::closed);
    EXPECT_EQ(session->abandonReason(), "服务器已关闭连接");
    try {
        (void)session->readPTY(0, 10);
        // The stored reason must also reach a caller who reads later, with that operation's own
        // context in front of it.
        FAIL() << "no abort reason";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.description(), "读取 PTY 失败（-1）：服务器已关闭连接");
    }
    session->disconnect();
    EXPECT_EQ(session->abandonReason(), "服务器已关闭连接") << "kept for whoever asks later";
}

// Without a terminal nothing read the connection between steps, so the silence check never ran: a
// server whose connection was stopped whole left the session "ready" for as long as it lasted.
TEST(SSHSessionKeepaliveLive, ASilentServerClosesASessionWithoutATerminalButAnAnsweringOneKeepsIt) {
    TestSSHServer server;
    TemporaryDirectory folder;
    SessionOptions options;
    // The silence limit is three intervals, so 2 gives the 6 seconds named in the final message;
    // changing it means changing the 9 second wait and that text.
    options.keepaliveInterval = 2;
    const auto session = readySession(server, folder.path(), options);
    auto states = session->stateUpdates();
    // Without consuming this first value, the quiet wait below would return it at once instead of
    // nothing.
    EXPECT_EQ(states.next(), SessionState::ready);
    // Idle past the silence limit (3 × 2 s) while the server answers the keepalives.
    EXPECT_EQ(states.nextFor(std::chrono::seconds(9)), std::nullopt);
    ASSERT_EQ(session->state(), SessionState::ready);

    StoppedProcesses stopped(server.connectionProcesses());
    // If no process had been stopped, the server would go on answering and the wait below would
    // fail for the wrong reason.
    ASSERT_GT(stopped.count(), 0U);
    // Stopped processes still hold their socket open, so no hang-up arrives and the silence limit
    // has to end the session.
    EXPECT_EQ(states.nextFor(std::chrono::seconds(30)), SessionState::closed);
    EXPECT_EQ(session->abandonReason(), "连接静默超时：连续 6 秒没有收到服务器数据");
}

// A server shutting down says why before it hangs up; the keepalive saw the socket closed with the
// goodbye still unread and told only "服务器已关闭连接".
TEST(SSHSessionKeepaliveLive, AServerThatSaysGoodbyeClosesTheSessionWithItsReason) {
    VELMORA_REQUIRE_FIXTURE(InteropServer::missingReason(InteropServerKind::asyncssh).empty(),
                            InteropServer::missingReason(InteropServerKind::asyncssh));
    InteropServer server(InteropServerKind::asyncssh);
    TemporaryDirectory folder;
    const SSHKeyPair key = generateKey(folder.path(), KeyType::ed25519);
    server.authorizeKey(key);
    // The store already holds this server's key, so connect() passes the host key gate and
    // authentication can follow directly.
    const auto session = SSHSession::make(server.host(), server.port(), server.account().user,
                                          server.trustingStore(folder.path()), 2);
    session->connect(10);
    session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
    auto states = session->stateUpdates();
    EXPECT_EQ(states.next(), SessionState::ready);

    // SIGTERM can be handled, so the server gets to send its goodbye before the socket closes;
    // SIGKILL would leave just the hang-up.
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    EXPECT_EQ(states.nextFor(std::chrono::seconds(20)), SessionState::closed) << server.log();
    // The text in brackets is the reason the server sent, added to the general message for a
    // closed connection.
    EXPECT_EQ(session->abandonReason(), "服务器已关闭连接（Disconnected by application）") << server.log();
}
