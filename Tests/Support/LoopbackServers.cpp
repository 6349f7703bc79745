/*
 * Runs small TCP peers in the test process: an accept thread hands each client to a handler on a
 * thread of its own, and the concrete servers differ in the handler they pass to the base
 * constructor. One wake pipe ends them all: stop() writes a single byte that nothing here reads,
 * so the read end stays readable for the accept loop and the handlers at once. The handlers poll
 * that end beside their sockets, which lets the joins in stop() finish. The silent target runs no
 * thread at all, and the free functions at the end are the blocking client side.
 */
#include "Support/LoopbackServers.hpp"

#include <algorithm>
#include <cerrno>
#include <future>
#include <random>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

SocketHandle::SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other)
        reset(std::exchange(other.fd_, -1));
    return *this;
}

SocketHandle::~SocketHandle() {
    reset();
}

// Closes the descriptor held so far before storing `fd`, so `fd` must not be the one already held.
void SocketHandle::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid())
        throw std::runtime_error("socket failed");
    // The port stays 0, so bind picks a free one and getsockname writes it back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listen failed");
    port_ = ntohs(address.sin_port);
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFDs[0];
    wakeWrite_ = pipeFDs[1];
    // Started last, because the loop uses the listener and the wake pipe from its first round.
    acceptThread_ = std::jthread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    // Joins every thread first: they still poll the wake pipe, whose ends are closed next.
    stop();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

int LoopbackServer::acceptedCount() const {
    const std::lock_guard guard(lock_);
    return accepted_;
}

void LoopbackServer::stop() {
    // A second call finds the thread already joined, so the destructor may follow an explicit
    // stop().
    if (!acceptThread_.joinable())
        return;
    const char byte = 1;
    (void)::write(wakeWrite_, &byte, 1);
    // Once the accept thread is gone nothing adds to `clients_`, so the list taken below is
    // complete.
    acceptThread_.join();
    std::vector<std::jthread> clients;
    {
        // The threads are joined outside the lock, so a handler that calls acceptedCount() cannot
        // block its own join.
        const std::lock_guard guard(lock_);
        clients.swap(clients_);
    }
    for (auto& client : clients)
        client.join();
    listener_.reset();
}

void LoopbackServer::acceptLoop() {
    while (true) {
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listener, so a stop wins over clients still waiting to be accepted.
        // An interrupted poll leaves both revents at 0 and simply goes round again.
        if (entries[1].revents != 0)
            return;
        if ((entries[0].revents & POLLIN) == 0)
            continue;
        const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::lock_guard guard(lock_);
        ++accepted_;
        clients_.emplace_back([this, client] {
            // Closes the client however the handler returns, which is why a handler must leave the
            // descriptor open. The finished thread stays in `clients_` until stop().
            SocketHandle owned(client);
            handler_(owned.get(), wakeRead_);
        });
    }
}

namespace {

// Echoes with a bounded buffer on a non-blocking socket so that a stop is seen even while the
// peer is not reading.
void echo(int fd, int stopFD) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> buffer(65536);
    // Bytes at the front of `buffer` still to be sent. Reading waits until this is 0, so the end
    // of the stream is never seen with data unsent.
    std::size_t pending = 0;
    bool ended = false;
    while (!ended || pending > 0) {
        // Only the direction with work is polled; asking for POLLOUT with nothing to send would
        // return at once and spin.
        pollfd entries[2] = {{fd, static_cast<short>(pending > 0 ? POLLOUT : POLLIN), 0},
                             {stopFD, POLLIN, 0}};
        if (::poll(entries, 2, 30'000) <= 0 || entries[1].revents != 0)
            return;
        if (pending > 0) {
            const ssize_t n = ::send(fd, buffer.data(), pending, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN)
                return;
            if (n > 0) {
                // After a partial send the rest slides to the front: with 65536 pending and 20000
                // sent, 45536 bytes move and stay pending.
                std::move(buffer.begin() + n, buffer.begin() + static_cast<long>(pending), buffer.begin());
                pending -= static_cast<std::size_t>(n);
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0)
            ended = true;
        else if (n < 0 && errno != EAGAIN)
            return;
        else if (n > 0)
            pending = static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

void serveHTTP(int fd, int stopFD, const std::string& body) {
    std::string request;
    char chunk[4096];
    // The whole request is searched, not just the last chunk, since the blank line may be split
    // between two reads. What was asked for is not looked at.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {stopFD, POLLIN, 0}};
        if (::poll(entries, 2, 10'000) <= 0 || entries[1].revents != 0)
            return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, head.data(), head.size()))
        (void)sendAll(fd, body.data(), body.size());
    ::shutdown(fd, SHUT_WR);
}

// One direction of a slow link: a piece is taken from `from` when its time on the link comes, and
// written whole to `to` before the next.
struct LinkDirection {
    LinkDirection(int source, int sink) : from(source), to(sink) {}
    int from;
    int to;
    std::vector<char> piece;
    std::size_t written = 0;
    // Starts at the present, so the first piece is taken without delay.
    std::chrono::steady_clock::time_point nextAt = std::chrono::steady_clock::now();
    bool ended = false;

    [[nodiscard]] bool holdsPiece() const { return written < piece.size(); }
};

// What a slow link takes from a side at once.
constexpr std::size_t kLinkPieceBytes = 2048;
// A link that carried nothing either way for this long is given up (a test that never ended).
constexpr auto kLinkIdleLimit = std::chrono::minutes(3);

// Moves the piece on, or takes the next one when its time has come; false once the link broke.
// `moved` is set when a byte moved.
bool moveOn(LinkDirection& direction, double bytesPerSecond, bool& moved) {
    using Clock = std::chrono::steady_clock;
    if (direction.holdsPiece()) {
        const ssize_t n = ::send(direction.to, direction.piece.data() + direction.written,
                                 direction.piece.size() - direction.written, MSG_NOSIGNAL);
        // A full socket buffer is no failure: `written` is unchanged and a later round resumes
        // there.
        if (n < 0)
            return errno == EAGAIN;
        direction.written += static_cast<std::size_t>(n);
        moved = moved || n > 0;
        return true;
    }
    const auto now = Clock::now();
    if (direction.ended || now < direction.nextAt)
        return true;
    direction.piece.resize(kLinkPieceBytes);
    direction.written = 0;
    const ssize_t n = ::recv(direction.from, direction.piece.data(), direction.piece.size(), 0);
    if (n <= 0) {
        // Without this the buffer, sized above to a full piece, would count as data to send.
        direction.piece.clear();
        if (n < 0)
            return errno == EAGAIN;
        // Only this direction is half-closed; the other may go on carrying data.
        direction.ended = true;
        ::shutdown(direction.to, SHUT_WR);
        return true;
    }
    direction.piece.resize(static_cast<std::size_t>(n));
    moved = true;
    // Paced from the last piece, not from now: after a quiet while the link is no faster.
    direction.nextAt = std::max(direction.nextAt, now) +
                       std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n) / bytesPerSecond));
    return true;
}

// Each direction keeps its own schedule, so both get the full rate. At 20480 bytes per second a
// full piece of 2048 bytes delays the next by 0.1 s, one of 512 bytes by 0.025 s. If the target
// refuses, the client is just closed.
void relaySlowly(int client, int stopFD, std::uint16_t target, double bytesPerSecond) {
    using Clock = std::chrono::steady_clock;
    const SocketHandle server = connectLoopback(target);
    if (!server.valid())
        return;
    // One thread serves both directions, so a send that blocked would hold up the other direction
    // and the stop.
    for (const int fd : {client, server.get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    LinkDirection directions[2] = {{client, server.get()}, {server.get(), client}};
    auto movedAt = Clock::now();
    while (!(directions[0].ended && directions[1].ended) && Clock::now() - movedAt < kLinkIdleLimit) {
        // poll ignores entries with descriptor -1. A direction waiting for its time stays that
        // way, as unread data in its source would otherwise end each poll at once.
        pollfd entries[3] = {{-1, 0, 0}, {-1, 0, 0}, {stopFD, POLLIN, 0}};
        // Waking at least once a second keeps the idle limit checked.
        auto wake = Clock::now() + std::chrono::seconds(1);
        for (int side = 0; side < 2; ++side) {
            const LinkDirection& direction = directions[side];
            if (direction.holdsPiece())
                entries[side] = {direction.to, POLLOUT, 0};
            else if (!direction.ended && Clock::now() >= direction.nextAt)
                entries[side] = {direction.from, POLLIN, 0};
            else if (!direction.ended)
                wake = std::min(wake, direction.nextAt);
        }
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0. The clamp matters too: a
        // negative timeout would make poll wait forever.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        if (::poll(entries, 3, static_cast<int>(std::max<long>(wait.count(), 0))) < 0 && errno != EINTR)
            return;
        if (entries[2].revents != 0)
            return;
        bool moved = false;
        // Both directions are tried whatever poll reported; one that is not ready gets EAGAIN and
        // stays as it was.
        for (LinkDirection& direction : directions) {
            if (!moveOn(direction, bytesPerSecond, moved))
                return;
        }
        if (moved)
            movedAt = Clock::now();
    }
}

}  // namespace

LoopbackEchoServer::LoopbackEchoServer() : LoopbackServer(echo) {}

LoopbackSlowLink::LoopbackSlowLink(std::uint16_t target, std::size_t bytesPerSecond)
    : LoopbackServer([target, bytesPerSecond](int fd, int stopFD) {
          relaySlowly(fd, stopFD, target, static_cast<double>(bytesPerSecond));
      }) {}

// The handler owns the one copy of the body, which all client threads only read.
LoopbackHTTPServer::LoopbackHTTPServer(std::string body)
    : LoopbackServer([body = std::move(body)](int fd, int stopFD) { serveHTTP(fd, stopFD, body); }) {}

LoopbackSilentTarget::LoopbackSilentTarget() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 keeps one connection waiting; the one made here is it.
    if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 0) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no silent loopback target");
    port_ = ntohs(address.sin_port);
    // The kernel completes this connection without an accept, so the queue is filled before the
    // constructor returns.
    queued_ = connectLoopback(port_);
    if (!queued_.valid())
        throw std::runtime_error("the silent target's queue could not be filled");
}

SocketHandle connectLoopback(std::uint16_t port) {
    SocketHandle handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed socket() ends here as well, since connect on -1 fails. The handle closes its
    // descriptor on the way out.
    if (::connect(handle.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return SocketHandle();
    return handle;
}

bool sendAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string receiveAll(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
    // Fixed once for the whole call, so a peer that trickles data cannot extend it. Timeout,
    // error, end of stream and limit all return what arrived so far.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string result;
    std::vector<char> chunk(65536);
    while (result.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd, chunk.data(), std::min(chunk.size(), limit - result.size()), 0);
        if (n <= 0)
            break;
        result.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return result;
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string echoThrough(std::uint16_t port, const std::string& payload) {
    auto socket = connectLoopback(port);
    if (!socket.valid())
        return "connect failed";
    // The half-close after the payload gives the echoing side its end of stream, which in turn
    // ends the read below.
    auto writer = std::async(std::launch::async, [&] {
        const bool sent = sendAll(socket.get(), payload.data(), payload.size());
        ::shutdown(socket.get(), SHUT_WR);
        return sent;
    });
    // Asks for one byte more than was sent, so a surplus shows: for a 10-byte payload, up to 11
    // bytes are read.
    std::string echoed = receiveAll(socket.get(), payload.size() + 1, std::chrono::seconds(60));
    if (!writer.get())
        return "send failed";
    return echoed;
}

}  // namespace velmora::test
