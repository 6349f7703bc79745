#pragma once

// A test whose fixture is missing here (root, the run's test account, zsh, a keyring daemon)
// skips on a developer's machine but fails under CI, so a CI run cannot pass by skipping.

#include <gtest/gtest.h>

namespace velmora::test {

/// True when the CI environment variable is set to anything but "" or "0".
[[nodiscard]] bool runningUnderCI();

}  // namespace velmora::test

#define VELMORA_REQUIRE_FIXTURE(available, reason)                                     \
    do {                                                                               \
        if (!(available)) {                                                            \
            if (::velmora::test::runningUnderCI()) {                                   \
                FAIL() << "a fixture this test needs is missing under CI: " << reason; \
            } else {                                                                   \
                GTEST_SKIP() << reason;                                                \
            }                                                                          \
        }                                                                              \
    } while (false)
