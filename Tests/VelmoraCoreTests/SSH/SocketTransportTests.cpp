/*
 * Checks SocketTransport over local sockets: a connection that succeeds, one that is refused, a
 * name that cannot resolve, a wait that times out and a peer that hangs up. Listener supplies a
 * live port; its backlog lets the kernel finish handshakes, so connecting works although no test
 * calls accept. Failures are caught as SSHError and compared by kind and by code or text.
 */
#include "VelmoraCore/SSH/SocketTransport.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

using namespace velmora;
using namespace velmora::test;

namespace {

// A listening 127.0.0.1 socket that accepts nothing by itself.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed sin_port makes bind pick a free port, so getsockname must read the number
        // back before a test can use it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

}  // namespace

TEST(SocketTransport, ConnectsNonBlockingAndCloseOnExec) {
    Listener listener;
    const auto transport = SocketTransport::connect("127.0.0.1", listener.port, 5);
    ASSERT_TRUE(transport);
    const int fd = transport->fileDescriptor();
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The connection is writable at once.
    EXPECT_NO_THROW(transport->wait(POLLOUT, 1));
}

TEST(SocketTransport, RefusedPortAndUnresolvableName) {
    const std::uint16_t port = freeLoopbackPort();
    try {
        (void)SocketTransport::connect("127.0.0.1", port, 5);
        FAIL() << "connected to a closed port";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::socket);
        EXPECT_EQ(error.code(), ECONNREFUSED);
        EXPECT_EQ(error.context(), "TCP 连接");
        EXPECT_EQ(error.guidance("127.0.0.1", port, "u").title,
                  "连接被 127.0.0.1:" + std::to_string(port) + " 拒绝");
    }
    try {
        (void)SocketTransport::connect("no-such-host.invalid", 22, 5);
        FAIL() << "resolved a reserved name";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::dns);
        EXPECT_EQ(error.context(), "解析主机名");
        EXPECT_FALSE(error.message().empty());
        // Port 2222 differs from the 22 dialled above; the expected title names the host alone, so
        // neither number shows up in it.
        EXPECT_EQ(error.guidance("no-such-host.invalid", 2222, "u").title,
                  "无法解析主机名 no-such-host.invalid");
    }
}

TEST(SocketTransport, WaitTimesOutAfterAtLeastOneSecond) {
    Listener listener;
    const auto transport = SocketTransport::connect("127.0.0.1", listener.port, 5);
    const auto start = std::chrono::steady_clock::now();
    try {
        transport->wait(POLLIN, 0.2);  // nobody sends: raised to one second
        FAIL() << "a silent peer made the socket readable";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::timeout);
        EXPECT_EQ(error.description(), "等待 socket 就绪失败（-1）：操作超时");
    }
    // The limit leaves 50 ms of slack below one second but stays far above the 200 ms asked for,
    // so an unraised wait would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

TEST(SocketTransport, PeerResetEndsTheWaitAndCloseHappensOnce) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketTransport transport(pair[0]);
    ::close(pair[1]);
    // A closed peer means end of stream, which poll reports as readable, so the wait returns
    // instead of timing out.
    EXPECT_NO_THROW(transport.wait(POLLIN, 5));
    transport.close();
    // The number may be reused at once; a second close must not touch it.
    const int reused = ::dup(STDERR_FILENO);
    transport.close();
    // dup returns the lowest free number, normally the one just released; had the second close()
    // closed it again, fcntl would give -1.
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    ::close(reused);
}
