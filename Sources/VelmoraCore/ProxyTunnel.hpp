#pragma once

// The local end of a tunnel to the next hop of a jump chain: a connected socket pair whose
// `localFD()` end the carried session uses as its socket (that session's transport owns and closes
// it), while the tunnel owns the other end. `shutdown()` ends the tunnel once; later calls do
// nothing. Any thread may call it.

#include <mutex>

namespace velmora {

class ProxyTunnel {
public:
    /// Takes `peerFD`; `localFD` passes to the session that the tunnel carries.
    ProxyTunnel(int localFD, int peerFD) : localFD_(localFD), peerFD_(peerFD) {}
    ProxyTunnel(const ProxyTunnel&) = delete;
    ProxyTunnel& operator=(const ProxyTunnel&) = delete;
    virtual ~ProxyTunnel() = default;

    [[nodiscard]] int localFD() const { return localFD_; }
    [[nodiscard]] int peerFD() const { return peerFD_; }
    [[nodiscard]] bool isShutDown() const;
    virtual void shutdown();

private:
    const int localFD_;
    const int peerFD_;
    mutable std::mutex lock_;
    bool closed_ = false;
};

}  // namespace velmora
