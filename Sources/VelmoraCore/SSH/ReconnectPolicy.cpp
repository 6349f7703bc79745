/*
 * Builds a reconnect policy from environment text and works out the pause before an attempt. Both
 * readers end in fromEnvironment, which falls back setting by setting, so one unreadable value
 * leaves the other three as given. The floors applied there keep the exponent used by delay at 1
 * or more; a policy filled in by hand has no such floor.
 */
#include "VelmoraCore/SSH/ReconnectPolicy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <locale.h>

#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

namespace {

constexpr const char* kMaxAttempts = "VELMORA_RECONNECT_MAX_ATTEMPTS";
constexpr const char* kMaxDelay = "VELMORA_RECONNECT_MAX_DELAY";
constexpr const char* kAttemptTimeout = "VELMORA_RECONNECT_ATTEMPT_TIMEOUT";
constexpr const char* kMaxShift = "VELMORA_RECONNECT_MAX_SHIFT";

/// Whatever strtod takes in the POSIX locale (hexadecimal, inf and nan included), filling the
/// whole text; strtod would skip leading white space, so that is refused first.
std::optional<double> strictSeconds(const std::string& text) {
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos)
        return std::nullopt;
    // Made once and kept for the life of the process. The fixed "C" locale makes "2.5" parse alike
    // whatever decimal sign the user's locale has.
    static const locale_t posix = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (posix == static_cast<locale_t>(nullptr))
        return std::nullopt;
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, posix);
    // Anything left over refuses the whole text: "8s" stops at the "s" and "2,5" at the comma.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> lookUp(const std::map<std::string, std::string>& environment, const char* name) {
    const auto found = environment.find(name);
    if (found == environment.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

std::int64_t integerSetting(const std::map<std::string, std::string>& environment, const char* name,
                            std::int64_t fallback) {
    const auto text = lookUp(environment, name);
    const auto parsed =
        text ? NumberParsing::parseInteger<std::int64_t>(*text, NumberParsing::Spacing::refused)
             : std::nullopt;
    // The floor comes after the fallback: "0" and "-3" both become 1, while "abc" becomes the
    // fallback.
    return std::max<std::int64_t>(parsed.value_or(fallback), 1);
}

ReconnectPolicy::Seconds secondsSetting(const std::map<std::string, std::string>& environment,
                                        const char* name, ReconnectPolicy::Seconds fallback) {
    const auto text = lookUp(environment, name);
    // "inf" passes the floor below, and as maxDelay it leaves the pause bounded by the exponent
    // alone.
    const double value = (text ? strictSeconds(*text) : std::nullopt).value_or(fallback.count());
    // A NaN compares false with everything, so it is floored explicitly.
    return ReconnectPolicy::Seconds(std::isnan(value) || value < 1.0 ? 1.0 : value);
}

}  // namespace

ReconnectPolicy ReconnectPolicy::fromEnvironment(const std::map<std::string, std::string>& environment) {
    const ReconnectPolicy fallback = defaultPolicy();
    // Filled by position, in the order the fields are declared. The two Seconds values would swap
    // without a compile error.
    return {integerSetting(environment, kMaxAttempts, fallback.maxAttempts),
            secondsSetting(environment, kMaxDelay, fallback.maxDelay),
            secondsSetting(environment, kAttemptTimeout, fallback.attemptTimeout),
            integerSetting(environment, kMaxShift, fallback.maxShift)};
}

ReconnectPolicy ReconnectPolicy::fromProcessEnvironment() {
    std::map<std::string, std::string> environment;
    // An unset variable stays out of the map, because a std::string must not be built from a null
    // pointer.
    for (const char* name : {kMaxAttempts, kMaxDelay, kAttemptTimeout, kMaxShift})
        if (const char* value = std::getenv(name); value != nullptr)
            environment[name] = value;
    return fromEnvironment(environment);
}

ReconnectPolicy::Seconds ReconnectPolicy::delay(std::int64_t attempt) const {
    if (attempt < 1)
        return Seconds(0.0);
    // With the default policy, attempts 1, 2 and 3 wait 2, 4 and 8 s; attempt 4 reaches 16 and is
    // capped at 8.
    const std::int64_t shift = std::min(attempt, maxShift);
    // Attempt is at least 1 here, so only a negative maxShift gets this far; a maxShift of 0 gives
    // 2^0, one second.
    if (shift < 0)
        return Seconds(0.0);
    // In floating point: 2^64 and beyond must neither overflow nor wrap. Past 2^1100 a double is
    // infinite anyway, so the exponent is bounded before it narrows to int.
    const double pause = std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(shift, 1'100)));
    return Seconds(std::min(pause, maxDelay.count()));
}

}  // namespace velmora
