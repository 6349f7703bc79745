#pragma once

// Small TCP peers on 127.0.0.1 for forwarding tests: a server that runs a handler per accepted
// client on its own thread, an echo server, an HTTP server and a slow link built on it, and a
// blocking client socket. Everything stops (wake, join, then close) when the owner is destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

/// An owned descriptor, closed once when destroyed.
class SocketHandle final {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    SocketHandle(SocketHandle&& other) noexcept;
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle();
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class LoopbackServer {
public:
    /// Runs for one client; `stopFD` becomes readable when the server stops, so a handler that
    /// polls it ends promptly. The handler must not close `clientFD`.
    using Handler = std::function<void(int clientFD, int stopFD)>;

    explicit LoopbackServer(Handler handler);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    virtual ~LoopbackServer();

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int acceptedCount() const;
    void stop();

private:
    void acceptLoop();

    Handler handler_;
    SocketHandle listener_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    int accepted_ = 0;
    std::vector<std::jthread> clients_;
    std::jthread acceptThread_;
};

/// Sends back every byte it receives; half-closes after the client's end of stream.
class LoopbackEchoServer final : public LoopbackServer {
public:
    LoopbackEchoServer();
};

/// Answers every request with "200 OK" and `body`, then closes.
class LoopbackHTTPServer final : public LoopbackServer {
public:
    explicit LoopbackHTTPServer(std::string body);
};

/// A relay to 127.0.0.1:`target` that carries `bytesPerSecond` each way, a few KiB at a time: a slow
/// link that every channel of a connection shares. What a side sends faster waits in the sockets'
/// buffers for its turn on the link, as behind a real one.
class LoopbackSlowLink final : public LoopbackServer {
public:
    LoopbackSlowLink(std::uint16_t target, std::size_t bytesPerSecond);
};

/// A port on 127.0.0.1 that answers no connection: its accept queue is full and nothing accepts,
/// so the kernel drops every new connection's first packet and a connect waits until it gives up
/// (minutes) or the target goes. A server asked to reach it keeps its client waiting for an answer.
class LoopbackSilentTarget final {
public:
    LoopbackSilentTarget();
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    SocketHandle listener_;
    SocketHandle queued_;  // fills the queue
    std::uint16_t port_ = 0;
};

/// A blocking TCP connection to 127.0.0.1:port (invalid handle when refused).
SocketHandle connectLoopback(std::uint16_t port);
/// Writes everything (blocking socket); false on failure.
bool sendAll(int fd, const void* data, std::size_t size);
/// Reads until end of stream or `limit` bytes, within `timeout` overall.
std::string receiveAll(int fd, std::size_t limit, std::chrono::milliseconds timeout);
/// Random bytes for payloads.
std::string randomBytes(std::size_t count, unsigned seed = 1);
/// Sends `payload` to 127.0.0.1:port and reads the echo concurrently (a bulk echo deadlocks when
/// done in turn); "connect failed" or "send failed" when those fail.
std::string echoThrough(std::uint16_t port, const std::string& payload);

}  // namespace velmora::test
