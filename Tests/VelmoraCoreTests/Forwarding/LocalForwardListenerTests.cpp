/*
 * Exercises the listener over real loopback sockets: refused addresses, accepting, stopping,
 * releasing the port, and callbacks that destroy the listener or throw. The constructor already
 * binds, start begins accepting, and each client reaches the callback as a descriptor the callback
 * must close. Callbacks run away from the test's thread, so results come back under a mutex with a
 * condition variable, or through a promise. Asking for port 0 lets the system choose one, which
 * boundPort reports.
 */
#include "VelmoraCore/Forwarding/LocalForwardListener.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Construction alone decides the outcome, as start is not called. A listener that does open is
// destroyed on return, freeing the port.
std::string openError(const std::string& host, std::uint16_t port) {
    try {
        LocalForwardListener listener(host, port, [](int fd) { ::close(fd); });
        return "opened";
    } catch (const PortForwardSpecError& error) {
        return error.message;
    }
}

}  // namespace

TEST(LocalForwardListener, RefusesWhatItCannotListenOnWithTheUsersText) {
    const std::string notIPv4 =
        " 不是合法的 IPv4 地址；只支持 127.0.0.1 / 0.0.0.0（IPv6 请改用主机名对应的 IPv4 地址）";
    EXPECT_EQ(openError("localhost", 8080), "监听地址 localhost" + notIPv4);
    EXPECT_EQ(openError("::1", 8080), "监听地址 ::1" + notIPv4);
    EXPECT_EQ(openError("nas", 8080), "监听地址 nas" + notIPv4);

    // The echo server holds its port for the rest of the test, so each bind below collides. Both
    // "*" and an empty host are reported as 0.0.0.0.
    test::LoopbackEchoServer busy;
    const auto port = std::to_string(busy.port());
    EXPECT_EQ(openError("127.0.0.1", busy.port()),
              "无法监听 127.0.0.1:" + port + "：端口 " + port + " 已被占用");
    EXPECT_EQ(openError("*", busy.port()), "无法监听 0.0.0.0:" + port + "：端口 " + port + " 已被占用");
    EXPECT_EQ(openError("", busy.port()), "无法监听 0.0.0.0:" + port + "：端口 " + port + " 已被占用");
}

TEST(LocalForwardListener, AcceptsNonBlockingClientsUntilStopped) {
    // Declared before the listener so that they outlive it, since its callback uses all three.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int> clients;
    LocalForwardListener listener("127.0.0.1", 0, [&](int fd) {
        const std::lock_guard guard(lock);
        clients.push_back(fd);
        arrived.notify_all();
    });
    const auto port = listener.boundPort();
    ASSERT_NE(port, 0);
    // port keeps the requested number, even though boundPort has the real one.
    EXPECT_EQ(listener.port(), 0);
    listener.start();
    listener.start();  // harmless

    std::vector<test::SocketHandle> connections;
    for (int i = 0; i < 15; ++i)
        connections.push_back(test::connectLoopback(port));
    {
        std::unique_lock guard(lock);
        // Waiting releases the mutex, which lets the callback add the remaining clients.
        ASSERT_TRUE(arrived.wait_for(guard, 10s, [&] { return clients.size() == 15; }));
        for (const int fd : clients) {
            EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            ::close(fd);
        }
    }
    listener.stop();
    listener.stop();
    listener.start();  // a stopped listener stays stopped
    EXPECT_FALSE(test::connectLoopback(port).valid());
}

TEST(LocalForwardListener, NeverStartedListenerReleasesItsPort) {
    std::uint16_t port = 0;
    {
        LocalForwardListener listener("127.0.0.1", 0, [](int fd) { ::close(fd); });
        port = listener.boundPort();
    }
    // Binding the same number again succeeds only if the destructor closed the socket without
    // start ever having run.
    LocalForwardListener again("127.0.0.1", port, [](int fd) { ::close(fd); });
    EXPECT_EQ(again.boundPort(), port);
}

TEST(LocalForwardListener, CanBeDestroyedFromInsideItsCallback) {
    std::promise<void> destroyed;
    // The callback shares ownership of the holder, so the holder outlives this scope if need be;
    // resetting it inside the callback breaks the cycle.
    auto holder = std::make_shared<std::unique_ptr<LocalForwardListener>>();
    *holder = std::make_unique<LocalForwardListener>("127.0.0.1", 0, [&, holder](int fd) {
        ::close(fd);
        holder->reset();  // the last owner lets go on the accept thread
        // This still reads a capture after the listener is gone, so the callable must stay alive
        // until the call returns.
        destroyed.set_value();
    });
    // Saved now because the listener no longer exists once a client has connected.
    const auto port = (*holder)->boundPort();
    (*holder)->start();
    const auto client = test::connectLoopback(port);
    ASSERT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
    // The listening socket closes once the loop has returned.
    bool refused = false;
    // Up to 200 tries, 10 ms apart, allow about two seconds for the socket to close.
    for (int attempt = 0; attempt < 200 && !refused; ++attempt) {
        refused = !test::connectLoopback(port).valid();
        if (!refused)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
}

// The first client's callback throws; its text must reach the second callback, and the second
// client must still be accepted.
TEST(LocalForwardListener, ACallbackFailureIsToldAndAcceptingGoesOn) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> failures;
    int accepted = 0;
    LocalForwardListener listener(
        "127.0.0.1", 0,
        [&](int fd) {
            ::close(fd);
            const std::lock_guard guard(lock);
            ++accepted;
            changed.notify_all();
            if (accepted == 1)
                throw std::runtime_error("线程不足");
        },
        [&](const std::string& text) {
            const std::lock_guard guard(lock);
            failures.push_back(text);
            changed.notify_all();
        });
    listener.start();
    const auto first = test::connectLoopback(listener.boundPort());
    const auto second = test::connectLoopback(listener.boundPort());
    std::unique_lock guard(lock);
    // Both conditions are needed, because the count rises before the throw is reported. The guard,
    // declared after the listener, is released before the listener is destroyed.
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return accepted == 2 && failures.size() == 1; }));
    EXPECT_EQ(failures, std::vector<std::string>{"线程不足"});
}
