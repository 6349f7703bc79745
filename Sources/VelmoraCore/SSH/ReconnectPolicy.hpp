#pragma once

// The numbers that govern the automatic reconnection of a remote tab whose terminal channel
// failed: how many attempts, the longest pause before one, the connect time-out of one, and the
// largest exponent of the doubling pause. A plain value, read from the environment once.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace velmora {

struct ReconnectPolicy {
    using Seconds = std::chrono::duration<double>;

    std::int64_t maxAttempts;
    Seconds maxDelay;
    Seconds attemptTimeout;
    std::int64_t maxShift;

    /// 4 attempts, pauses of at most 8 s, 8 s to connect, largest exponent 4.
    [[nodiscard]] static ReconnectPolicy defaultPolicy() { return {4, Seconds(8.0), Seconds(8.0), 4}; }

    /// Reads `VELMORA_RECONNECT_MAX_ATTEMPTS`, `VELMORA_RECONNECT_MAX_DELAY`,
    /// `VELMORA_RECONNECT_ATTEMPT_TIMEOUT` and `VELMORA_RECONNECT_MAX_SHIFT` from `environment`.
    /// A missing, empty or unparsable value gives the default; values are raised to their floor
    /// (1, or 1 s). Never fails.
    [[nodiscard]] static ReconnectPolicy fromEnvironment(
        const std::map<std::string, std::string>& environment);
    /// The same from this process's environment.
    [[nodiscard]] static ReconnectPolicy fromProcessEnvironment();

    /// The pause before automatic attempt `attempt` (counted from 1): 2 to the power of the smaller
    /// of `attempt` and `maxShift`, capped at `maxDelay`; 0 before attempt 1.
    [[nodiscard]] Seconds delay(std::int64_t attempt) const;

    friend bool operator==(const ReconnectPolicy&, const ReconnectPolicy&) = default;
};

/// The default policy's values as constants.
namespace ReconnectBackoff {

inline constexpr std::int64_t maxAttempts = 4;
inline constexpr ReconnectPolicy::Seconds maxDelay{8.0};
inline constexpr ReconnectPolicy::Seconds attemptTimeout{8.0};

[[nodiscard]] inline ReconnectPolicy policy() {
    return ReconnectPolicy::defaultPolicy();
}
[[nodiscard]] inline ReconnectPolicy::Seconds delay(std::int64_t attempt) {
    return policy().delay(attempt);
}

}  // namespace ReconnectBackoff

}  // namespace velmora
