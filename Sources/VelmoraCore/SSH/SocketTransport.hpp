#pragma once

// One connected, non-blocking stream socket: a time-limited TCP connect, a time-limited wait for
// poll readiness, and a close that happens exactly once (also when the last owner lets go).
// Every call blocks the calling thread only; any thread may call any of them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

class SocketTransport final {
public:
    /// Takes ownership of an open descriptor (already non-blocking).
    explicit SocketTransport(int fileDescriptor) : fileDescriptor_(fileDescriptor) {}
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;
    ~SocketTransport() { close(); }

    /// Resolves `host` and connects to the first address that answers within `timeout` seconds
    /// (each address gets the full timeout). Throws SSHError (kinds dns and socket).
    [[nodiscard]] static std::shared_ptr<SocketTransport> connect(const std::string& host, std::uint16_t port,
                                                                  double timeout);

    /// Returns once poll reports any event for `events`; throws SSHError of kind timeout when
    /// nothing happens within `timeout` seconds (raised to 1 s, capped at 3600 s), kind socket when
    /// poll fails.
    void wait(short events, double timeout) const;

    void close();
    /// Shuts both directions, unless closed already, so that a call waiting on the socket in
    /// another thread wakes at once and fails.
    void shutdown();

    /// Sends each write at once: TCP would hold a small one back until the bytes before it are
    /// acknowledged, and the peer delays acknowledgements (40 ms on Linux), so a request sent
    /// behind another waited that long. Does nothing on descriptors that are not TCP.
    void sendWithoutDelay() const;

    [[nodiscard]] int fileDescriptor() const { return fileDescriptor_; }

    /// Sets close-on-exec and non-blocking on `fd` (results not checked: a descriptor that
    /// refuses them still works, only less politely).
    static void prepareDescriptor(int fd);
    /// Makes writes to a gone peer fail with EPIPE instead of killing the process; once per process.
    static void ignoreBrokenPipeSignal();

private:
    const int fileDescriptor_;
    std::mutex closeLock_;
    bool closed_ = false;
};

}  // namespace velmora
