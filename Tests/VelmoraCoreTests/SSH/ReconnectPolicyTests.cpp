/*
 * Checks how a reconnect policy is read from environment variables and how long it pauses before
 * an attempt. The expected pauses follow one rule: two to the power of the attempt number, with
 * the exponent held at maxShift and the result at maxDelay, in seconds. Most cases pass their
 * variables to fromEnvironment directly and so leave the process environment alone; the last test
 * sets a real variable.
 */
#include "VelmoraCore/SSH/ReconnectPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace velmora {
namespace {

using Seconds = ReconnectPolicy::Seconds;

// Attempts count from 1, so element 0 is the pause for attempt 1; an upTo below 1 gives an empty
// list.
std::vector<double> pauses(const ReconnectPolicy& policy, std::int64_t upTo) {
    std::vector<double> result;
    for (std::int64_t attempt = 1; attempt <= upTo; ++attempt)
        result.push_back(policy.delay(attempt).count());
    return result;
}

TEST(ReconnectPolicy, DefaultsWithoutEnvironment) {
    const auto policy = ReconnectPolicy::fromEnvironment({});
    EXPECT_EQ(policy, ReconnectPolicy::defaultPolicy());
    EXPECT_EQ(policy.maxAttempts, 4);
    EXPECT_EQ(policy.attemptTimeout, Seconds(8.0));
    // Attempt 4 would give 16 seconds, but the default cap of 8 cuts it.
    EXPECT_EQ(pauses(policy, 4), (std::vector<double>{2, 4, 8, 8}));
    EXPECT_EQ(ReconnectBackoff::policy(), policy);
    EXPECT_EQ(ReconnectBackoff::delay(3), Seconds(8.0));
}

// Two outcomes to keep apart: text that isn't a number as a whole leaves the default, while a
// number below the floor rises to 1. So "6 " gives 4 attempts, but "0" gives 1. An integer too
// large for 64 bits counts as unreadable, and "nan" ends at the floor.
TEST(ReconnectPolicy, EnvironmentValuesParseStrictlyAndRiseToTheirFloor) {
    struct Case {
        const char* variable;
        std::string value;
        double expected;  // the field the variable sets
    };
    const Case cases[] = {
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "0", 1},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "-3", 1},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "+6", 6},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", " 6", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "6 ", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "6.5", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "+", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "-", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "+-2", 4},
        {"VELMORA_RECONNECT_MAX_ATTEMPTS", "12345678901234567890", 4},
        {"VELMORA_RECONNECT_MAX_DELAY", "0.5", 1.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "2.5", 2.5},
        {"VELMORA_RECONNECT_MAX_DELAY", "1e1", 10.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "0x10", 16.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "abc", 8.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "3 ", 8.0},
        {"VELMORA_RECONNECT_MAX_DELAY", " 3", 8.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "2,5", 8.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "nan", 1.0},
        {"VELMORA_RECONNECT_MAX_DELAY", "inf", std::numeric_limits<double>::infinity()},
        {"VELMORA_RECONNECT_ATTEMPT_TIMEOUT", "-7", 1.0},
        {"VELMORA_RECONNECT_ATTEMPT_TIMEOUT", "12.25", 12.25},
        {"VELMORA_RECONNECT_MAX_SHIFT", "0", 1},
        {"VELMORA_RECONNECT_MAX_SHIFT", "70", 70},
        {"VELMORA_RECONNECT_MAX_SHIFT", "x", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=\"" + c.value + "\"");
        const auto policy = ReconnectPolicy::fromEnvironment({{c.variable, c.value}});
        const std::string variable(c.variable);
        // Integer fields are widened to double so that one column can hold each expected value.
        // The last branch takes whatever name is left as maxShift, so a row for a further variable
        // needs its own branch here.
        const double actual = variable == "VELMORA_RECONNECT_MAX_ATTEMPTS" ? double(policy.maxAttempts)
                              : variable == "VELMORA_RECONNECT_MAX_DELAY"  ? policy.maxDelay.count()
                              : variable == "VELMORA_RECONNECT_ATTEMPT_TIMEOUT"
                                  ? policy.attemptTimeout.count()
                                  : double(policy.maxShift);
        EXPECT_EQ(actual, c.expected);
    }
}

TEST(ReconnectPolicy, PausesDoubleUpToTheShiftAndTheCap) {
    struct Case {
        ReconnectPolicy policy;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {ReconnectPolicy::fromEnvironment({{"VELMORA_RECONNECT_MAX_SHIFT", "1"}}), {2, 2, 2, 2}},
        {ReconnectPolicy{4, Seconds(30), Seconds(8), 4}, {2, 4, 8, 16, 16}},
        {ReconnectPolicy::fromEnvironment({{"VELMORA_RECONNECT_MAX_DELAY", "2.5"}}), {2, 2.5, 2.5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pauses(c.policy, static_cast<std::int64_t>(c.expected.size())), c.expected);

    const ReconnectPolicy policy = ReconnectPolicy::defaultPolicy();
    // Attempt numbers below 1 mean no pause, down to the smallest integer, which can't be negated
    // without overflow.
    EXPECT_EQ(policy.delay(0), Seconds(0));
    EXPECT_EQ(policy.delay(-5), Seconds(0));
    EXPECT_EQ(policy.delay(std::numeric_limits<std::int64_t>::min()), Seconds(0));
}

TEST(ReconnectPolicy, LargeShiftNeitherOverflowsNorShrinksThePause) {
    // The cap is 30 and the shift limit 70: attempt 4 gives 16, attempt 5 would give 32 and is
    // capped. Attempts 63 to 65 surround the point where shifting a 64-bit integer would overflow
    // or be undefined.
    const ReconnectPolicy policy{4, Seconds(30), Seconds(8), 70};
    EXPECT_EQ(policy.delay(4), Seconds(16));
    for (const std::int64_t attempt : {std::int64_t{5}, std::int64_t{63}, std::int64_t{64}, std::int64_t{65},
                                       std::int64_t{1'000}, std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(policy.delay(attempt), Seconds(30)) << attempt;

    const ReconnectPolicy huge{4, Seconds(30), Seconds(8), std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(huge.delay(std::numeric_limits<std::int64_t>::max()), Seconds(30));
    // With no finite cap the doubling itself shows: 2^64 is exact in a double though too big for a
    // 64-bit integer, and 2^2000 is beyond a double's range, so it becomes infinity.
    const ReconnectPolicy uncapped{4, Seconds(std::numeric_limits<double>::infinity()), Seconds(8), 2'000};
    EXPECT_TRUE(std::isinf(uncapped.delay(2'000).count()));
    EXPECT_EQ(uncapped.delay(64).count(), std::ldexp(1.0, 64));
}

TEST(ReconnectPolicy, ReadsTheProcessEnvironment) {
    ::setenv("VELMORA_RECONNECT_MAX_ATTEMPTS", "7", 1);
    // Read while the variable is set; it is removed before the checks, so later tests in this
    // process don't inherit it.
    const auto policy = ReconnectPolicy::fromProcessEnvironment();
    ::unsetenv("VELMORA_RECONNECT_MAX_ATTEMPTS");
    EXPECT_EQ(policy.maxAttempts, 7);
    EXPECT_EQ(policy.maxDelay, Seconds(8));
}

}  // namespace
}  // namespace velmora
