/*
 * Keeps time as one elapsed offset added to a wall and a steady start, so both clocks move
 * together. One mutex and one condition variable serve both sides: sleepFor lists its sleeper and
 * signals waitForSleeper, while advance moves the offset and wakes the sleepers. A test should
 * wait for the sleeper before advancing, because a deadline counts from the offset at the time of
 * the call.
 */
#include "Support/ManualTransferClock.hpp"

#include <algorithm>

namespace velmora::test {

std::chrono::system_clock::time_point ManualTransferClock::wallNow() {
    const std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

std::chrono::steady_clock::time_point ManualTransferClock::steadyNow() {
    const std::lock_guard lock(mutex_);
    return steadyStart_ + elapsed_;
}

bool ManualTransferClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto deadline = elapsed_ + duration;
    const std::uint64_t ticket = nextTicket_++;
    sleeps_.push_back(duration);
    sleeping_.push_back({ticket, duration, deadline});
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    // Matters after a stop, when advance has not removed the entry; the ticket tells equal
    // durations apart.
    std::erase_if(sleeping_, [&](const Sleeper& sleeper) { return sleeper.ticket == ticket; });
    changed_.notify_all();
    // A stop wins even when the deadline was reached too.
    return reached && !stop.stop_requested();
}

void ManualTransferClock::advance(std::chrono::nanoseconds duration) {
    {
        const std::lock_guard lock(mutex_);
        elapsed_ += duration;
        std::erase_if(sleeping_, [&](const Sleeper& sleeper) { return sleeper.deadline <= elapsed_; });
    }
    changed_.notify_all();
}

bool ManualTransferClock::waitForSleeper(std::chrono::nanoseconds duration,
                                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(sleeping_.begin(), sleeping_.end(),
                           [&](const Sleeper& sleeper) { return sleeper.duration == duration; });
    });
}

std::vector<std::chrono::nanoseconds> ManualTransferClock::sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace velmora::test
