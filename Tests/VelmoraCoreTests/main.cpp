// The core tests run with a fresh empty home folder: login shells started by a test must not
// read the machine's own start-up files.

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

int main(int argc, char** argv) {
    const velmora::test::CleanHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
