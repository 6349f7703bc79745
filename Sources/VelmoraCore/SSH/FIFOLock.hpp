#pragma once

// A fair first-in-first-out lock: every acquirer draws a ticket and the lock is handed over in
// ticket order, so a thread that asks while the lock passes between two holders queues behind the
// waiters instead of barging in. Not re-entrant. Waiting is not interruptible: a waiter whose work
// was cancelled still gets the lock in its turn and must release it (the guard does that).
// Any thread may acquire and release; the lock is not tied to the thread that took it.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace velmora {

class FIFOLock final {
public:
    FIFOLock() = default;
    FIFOLock(const FIFOLock&) = delete;
    FIFOLock& operator=(const FIFOLock&) = delete;

    /// Waits until every earlier acquirer has had and released the lock, then holds it.
    void acquire();
    /// Passes the lock to the oldest waiter, or frees it.
    void release();

    [[nodiscard]] bool isLocked() const;
    /// Threads queued behind the holder (for tests and diagnostics).
    [[nodiscard]] std::uint64_t waiterCount() const;

    /// Holds the lock from construction to destruction (or `unlock()`), on every way out.
    class Guard final {
    public:
        explicit Guard(FIFOLock& lock) : lock_(&lock) { lock_->acquire(); }
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock() {
            if (lock_)
                std::exchange(lock_, nullptr)->release();
        }

    private:
        FIFOLock* lock_;
    };

private:
    mutable std::mutex mutex_;
    // Each waiter sleeps on its own condition, so a hand-over wakes the next holder only; with one
    // shared condition every release woke all waiters, most of them to sleep again.
    std::map<std::uint64_t, std::condition_variable*> waiters_;
    std::uint64_t nextTicket_ = 0;  // handed to the next acquirer
    std::uint64_t nowServing_ = 0;  // the ticket that holds or may take the lock; free when equal
};

}  // namespace velmora
