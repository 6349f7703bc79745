/*
 * Checks that a lock serves its waiters in arrival order, still serves one whose thread was asked
 * to stop, and is freed by its guard. The ordering tests hold the lock themselves, queue threads
 * one by one by polling the waiter count, then release and compare the recorded ids.
 */
#include "VelmoraCore/SSH/FIFOLock.hpp"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Bounded wait until `count` threads queue behind the holder.
bool waitForWaiters(const FIFOLock& lock, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock.waiterCount() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(FIFOLock, HandsOverStrictlyOldestFirstAndLateComersQueueBehind) {
    FIFOLock lock;
    std::mutex orderMutex;
    std::vector<int> order;
    const auto worker = [&](int id) {
        const FIFOLock::Guard guard(lock);
        // A separate mutex protects the vector, so recording doesn't depend on the lock under
        // test.
        const std::lock_guard record(orderMutex);
        order.push_back(id);
    };

    lock.acquire();
    std::vector<std::jthread> threads;
    for (int id = 1; id <= 3; ++id) {
        threads.emplace_back(worker, id);
        // Each thread must be queued before the next starts; otherwise the scheduler, not the
        // loop, would decide the arrival order.
        ASSERT_TRUE(waitForWaiters(lock, static_cast<std::uint64_t>(id)));
    }
    lock.release();
    // Asks during the hand-over: must come after the three that were already waiting.
    threads.emplace_back(worker, 4);
    // Destroying the jthreads joins them, so `order` is complete before it is read.
    threads.clear();

    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(FIFOLock, CancelledWaiterStillGetsItsTurnAndReleases) {
    FIFOLock lock;
    std::vector<int> order;
    lock.acquire();
    std::jthread cancelled([&](std::stop_token stop) {
        const FIFOLock::Guard guard(lock);
        // Records 1 only if the stop request came before the lock was obtained, hence
        // request_stop() precedes release() below.
        order.push_back(stop.stop_requested() ? 1 : -1);
    });
    ASSERT_TRUE(waitForWaiters(lock, 1));
    std::jthread next([&] {
        const FIFOLock::Guard guard(lock);
        order.push_back(2);
    });
    ASSERT_TRUE(waitForWaiters(lock, 2));
    cancelled.request_stop();
    lock.release();
    cancelled.join();
    next.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(FIFOLock, GuardReleasesOnEveryWayOut) {
    FIFOLock lock;
    EXPECT_THROW(
        {
            const FIFOLock::Guard guard(lock);
            EXPECT_TRUE(lock.isLocked());
            throw std::runtime_error("fails");
        },
        std::runtime_error);
    EXPECT_FALSE(lock.isLocked());
    FIFOLock::Guard early(lock);
    // Unlocks before the scope ends; the guard's destructor still runs afterwards.
    early.unlock();
    EXPECT_FALSE(lock.isLocked());
}
