#pragma once

// A clock that moves only when the test says so. Sleepers wait until the test has advanced the
// clock past their deadline (or their stop token fires), so ticks and retry pauses happen exactly
// when the test wants them and no test waits for real time to pass.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "VelmoraCore/Transfers/TransferClock.hpp"

namespace velmora::test {

class ManualTransferClock final : public TransferClock {
public:
    std::chrono::system_clock::time_point wallNow() override;
    std::chrono::steady_clock::time_point steadyNow() override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

    /// Moves the clock on and wakes the sleepers whose deadline has come.
    void advance(std::chrono::nanoseconds duration);
    /// Waits (bounded by real time) until a thread sleeps for exactly `duration`.
    bool waitForSleeper(std::chrono::nanoseconds duration,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Every duration a sleep asked for, in order.
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::chrono::nanoseconds elapsed_{0};
    struct Sleeper {
        std::uint64_t ticket;
        std::chrono::nanoseconds duration;
        std::chrono::nanoseconds deadline;
    };
    std::vector<std::chrono::nanoseconds> sleeps_;
    // Removed by `advance` the moment their deadline comes, so a test that waits for the next
    // sleep never mistakes a sleeper that is only about to wake for one that sleeps again.
    std::vector<Sleeper> sleeping_;
    std::uint64_t nextTicket_ = 0;
    const std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
    const std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
};

}  // namespace velmora::test
