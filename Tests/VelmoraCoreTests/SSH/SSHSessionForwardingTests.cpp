// Forwarding channels of a session against a real sshd: direct channels with the pump, remote
// listeners, the not-ready refusals, handles that outlived their libssh2 session, and requests the
// server leaves waiting.

#include "VelmoraCore/SSH/SSHSession.hpp"

#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Support/ForwardingFixture.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SSH/ChannelPump.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

ChannelPump::Operations pumpOperations(SSHSession& session, ForwardChannelHandle& channel, int localFD) {
    ChannelPump::Operations operations;
    operations.readRemote = [&] { return session.forwarding().readForward(channel); };
    operations.writeRemote = [&](std::span<const std::uint8_t> bytes) {
        return session.forwarding().writeForwardSome(channel, bytes);
    };
    operations.sendEOFToRemote = [&] { session.forwarding().sendForwardEOF(channel); };
    operations.waitForActivity = [&, localFD](const ChannelPump::Wait& wait) {
        session.forwarding().waitForwardActivity(localFD, wait, 0.25, &channel);
    };
    return operations;
}

SSHError::Kind kindOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SSHError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no SSHError";
    return SSHError::Kind::protocolViolation;
}

class SSHSessionForwardingLive : public ForwardingFixture {};

}  // namespace

TEST_F(SSHSessionForwardingLive, DirectChannelAndPumpCarryBytesIdenticallyWithHalfClose) {
    LoopbackEchoServer echo;
    const auto channel = session->forwarding().openForwardChannel("127.0.0.1", echo.port());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    SocketHandle pumped(fds[0]);
    SocketHandle peer(fds[1]);
    ::fcntl(pumped.get(), F_SETFL, ::fcntl(pumped.get(), F_GETFL) | O_NONBLOCK);
    auto pump = std::async(std::launch::async, [&] {
        ChannelPump::run(pumped.get(), pumpOperations(*session, *channel, pumped.get()));
    });
    const std::string payload = randomBytes(1024 * 1024, 21);
    auto writer = std::async(std::launch::async, [&] {
        const bool sent = sendAll(peer.get(), payload.data(), payload.size());
        ::shutdown(peer.get(), SHUT_WR);  // the echo server sees the end only after every byte
        return sent;
    });
    EXPECT_TRUE(receiveAll(peer.get(), payload.size() + 1, 60s) == payload);
    EXPECT_TRUE(writer.get());
    ASSERT_EQ(pump.wait_for(30s), std::future_status::ready);
    pump.get();
    session->forwarding().closeForwardChannel(*channel);
    session->forwarding().closeForwardChannel(*channel);  // once only

    // The terminal-side work of the session still runs after the channel is gone.
    const auto other = session->forwarding().openForwardChannel("127.0.0.1", echo.port());
    session->forwarding().writeForward(*other, std::vector<std::uint8_t>{'o', 'k'});
    session->forwarding().writeForward(*other, {});
    session->forwarding().sendForwardEOF(*other);
    std::string echoed;
    for (int pass = 0; pass < 100 && echoed.size() < 2; ++pass) {
        const auto result = session->forwarding().readForward(*other);
        if (result.kind == ForwardReadResult::Kind::data)
            echoed.append(result.bytes.begin(), result.bytes.end());
        else
            session->forwarding().waitForwardActivity(-1, ChannelPump::Wait{.remoteReadable = true}, 1,
                                                      other.get());
    }
    EXPECT_EQ(echoed, "ok");
    session->forwarding().closeForwardChannel(*other);
}

TEST_F(SSHSessionForwardingLive, RemoteListenerOnPortZeroReportsItsPortAndAccepts) {
    const auto listener = session->forwarding().openRemoteListener("127.0.0.1", 0);
    ASSERT_NE(listener->boundPort(), 0);
    auto client = connectLoopback(listener->boundPort());
    ASSERT_TRUE(client.valid());
    std::shared_ptr<ForwardChannelHandle> accepted;
    for (int pass = 0; pass < 20 && !accepted; ++pass) {
        accepted = session->forwarding().acceptForward(*listener);
        if (!accepted)
            session->forwarding().waitForwardSocket(1);
    }
    ASSERT_TRUE(accepted);
    session->forwarding().writeForward(*accepted, std::vector<std::uint8_t>{'h', 'i'});
    EXPECT_EQ(receiveAll(client.get(), 2, 20s), "hi");
    session->forwarding().closeForwardChannel(*accepted);

    session->forwarding().cancelRemoteListener(*listener);
    session->forwarding().cancelRemoteListener(*listener);  // once only
    // A cancelled listener is never handed to the library again.
    EXPECT_EQ(kindOf([&] { (void)session->forwarding().acceptForward(*listener); }), SSHError::Kind::channel);
    EXPECT_TRUE(eventually([&] { return !connectLoopback(listener->boundPort()).valid(); }));
}

TEST_F(SSHSessionForwardingLive, SessionsNotReadyRefuseBothOpens) {
    const auto fresh = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, 0);
    try {
        (void)fresh->forwarding().openForwardChannel("127.0.0.1", 22);
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::notReady);
        EXPECT_EQ(error.description(), "打开转发通道失败（-1）：SSH 会话尚未认证");
    }
    try {
        (void)fresh->forwarding().openRemoteListener("127.0.0.1", 0);
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::notReady);
        EXPECT_EQ(error.description(), "远端转发监听失败（-1）：SSH 会话尚未认证");
    }
    EXPECT_THROW(fresh->forwarding().waitForwardActivity(-1, ChannelPump::Wait{}, 1), SSHError);
}

TEST_F(SSHSessionForwardingLive, HandlesFromAnEarlierConnectionAreStale) {
    LoopbackEchoServer echo;
    const auto channel = session->forwarding().openForwardChannel("127.0.0.1", echo.port());
    const auto listener = session->forwarding().openRemoteListener("127.0.0.1", 0);
    session->disconnect();
    signIn(*session);  // the same session object, a new libssh2 session

    EXPECT_EQ(session->forwarding().readForward(*channel).kind, ForwardReadResult::Kind::eof);
    try {
        (void)session->forwarding().writeForwardSome(*channel, std::vector<std::uint8_t>{1});
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::socket);
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.context(), "写入转发通道");
        EXPECT_EQ(error.message(), "连接已关闭");
    }
    session->forwarding().sendForwardEOF(*channel);
    session->forwarding().closeForwardChannel(*channel);
    EXPECT_EQ(kindOf([&] { (void)session->forwarding().acceptForward(*listener); }),
              SSHError::Kind::notReady);
    session->forwarding().cancelRemoteListener(*listener);

    // The new connection forwards normally.
    const auto fresh = session->forwarding().openForwardChannel("127.0.0.1", echo.port());
    session->forwarding().writeForward(*fresh, std::vector<std::uint8_t>{'x'});
    session->forwarding().closeForwardChannel(*fresh);
}

// The server answers global requests in order, and libssh2 queued every answer, the keepalives'
// included, for the next listen request to take: a listen after a keepalive was reported failed
// while the server listened, and the next one got the previous one's answer.
TEST_F(SSHSessionForwardingLive, RemoteListenersGetTheirOwnAnswersAmongKeepalives) {
    const auto live = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, 1);
    signIn(*live);
    LoopbackEchoServer taken;  // its port is busy for the server too
    const auto freePort = [] {
        const LoopbackEchoServer probe;
        return probe.port();
    };
    // Whether each request asks for a free port (and should listen) or the busy one.
    const std::vector<bool> freeAsks = {true, false, true, false, true};
    std::vector<std::shared_ptr<RemoteListenerHandle>> opened;
    for (const bool free : freeAsks) {
        // At least one keepalive goes out and is answered between two requests.
        std::this_thread::sleep_for(2500ms);
        // Probed right before it is asked for: other tests take free ports meanwhile.
        const struct {
            std::uint16_t port;
            bool listens;
        } ask{free ? freePort() : taken.port(), free};
        std::shared_ptr<RemoteListenerHandle> listener;
        try {
            listener = live->forwarding().openRemoteListener("127.0.0.1", ask.port);
        } catch (const SSHError& error) {
            EXPECT_EQ(error.code(), LIBSSH2_ERROR_REQUEST_DENIED) << error.description();
        }
        EXPECT_EQ(listener != nullptr, ask.listens) << ask.port;
        // A request the program counts as failed leaves nothing open.
        if (ask.port != taken.port()) {
            EXPECT_EQ(connectLoopback(ask.port).valid(), ask.listens) << ask.port;
        }
        if (listener)
            opened.push_back(listener);
    }
    // Several requests in flight at once, from as many threads, with keepalives among them.
    std::vector<std::future<std::shared_ptr<RemoteListenerHandle>>> racing;
    for (int i = 0; i < 4; ++i)
        racing.push_back(std::async(std::launch::async,
                                    [&] { return live->forwarding().openRemoteListener("127.0.0.1", 0); }));
    for (auto& result : racing) {
        const auto listener = result.get();
        ASSERT_NE(listener->boundPort(), 0);
        EXPECT_TRUE(connectLoopback(listener->boundPort()).valid());
        opened.push_back(listener);
    }
    for (const auto& listener : opened)
        live->forwarding().cancelRemoteListener(*listener);
    EXPECT_EQ(live->state(), SessionState::ready);
    live->disconnect();
}

// A listen request the server left unanswered held the session's lock for its whole wait and then
// ended the connection, the user's shell with it; the answer that came later belonged to nobody.
TEST_F(SSHSessionForwardingLive, AListenTheServerLeavesUnansweredIsGivenUpAloneAndALateGrantClosedAgain) {
    // Keepalives every second: the turn that closes a late grant comes without a request of ours.
    const auto live = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, 1);
    signIn(*live);
    // sshd forks the process that answers a connection's requests after the sign-in succeeded: one
    // answer first, so that it is among the processes stopped below.
    live->forwarding().cancelRemoteListener(*live->forwarding().openRemoteListener("127.0.0.1", 0));
    const std::uint16_t port = [] {
        const LoopbackEchoServer probe;
        return probe.port();
    }();
    {
        const ScopedVariable quick("VELMORA_SSH_ANSWER_SECONDS", std::string("2"));
        // The server stops answering anything for a while.
        StoppedProcesses stopped(server.connectionProcesses());
        ASSERT_GE(stopped.count(), 1U);
        try {
            (void)live->forwarding().openRemoteListener("127.0.0.1", port);
            ADD_FAILURE() << "listening without an answer";
        } catch (const SSHError& error) {
            EXPECT_EQ(error.kind(), SSHError::Kind::timeout) << error.description();
            EXPECT_NE(error.message().find("没有应答"), std::string::npos) << error.message();
        }
        EXPECT_EQ(live->state(), SessionState::ready);
    }
    // Woken, the server grants the request it had queued. The grant is cancelled again, so the
    // same port can be asked for anew, and that answer is its own.
    std::shared_ptr<RemoteListenerHandle> again;
    for (int attempt = 0; attempt < 80 && !again; ++attempt) {
        try {
            again = live->forwarding().openRemoteListener("127.0.0.1", port);
        } catch (const SSHError& error) {
            ASSERT_EQ(error.code(), LIBSSH2_ERROR_REQUEST_DENIED) << error.description();
            std::this_thread::sleep_for(250ms);
        }
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(again->boundPort(), port);
    EXPECT_TRUE(connectLoopback(port).valid());
    live->forwarding().cancelRemoteListener(*again);
    EXPECT_EQ(live->state(), SessionState::ready);
    live->disconnect();
}

// A channel open whose answer the server could not give yet (its own connect to the target
// waited) held the session's lock: the terminal stood still, and an open given up on left its
// pending answer to the next open, whatever that was for.
TEST_F(SSHSessionForwardingLive, AChannelOpenTheServerCannotAnswerYetLeavesTheTerminalGoingAndEndsAlone) {
    const ScopedVariable bound("VELMORA_SSH_ANSWER_SECONDS", std::string("30"));
    const auto live = signedInSession();  // the bound is read at sign-in
    const auto terminal = live->openPTY("xterm-256color", 80, 24);
    const LoopbackSilentTarget silent;
    auto opening = std::async(std::launch::async, [&] {
        return live->forwarding().openForwardChannel("127.0.0.1", silent.port());
    });
    const std::string command = "echo flowing-$((6*7))\n";
    terminal->write(std::vector<std::uint8_t>(command.begin(), command.end()));
    std::string seen;
    for (int pass = 0; pass < 600 && seen.find("flowing-42") == std::string::npos; ++pass) {
        if (opening.wait_for(0s) == std::future_status::ready)
            break;
        if (const auto chunk = terminal->output().nextFor(100ms))
            seen.append(chunk->begin(), chunk->end());
    }
    EXPECT_NE(seen.find("flowing-42"), std::string::npos) << seen;
    EXPECT_EQ(opening.wait_for(0s), std::future_status::timeout)
        << "the terminal answered only after the open";
    try {
        (void)opening.get();
        ADD_FAILURE() << "a channel to a target that never answered";
    } catch (const SSHError& error) {
        // The library gave up by itself, which leaves it ready for the next open.
        EXPECT_EQ(error.code(), LIBSSH2_ERROR_TIMEOUT) << error.description();
    }
    EXPECT_EQ(live->state(), SessionState::ready);

    LoopbackEchoServer echo;
    const auto channel = live->forwarding().openForwardChannel("127.0.0.1", echo.port());
    live->forwarding().writeForward(*channel, std::vector<std::uint8_t>{'o', 'k'});
    std::string echoed;
    for (int pass = 0; pass < 100 && echoed.size() < 2; ++pass) {
        const auto result = live->forwarding().readForward(*channel);
        if (result.kind == ForwardReadResult::Kind::data)
            echoed.append(result.bytes.begin(), result.bytes.end());
        else
            live->forwarding().waitForwardActivity(-1, ChannelPump::Wait{.remoteReadable = true}, 1,
                                                   channel.get());
    }
    EXPECT_EQ(echoed, "ok");
    live->forwarding().closeForwardChannel(*channel);
    terminal->close();
    live->disconnect();
}
