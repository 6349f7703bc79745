#include "VelmoraCore/Support/SharedFolderSyncs.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;

// Many threads at once, on folders they share in part (one of them gone, one named twice): every
// call returns, also while another thread's sync of the same folder runs, and none is left waiting
// for a folder another thread forgot.
TEST(SharedFolderSyncs, EveryCallerReturnsWhileOthersShareItsFolders) {
    test::TemporaryDirectory root;
    const fs::path shared = root.path() / "shared";
    fs::create_directory(shared);
    std::vector<fs::path> own;
    constexpr int threads = 12;
    constexpr int rounds = 25;
    for (int index = 0; index < threads; ++index) {
        own.push_back(root.path() / ("own" + std::to_string(index)));
        fs::create_directory(own.back());
    }
    SharedFolderSyncs syncs;
    std::atomic<int> calls = 0;
    std::vector<std::future<void>> runs;
    for (int index = 0; index < threads; ++index) {
        runs.push_back(std::async(std::launch::async, [&, index] {
            for (int round = 0; round < rounds; ++round) {
                syncs.sync({shared, own[static_cast<std::size_t>(index)], root.path() / "missing", shared});
                ++calls;
            }
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (auto& run : runs)
        ASSERT_EQ(run.wait_until(deadline), std::future_status::ready) << "a caller never got its sync";
    EXPECT_EQ(calls, threads * rounds);
    syncs.sync({});
}
