#include "VelmoraCore/SSH/FIFOLock.hpp"

#include <cassert>

namespace velmora {

void FIFOLock::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    if (nowServing_ == ticket)
        return;
    std::condition_variable turn;
    waiters_.emplace(ticket, &turn);
    turn.wait(lock, [&] { return nowServing_ == ticket; });
    waiters_.erase(ticket);
}

void FIFOLock::release() {
    const std::lock_guard lock(mutex_);
    assert(nowServing_ != nextTicket_ && "release of a FIFOLock that is not held");
    ++nowServing_;
    // Notified under the mutex: the waiter's condition lives on its stack and is gone once it
    // sees its turn.
    if (const auto next = waiters_.find(nowServing_); next != waiters_.end())
        next->second->notify_one();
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
