#include "VelmoraCore/Transfers/TransferClock.hpp"

#include <condition_variable>
#include <mutex>

namespace velmora {

namespace {

class SystemTransferClock final : public TransferClock {
public:
    std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }

    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override {
        // Nothing ever notifies this variable: the wait ends at the deadline or on the stop token.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        return !never.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<TransferClock> TransferClock::system() {
    static const std::shared_ptr<TransferClock> clock = std::make_shared<SystemTransferClock>();
    return clock;
}

}  // namespace velmora
