#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

namespace {

constexpr const char* kMaxConcurrentKey = "VELMORA_TRANSFER_MAX_CONCURRENT";
constexpr const char* kUpperBoundKey = "VELMORA_TRANSFER_MAX_UPPER_BOUND";
constexpr const char* kMaxAgeKey = "VELMORA_TRANSFER_QUEUE_MAX_AGE_SECONDS";
// A hundred years: an age beyond this (or "inf") would overflow the clock arithmetic of pruning
// and means "keep forever" anyway.
constexpr double kLongestMaxAge = 100.0 * 365 * 24 * 3600;

// The whole text must convert as a decimal or exponent form; no white space.
std::optional<double> strictDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int readCount(const std::map<std::string, std::string>& environment, const char* key, int fallback) {
    std::int64_t value = fallback;
    if (const auto found = environment.find(key); found != environment.end())
        value = NumberParsing::parseInteger<std::int64_t>(found->second, NumberParsing::Spacing::refused)
                    .value_or(fallback);
    // The engine caps the count at the upper bound, so clamping to int changes no outcome.
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, 1 << 20));
}

}  // namespace

TransferEngineConfiguration TransferEngineConfiguration::fromEnvironment(
    const std::map<std::string, std::string>& environment) {
    TransferEngineConfiguration configuration;
    configuration.defaultMaxConcurrent = readCount(environment, kMaxConcurrentKey, 3);
    configuration.maxConcurrentUpperBound = readCount(environment, kUpperBoundKey, 8);
    double age = 604800;
    if (const auto found = environment.find(kMaxAgeKey); found != environment.end())
        age = strictDouble(found->second).value_or(604800);
    configuration.persistedEntryMaxAge = std::isnan(age) ? 1 : std::clamp(age, 1.0, kLongestMaxAge);
    return configuration;
}

TransferEngineConfiguration TransferEngineConfiguration::fromProcessEnvironment() {
    std::map<std::string, std::string> environment;
    for (const char* key : {kMaxConcurrentKey, kUpperBoundKey, kMaxAgeKey}) {
        if (auto value = NumberParsing::environmentValue(key))
            environment.emplace(key, std::move(*value));
    }
    return fromEnvironment(environment);
}

}  // namespace velmora
