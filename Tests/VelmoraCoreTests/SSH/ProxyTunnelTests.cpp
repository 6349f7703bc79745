#include "VelmoraCore/SSH/ProxyTunnel.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::test;

namespace {

// One sshd for the suite; a chain hops through it twice, once as 127.0.0.1 and once as localhost.
class ProxyTunnelLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TemporaryDirectory>("velmora-tunnel");
        SSHServerOptions options;
        options.allowTcpForwarding = true;
        server = std::make_unique<TestSSHServer>(options);
        key = generateKey(folder->path(), KeyType::ed25519);
        server->authorizeKey(key);
        knownHosts = folder->path() / "known_hosts";
        const std::string port = std::to_string(server->port());
        writeFile(knownHosts, "[127.0.0.1]:" + port + " " + server->hostKeyPublicLine() +
                                  "\n[localhost]:" + port + " " + server->hostKeyPublicLine() + "\n");
    }
    static void TearDownTestSuite() {
        server.reset();
        folder.reset();
    }

    static std::uint16_t port() { return static_cast<std::uint16_t>(server->port()); }

    /// A session to `host` on the suite's server, directly or through `via`, signed in with the
    /// same credential as every other hop.
    static std::shared_ptr<SSHSession> signIn(const std::string& host,
                                              std::shared_ptr<ProxyTunnel> via = {}) {
        auto session =
            SSHSession::make(host, port(), TestSSHServer::loginUser(), HostKeyStore(knownHosts.string()), 0);
        session->connect(10, std::move(via));
        session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
        return session;
    }

    static inline std::unique_ptr<TemporaryDirectory> folder;
    static inline std::unique_ptr<TestSSHServer> server;
    static inline SSHKeyPair key;
    static inline std::filesystem::path knownHosts;
};

/// Bounds every blocking call on a test's end of a tunnel, so a tunnel that never ends fails the
/// test instead of hanging it.
void boundBlockingCalls(int fd) {
    const timeval limit{.tv_sec = 15, .tv_usec = 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
}

}  // namespace

TEST_F(ProxyTunnelLive, TwoHopChainReachesTheTargetAndTheHopsOutliveIt) {
    const auto first = signIn("127.0.0.1");
    const auto second = signIn("localhost", ProxyTunnel::open(first, "localhost", port()));
    const auto toTarget = ProxyTunnel::open(second, "127.0.0.1", port());
    const auto target = signIn("127.0.0.1", toTarget);
    ASSERT_EQ(target->state(), SessionState::ready);
    EXPECT_EQ(target->execute("echo ok").stdout, "ok\n");

    target->disconnect();
    EXPECT_TRUE(toTarget->isShutDown());
    // The hops still carry traffic, also a fresh target through the same chain.
    EXPECT_EQ(second->execute("echo second").stdout, "second\n");
    EXPECT_EQ(first->execute("echo first").stdout, "first\n");
    const auto again = signIn("127.0.0.1", ProxyTunnel::open(second, "127.0.0.1", port()));
    EXPECT_EQ(again->execute("echo again").stdout, "again\n");

    // Last to first, as a workspace closes them.
    again->disconnect();
    second->disconnect();
    first->disconnect();
}

TEST_F(ProxyTunnelLive, OpeningFailsWithTheChannelErrorAndTheJumpSessionStaysUsable) {
    const auto first = signIn("127.0.0.1");
    const std::uint16_t closedPort = freeLoopbackPort();
    try {
        (void)ProxyTunnel::open(first, "127.0.0.1", closedPort);
        FAIL() << "a refused target opened a tunnel";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::channel);
        EXPECT_EQ(error.context(), "打开转发通道 127.0.0.1:" + std::to_string(closedPort));
    }
    EXPECT_EQ(first->execute("echo ok").stdout, "ok\n");

    const auto notSignedIn = SSHSession::make("127.0.0.1", port(), TestSSHServer::loginUser(),
                                              HostKeyStore(knownHosts.string()), 0);
    notSignedIn->connect(10);
    try {
        (void)ProxyTunnel::open(notSignedIn, "127.0.0.1", port());
        FAIL() << "a session that is not signed in opened a tunnel";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::notReady);
        EXPECT_EQ(error.context(), "打开转发通道");
    }
}

TEST_F(ProxyTunnelLive, CarriesEveryByteBothWaysAndEndsWhenTheFarSideEnds) {
    const auto first = signIn("127.0.0.1");
    LoopbackEchoServer echo;
    const auto tunnel = ProxyTunnel::open(first, "127.0.0.1", echo.port());
    const int fd = tunnel->localFD();
    boundBlockingCalls(fd);

    const std::string payload = randomBytes(1 << 20, 7);
    std::jthread writer([&] {
        EXPECT_TRUE(sendAll(fd, payload.data(), payload.size()));
        ::shutdown(fd, SHUT_WR);
    });
    // The echo server half-closes after our end of stream; the tunnel passes its end on.
    const std::string received = receiveAll(fd, payload.size() + 1, std::chrono::seconds(30));
    writer.join();
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);

    tunnel->shutdown();
    tunnel->shutdown();
    EXPECT_TRUE(tunnel->isShutDown());
    ::close(fd);
    EXPECT_EQ(first->execute("echo ok").stdout, "ok\n");
}

// Shutting a tunnel down, or losing its jump session, in the middle of a bulk exchange: the pump
// stops, the carried side sees its stream end, and nothing is closed under a running loop (the
// sanitizer build watches for that).
TEST_F(ProxyTunnelLive, StopWhilePumpingEndsTheCarriedStream) {
    const auto first = signIn("127.0.0.1");
    LoopbackEchoServer echo;
    constexpr int rounds = 4;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const bool dropJump = round == rounds;
        auto tunnel = ProxyTunnel::open(first, "127.0.0.1", echo.port());
        const int fd = tunnel->localFD();
        boundBlockingCalls(fd);

        std::mutex lock;
        std::condition_variable changed;
        std::size_t receivedBytes = 0;
        std::atomic<bool> readerEnded = false;
        std::jthread writer([fd] {
            const std::string chunk = randomBytes(16 * 1024, 3);
            // Bounded: ends when the tunnel stops taking bytes, or after 64 MiB.
            for (int i = 0; i < 4096; ++i) {
                if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                    return;
            }
        });
        std::jthread reader([&] {
            char buffer[16 * 1024];
            while (true) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                const std::lock_guard guard(lock);
                receivedBytes += static_cast<std::size_t>(n);
                changed.notify_all();
            }
            readerEnded = true;
            changed.notify_all();
        });
        {
            // Later rounds stop later in the exchange.
            std::unique_lock guard(lock);
            const std::size_t wanted = 1 + static_cast<std::size_t>(round) * 100'000;
            EXPECT_TRUE(
                changed.wait_for(guard, std::chrono::seconds(20), [&] { return receivedBytes >= wanted; }));
        }
        if (dropJump)
            first->disconnect();
        else
            tunnel->shutdown();
        reader.join();
        writer.join();
        EXPECT_TRUE(readerEnded);
        ::close(fd);
        tunnel.reset();  // joins the pump
    }
    EXPECT_EQ(first->state(), SessionState::closed);
}

// Runs one short exchange; the test below starts it in a child process with its own environment,
// because the switch is read once per process.
TEST_F(ProxyTunnelLive, DISABLED_DebugChild) {
    const auto first = signIn("127.0.0.1");
    LoopbackEchoServer echo;
    const auto tunnel = ProxyTunnel::open(first, "127.0.0.1", echo.port());
    const int fd = tunnel->localFD();
    boundBlockingCalls(fd);
    ASSERT_TRUE(sendAll(fd, "ping", 4));
    char answer[4] = {};
    ASSERT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 4);
    tunnel->shutdown();
    ::close(fd);
}

TEST_F(ProxyTunnelLive, WritesDebugLinesOnlyWhenTheEnvironmentSaysOne) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=ProxyTunnelLive.DISABLED_DebugChild"};
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"true", false}, {"1 ", false}, {"0", false}, {"1", true}};
    for (const auto& [value, expectLines] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ProcessOptions options;
        if (value)
            options.setEnvironment["VELMORA_TUNNEL_DEBUG"] = *value;
        else
            options.unsetEnvironment.push_back("VELMORA_TUNNEL_DEBUG");
        const ProcessResult result = runProcess(argv, options);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        ASSERT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
        if (!expectLines) {
            EXPECT_EQ(result.output.find("[tunnel]"), std::string::npos) << result.output;
            continue;
        }
        for (const char* line :
             {"[tunnel] pump start local=", "[tunnel] local -> 4B\n", "[tunnel] remote -> 4B\n",
              "[tunnel] local <- 4B\n", "[tunnel] pump exit cancelled=true\n"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
    }
}

TEST_F(ProxyTunnelLive, ShutdownNeverWaitsForTheJumpSession) {
    const auto first = signIn("127.0.0.1");
    LoopbackEchoServer echo;
    auto tunnel = ProxyTunnel::open(first, "127.0.0.1", echo.port());
    const int fd = tunnel->localFD();
    boundBlockingCalls(fd);
    std::future<void> shutdown;
    {
        // The jump session is busy; the carried session's clean-up must still go on.
        const auto busy = first->operation();
        shutdown = std::async(std::launch::async, [&] { tunnel->shutdown(); });
        EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    shutdown.get();
    // Once the jump session is free again, the pump finishes and the carried side sees the end.
    char byte = 0;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    tunnel.reset();
    EXPECT_EQ(first->execute("echo ok").stdout, "ok\n");
}
