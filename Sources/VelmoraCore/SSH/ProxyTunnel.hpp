#pragma once

// The way to the next hop of a jump chain: a direct TCP/IP channel on the jump session, joined by a
// pump thread to one end of a local socket pair. The carried session uses the other end,
// `localFD()`, as its socket; its transport owns and closes that end. The tunnel owns `peerFD()`,
// the channel and the pump thread: only the pump thread touches them, and it closes them itself
// once it has stopped, so no descriptor is closed while a loop may still use it.
//
// `shutdown()` may be called from any thread, any number of times; only the first call acts and it
// never waits for the jump session. The destructor shuts down and joins the pump thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class ForwardChannelHandle;
class SSHSession;

class ProxyTunnel final {
    struct Token {};

public:
    /// Opens a direct TCP/IP channel to host:port on `over` (which must be `ready`) and starts
    /// pumping it. Throws the channel's SSHError, or kind `socket` when no socket pair can be made
    /// (the channel is closed first).
    [[nodiscard]] static std::shared_ptr<ProxyTunnel> open(std::shared_ptr<SSHSession> over,
                                                           const std::string& host, std::uint16_t port);

    /// A tunnel over a bare socket pair, with nothing to pump: it takes `peerFD` and closes it at
    /// shutdown. `localFD` passes to the session that the tunnel carries.
    ProxyTunnel(int localFD, int peerFD);
    ProxyTunnel(Token, int localFD, int peerFD, std::shared_ptr<SSHSession> jump,
                std::shared_ptr<ForwardChannelHandle> channel);
    ProxyTunnel(const ProxyTunnel&) = delete;
    ProxyTunnel& operator=(const ProxyTunnel&) = delete;
    ~ProxyTunnel();

    [[nodiscard]] int localFD() const { return localFD_; }
    [[nodiscard]] int peerFD() const { return peerFD_; }
    [[nodiscard]] const std::shared_ptr<SSHSession>& jump() const { return jump_; }
    [[nodiscard]] bool isShutDown() const;
    /// Stops the pump; the pump thread then closes `peerFD` and the channel on the jump session.
    void shutdown();

private:
    void startPump();

    const int localFD_;
    const int peerFD_;
    const std::shared_ptr<SSHSession> jump_;
    const std::shared_ptr<ForwardChannelHandle> channel_;
    mutable std::mutex lock_;  // guards closed_ and the start and stop of pumpTask
    bool closed_ = false;
    std::jthread pumpTask;  // last: stops and joins before the fields it uses go
};

}  // namespace velmora
