// Forwarding rules through a real sshd on loopback: local, dynamic (curl as the SOCKS5 client) and
// remote rules, their failures, and stopping while connections run.

#include "VelmoraCore/Forwarding/PortForwardManager.hpp"

#include <filesystem>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Support/ForwardingFixture.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

PortForwardSpec rule(const std::string& text) {
    return PortForwardSpec::parse(text, PortForwardKind::local);
}

std::string startError(PortForwardManager& manager, const PortForwardSpec& spec) {
    try {
        (void)manager.start(spec);
        return "started";
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::optional<PortForwardRule> ruleWithId(const PortForwardManager& manager, const Uuid& id) {
    for (const auto& running : manager.rules())
        if (running.id == id)
            return running;
    return std::nullopt;
}

// The listening socket of this process bound to `port`, found among its open descriptors.
int listeningDescriptor(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening == 1)
            return fd;
    }
    return -1;
}

class PortForwardLive : public ForwardingFixture {};

}  // namespace

TEST_F(PortForwardLive, LocalRuleCarriesEightMebibytesToTheEchoServerAndBack) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto port = freeLoopbackPort();
    const Uuid id = manager.start(rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port())));
    const std::string payload = randomBytes(8 * 1024 * 1024, 11);
    EXPECT_TRUE(echoThrough(port, payload) == payload);
    // A second connection on the same rule works too, and both are uncounted when done.
    EXPECT_EQ(echoThrough(port, "hello"), "hello");
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->connectionCount == 0; }));
    EXPECT_EQ(ruleWithId(manager, id)->lastError, std::nullopt);
}

TEST_F(PortForwardLive, DynamicRuleServesCurlAndReportsRefusedTargets) {
    const std::string body = randomBytes(2 * 1024 * 1024 + 5, 12);
    LoopbackHTTPServer http(body);
    PortForwardManager manager(session);
    const auto port = freeLoopbackPort();
    const Uuid id = manager.start(rule("D " + std::to_string(port)));
    TemporaryDirectory folder;
    const auto output = folder.path() / "page";
    for (const std::string mode : {"--socks5-hostname", "--socks5"}) {
        SCOPED_TRACE(mode);
        const auto result =
            runProcess({"curl", "-sS", "--max-time", "60", mode, "127.0.0.1:" + std::to_string(port), "-o",
                        output.string(), "http://localhost:" + std::to_string(http.port()) + "/page"});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_TRUE(readFile(output) == body);
    }

    // The server cannot reach the target: curl gets the general failure reply, the rule records
    // the channel-open error.
    const auto closedPort = std::to_string(freeLoopbackPort());
    const auto refused =
        runProcess({"curl", "-sS", "--max-time", "60", "--socks5-hostname",
                    "127.0.0.1:" + std::to_string(port), "http://localhost:" + closedPort + "/"});
    EXPECT_EQ(refused.exitStatus, 97) << refused.output;
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->lastError.has_value(); }));
    const auto lastError = ruleWithId(manager, id)->lastError.value_or("");
    EXPECT_TRUE(lastError.starts_with("打开转发通道 localhost:" + closedPort + " 失败：服务器连不上目标"))
        << lastError;

    // A client speaking the wrong version is dropped without a reply.
    auto wrong = connectLoopback(port);
    const char greeting[] = {4, 1, 0};
    ASSERT_TRUE(sendAll(wrong.get(), greeting, sizeof greeting));
    EXPECT_EQ(receiveAll(wrong.get(), 16, 20s), "");
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->lastError == "invalidHandshake"; }));
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->connectionCount == 0; }));
}

TEST_F(PortForwardLive, RemoteRuleReachesTheLocalTargetAndRecordsRefusals) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto remotePort = freeLoopbackPort();
    const Uuid id =
        manager.start(rule("R " + std::to_string(remotePort) + ":localhost:" + std::to_string(echo.port())));
    // The server listens on its loopback, which is ours too.
    ASSERT_TRUE(waitForPort(remotePort, 10s));
    const std::string payload = randomBytes(1024 * 1024, 13);
    EXPECT_TRUE(echoThrough(remotePort, payload) == payload);
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->connectionCount == 0; }));

    // A target that refuses: each forwarded connection closes, the rule keeps running.
    const auto deadPort = freeLoopbackPort();
    const auto refusingPort = freeLoopbackPort();
    const Uuid refusing =
        manager.start(rule("R " + std::to_string(refusingPort) + ":127.0.0.1:" + std::to_string(deadPort)));
    ASSERT_TRUE(waitForPort(refusingPort, 10s));
    auto client = connectLoopback(refusingPort);
    EXPECT_EQ(receiveAll(client.get(), 16, 20s), "");
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, refusing)->lastError.has_value(); }));
    EXPECT_TRUE(ruleWithId(manager, refusing)->lastError->starts_with("TCP 连接"))
        << *ruleWithId(manager, refusing)->lastError;
    EXPECT_EQ(manager.rules().size(), 2u);

    manager.stop(id);
    EXPECT_EQ(manager.rules().size(), 1u);
    // The server stops listening once the rule is cancelled.
    EXPECT_TRUE(eventually([&] { return !connectLoopback(remotePort).valid(); }));
}

TEST_F(PortForwardLive, StartRefusalsNameTheProblem) {
    int failedStartChanges = 0;  // what the tab's header follows
    PortForwardManager manager(session, {}, [&] { ++failedStartChanges; });
    const auto port = freeLoopbackPort();
    const auto spec = rule(std::to_string(port) + ":localhost:80");
    (void)manager.start(spec);
    EXPECT_EQ(startError(manager, spec), "规则已存在：127.0.0.1:" + std::to_string(port) + ":127.0.0.1:80");
    // A dynamic rule that carries a target is another rule: it is not a duplicate, it fails to bind.
    const auto portText = std::to_string(port);
    EXPECT_EQ(startError(manager, rule("D " + portText + ":nas:22")),
              "无法监听 127.0.0.1:" + portText + "：端口 " + portText + " 已被占用");
    EXPECT_EQ(
        startError(manager, PortForwardSpec{PortForwardKind::remote, "127.0.0.1", port, std::nullopt, 80}),
        "远端转发缺少本地目标，示例：R 9000:localhost:3000");
    // A remote rule on a port the server's side already uses (our listener: its loopback is ours)
    // once said "Unable to complete request for forward-listen". The session stays usable.
    const auto busy = std::to_string(port);
    EXPECT_EQ(startError(manager, rule("R " + busy + ":localhost:80")),
              "在远端监听 127.0.0.1:" + busy +
                  " 失败（-32）：服务器拒绝监听，常见原因是端口已被占用或不允许远端转发");
    EXPECT_EQ(session->state(), SessionState::ready);
    EXPECT_EQ(startError(manager, PortForwardSpec{PortForwardKind::local, "localhost", 1, "a", 1}),
              "监听地址 localhost 不是合法的 IPv4 地址；只支持 127.0.0.1 / 0.0.0.0（IPv6 请改用主机名对应的 "
              "IPv4 地址）");

    // Rules list by bind port; a failed start runs nothing but is kept with its text (in words,
    // without the library's number), a rule that already runs is no failure, and a rule that
    // starts leaves the failures.
    std::vector<std::string> failedLines;
    for (const auto& failed : manager.failedStarts())
        failedLines.push_back(failed.spec.displayText());
    EXPECT_EQ(failedLines,
              (std::vector<std::string>{"D 127.0.0.1:" + portText, "R 127.0.0.1:" + portText + "::80",
                                        "R 127.0.0.1:" + busy + ":127.0.0.1:80", "localhost:1:a:1"}))
        << ::testing::PrintToString(failedLines);
    EXPECT_EQ(failedStartChanges, 4);
    EXPECT_EQ(
        manager.failedStart(rule("R " + busy + ":localhost:80")),
        "在远端监听 127.0.0.1:" + busy + " 失败：服务器拒绝监听，常见原因是端口已被占用或不允许远端转发");
    manager.stop(manager.rules().at(0).id);
    (void)manager.start(rule("D " + portText + ":nas:22"));
    EXPECT_FALSE(manager.failedStart(rule("D " + portText + ":nas:22")));
    manager.forgetFailedStart(rule("R " + busy + ":localhost:80"));
    EXPECT_EQ(manager.failedStarts().size(), 2u);
    EXPECT_EQ(failedStartChanges, 6);
    (void)manager.start(rule("D " + std::to_string(freeLoopbackPort())));
    EXPECT_EQ(failedStartChanges, 6);  // no failed start changed
    const auto listed = manager.rules();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_LT(listed[0].spec.bindPort, listed[1].spec.bindPort);

    // A rule without a target accepts and closes each client, recording why.
    const auto noTargetPort = freeLoopbackPort();
    const Uuid noTarget = manager.start(
        PortForwardSpec{PortForwardKind::local, "127.0.0.1", noTargetPort, std::nullopt, std::nullopt});
    auto client = connectLoopback(noTargetPort);
    EXPECT_EQ(receiveAll(client.get(), 16, 20s), "");
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, noTarget)->lastError == "规则缺少目标地址"; }));

    manager.stop(Uuid::random());  // unknown ids are ignored
    manager.stopAll();
    EXPECT_TRUE(manager.rules().empty());
    EXPECT_TRUE(connectLoopback(port).valid() == false);

    // Stopped for good: a tab that let go of its forwarding never gets a rule back, local or remote.
    const auto late = freeLoopbackPort();
    EXPECT_EQ(startError(manager, rule(std::to_string(late) + ":localhost:80")),
              "端口转发已停止，不再开启新规则");
    EXPECT_EQ(startError(manager, rule("R " + std::to_string(freeLoopbackPort()) + ":localhost:80")),
              "端口转发已停止，不再开启新规则");
    EXPECT_TRUE(manager.rules().empty());
    EXPECT_FALSE(connectLoopback(late).valid());
}

TEST_F(PortForwardLive, NotReadySessionRefusesEveryRule) {
    const auto fresh = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, 0);
    PortForwardManager manager(fresh);
    EXPECT_EQ(startError(manager, rule("D 1080")), "SSH 会话尚未就绪，无法开启端口转发");
}

TEST_F(PortForwardLive, StoppedRuleLetsRunningConnectionsFinish) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto port = freeLoopbackPort();
    const Uuid id = manager.start(rule(std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port())));
    auto socket = connectLoopback(port);
    ASSERT_TRUE(sendAll(socket.get(), "first", 5));
    EXPECT_EQ(receiveAll(socket.get(), 5, 20s), "first");
    manager.stop(id);
    EXPECT_TRUE(manager.rules().empty());
    EXPECT_FALSE(connectLoopback(port).valid());  // no new clients
    // The connection that was running goes on until it ends.
    ASSERT_TRUE(sendAll(socket.get(), "second", 6));
    EXPECT_EQ(receiveAll(socket.get(), 6, 20s), "second");
    // A new rule on the same port starts at zero; the old connection never touches its count.
    const Uuid again =
        manager.start(rule(std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port())));
    ::shutdown(socket.get(), SHUT_WR);
    EXPECT_EQ(receiveAll(socket.get(), 1, 20s), "");
    EXPECT_EQ(ruleWithId(manager, again)->connectionCount, 0);
}

TEST_F(PortForwardLive, ClosingWhilePumpingEndsEveryConnection) {
    LoopbackEchoServer echo;
    auto manager = std::make_unique<PortForwardManager>(session);
    const auto port = freeLoopbackPort();
    (void)manager->start(rule(std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port())));
    std::vector<SocketHandle> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectLoopback(port));
        ASSERT_TRUE(sendAll(clients.back().get(), "ping", 4));
        EXPECT_EQ(receiveAll(clients.back().get(), 4, 20s), "ping");
    }
    // A slow client that never reads while a bulk echo is on its way.
    const std::string bulk = randomBytes(4 * 1024 * 1024, 14);
    auto writer =
        std::async(std::launch::async, [&] { return sendAll(clients[0].get(), bulk.data(), bulk.size()); });
    manager.reset();  // stops the rule, wakes and joins every connection thread
    for (auto& client : clients)
        EXPECT_LE(receiveAll(client.get(), 64 * 1024 * 1024, 20s).size(), bulk.size());
    ::shutdown(clients[0].get(), SHUT_RDWR);
    writer.wait();
    // The session is still usable afterwards.
    PortForwardManager next(session);
    const auto nextPort = freeLoopbackPort();
    (void)next.start(rule(std::to_string(nextPort) + ":127.0.0.1:" + std::to_string(echo.port())));
    EXPECT_EQ(echoThrough(nextPort, "again"), "again");
}

TEST_F(PortForwardLive, RemoteRuleStartsAndStopsRepeatedlyWhileClientsConnect) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto remotePort = freeLoopbackPort();
    const auto spec = rule("R " + std::to_string(remotePort) + ":127.0.0.1:" + std::to_string(echo.port()));
    std::atomic<bool> running = true;
    auto clients = std::async(std::launch::async, [&] {
        int attempts = 0;
        while (running && attempts < 2000) {
            ++attempts;
            auto socket = connectLoopback(remotePort);
            if (socket.valid() && sendAll(socket.get(), "x", 1))
                (void)receiveAll(socket.get(), 1, 2s);
        }
    });
    for (int round = 0; round < 15; ++round) {
        const Uuid id = manager.start(spec);
        (void)waitForPort(remotePort, 2s);
        manager.stop(id);
    }
    running = false;
    clients.wait();
    EXPECT_TRUE(manager.rules().empty());
    const Uuid last = manager.start(spec);
    ASSERT_TRUE(waitForPort(remotePort, 10s));
    EXPECT_EQ(echoThrough(remotePort, "still works"), "still works");
    manager.stop(last);
}

TEST_F(PortForwardLive, DroppedSessionEndsRemoteRulesAndFailsNewLocalClients) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto localPort = freeLoopbackPort();
    const Uuid local =
        manager.start(rule(std::to_string(localPort) + ":127.0.0.1:" + std::to_string(echo.port())));
    (void)manager.start(
        rule("R " + std::to_string(freeLoopbackPort()) + ":127.0.0.1:" + std::to_string(echo.port())));
    EXPECT_EQ(manager.rules().size(), 2u);
    session->disconnect();
    // The remote rule disappears without an error; the local one keeps listening.
    EXPECT_TRUE(eventually([&] { return manager.rules().size() == 1; }));
    ASSERT_TRUE(ruleWithId(manager, local));
    auto client = connectLoopback(localPort);
    EXPECT_EQ(receiveAll(client.get(), 16, 20s), "");
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, local)->lastError.has_value(); }));
    EXPECT_EQ(ruleWithId(manager, local)->lastError, "打开转发通道失败：SSH 会话尚未认证");
}

TEST_F(PortForwardLive, ARuleServesAtMostItsLimitAndClosesFurtherClientsAtOnce) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto port = freeLoopbackPort();
    const Uuid id = manager.start(rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port())));
    constexpr int clients = 300;
    constexpr auto limit = static_cast<int>(PortForwardManager::connectionLimit);
    // One client at a time, each counted before the next connects; all of them stay open.
    std::vector<SocketHandle> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(connectLoopback(port));
        ASSERT_TRUE(sockets.back().valid()) << i;
        if (i < limit) {
            ASSERT_TRUE(eventually([&] { return ruleWithId(manager, id)->connectionCount == i + 1; })) << i;
        } else {
            // Closed at once, without a byte.
            ASSERT_EQ(receiveAll(sockets.back().get(), 1, 30s), "") << i;
        }
    }
    // The served ones work, the first and the last alike.
    for (const int i : {0, limit / 2, limit - 1}) {
        const int fd = sockets[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(sendAll(fd, "p", 1));
        EXPECT_EQ(receiveAll(fd, 1, 30s), "p") << i;
    }
    EXPECT_EQ(ruleWithId(manager, id)->connectionCount, limit);
    EXPECT_EQ(ruleWithId(manager, id)->lastError,
              "同时连接数已达上限 256，已拒绝 " + std::to_string(clients - limit) + " 个连接");
    sockets.clear();
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->connectionCount == 0; }));
    EXPECT_EQ(echoThrough(port, "again"), "again");
}

TEST_F(PortForwardLive, ALocalListenerThatFailsMarksItsRule) {
    LoopbackEchoServer echo;
    PortForwardManager manager(session);
    const auto port = freeLoopbackPort();
    const Uuid id = manager.start(rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port())));
    EXPECT_EQ(echoThrough(port, "up"), "up");
    // The socket stops listening under the rule (as when the system takes it away).
    const int fd = listeningDescriptor(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    EXPECT_TRUE(eventually([&] { return ruleWithId(manager, id)->lastError.has_value(); }));
    EXPECT_TRUE(ruleWithId(manager, id)->lastError.value_or("").starts_with("本地监听已中止："));
}
