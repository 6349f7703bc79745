// The core tests run with a fresh empty home folder: login shells started by a test must not
// read the machine's own start-up files.

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

int main(int argc, char** argv) {
    const velmora::test::CleanHome home;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work handed to the shared reaper ends before OpenSSL's exit-time clean-up, or the run ends
    // without that clean-up.
    if (!velmora::BackgroundReaper::shared().drain(std::chrono::seconds(30)))
        std::_Exit(result);
    return result;
}
