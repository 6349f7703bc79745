#include "VelmoraCore/SSH/FIFOLock.hpp"

#include <cassert>

namespace velmora {

void FIFOLock::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return nowServing_ == ticket; });
}

void FIFOLock::release() {
    {
        const std::lock_guard lock(mutex_);
        assert(nowServing_ != nextTicket_ && "release of a FIFOLock that is not held");
        ++nowServing_;
    }
    // Every waiter checks its ticket; only the next one proceeds.
    turn_.notify_all();
}

bool FIFOLock::isLocked() const {
    const std::lock_guard lock(mutex_);
    return nowServing_ != nextTicket_;
}

std::uint64_t FIFOLock::waiterCount() const {
    const std::lock_guard lock(mutex_);
    const std::uint64_t queued = nextTicket_ - nowServing_;
    return queued == 0 ? 0 : queued - 1;
}

}  // namespace velmora
