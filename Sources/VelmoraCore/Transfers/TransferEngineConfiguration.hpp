#pragma once

// The limits of one transfer engine, read from the process environment each time the remote
// panel attaches to a connection. A plain value.

#include <map>
#include <string>

namespace velmora {

struct TransferEngineConfiguration {
    /// Transfers that run at once when the engine is given no number.
    int defaultMaxConcurrent = 3;
    /// The most transfers that may run at once.
    int maxConcurrentUpperBound = 8;
    /// Seconds after which a persisted queue entry is dropped instead of restored.
    double persistedEntryMaxAge = 604800;

    bool operator==(const TransferEngineConfiguration&) const = default;

    [[nodiscard]] static TransferEngineConfiguration defaultConfiguration() { return {}; }
    /// Reads VELMORA_TRANSFER_MAX_CONCURRENT, VELMORA_TRANSFER_MAX_UPPER_BOUND and
    /// VELMORA_TRANSFER_QUEUE_MAX_AGE_SECONDS; text that does not parse gives the default, and each
    /// value is raised to at least 1. The concurrency is not capped here (the engine caps it).
    [[nodiscard]] static TransferEngineConfiguration fromEnvironment(
        const std::map<std::string, std::string>& environment);
    /// The same, from this process's environment.
    [[nodiscard]] static TransferEngineConfiguration fromProcessEnvironment();
};

}  // namespace velmora
