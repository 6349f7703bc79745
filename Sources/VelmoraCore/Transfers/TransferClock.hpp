#pragma once

// Time as the transfer engine sees it: wall time for the stamps it stores and shows, steady time
// for speeds, and waits that end early when their transfer stops. Tests put a manual clock in
// its place, so that ticks and retry pauses happen exactly when the test says.

#include <chrono>
#include <memory>
#include <stop_token>

namespace velmora {

class TransferClock {
public:
    virtual ~TransferClock() = default;

    [[nodiscard]] virtual std::chrono::system_clock::time_point wallNow() = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steadyNow() = 0;
    /// Waits for `duration`; returns false as soon as `stop` is requested.
    virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) = 0;

    /// The real clocks; one shared instance.
    [[nodiscard]] static std::shared_ptr<TransferClock> system();

protected:
    TransferClock() = default;
};

}  // namespace velmora
