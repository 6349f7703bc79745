/*
 * Ends a tunnel by closing its peer descriptor, once however many threads ask.
 */
#include "VelmoraCore/ProxyTunnel.hpp"

#include <unistd.h>

namespace velmora {

bool ProxyTunnel::isShutDown() const {
    const std::lock_guard lock(lock_);
    return closed_;
}

void ProxyTunnel::shutdown() {
    {
        const std::lock_guard lock(lock_);
        if (closed_)
            return;
        // Set under the lock, so a second caller returns before close and cannot hit a reused
        // descriptor number.
        closed_ = true;
    }
    ::close(peerFD_);
}

}  // namespace velmora
