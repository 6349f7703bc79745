// What a file keeps on its way over the link: about a second at the pace measured while steps
// waited for its bytes, within the caller's bounds.

#include "VelmoraCore/SFTP/SFTPLinkPace.hpp"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kLeast = 64 * 1024;
constexpr std::size_t kMost = 2 * 1024 * 1024;

}  // namespace

TEST(SFTPLinkPace, KeepsAboutASecondOfThePaceWithinItsBounds) {
    const struct {
        const char* link;
        std::vector<std::pair<std::uint64_t, milliseconds>> counted;
        double bytesPerSecond;
        std::size_t inFlight;
    } cases[] = {
        {"nothing measured yet", {}, 0, kMost},
        {"too little waiting to measure", {{50'000, milliseconds(200)}}, 0, kMost},
        {"bytes found there already measure nothing", {{1'000'000, milliseconds(0)}}, 0, kMost},
        {"a slow link", {{50'000, milliseconds(250)}, {50'000, milliseconds(250)}}, 200'000, 200'000},
        {"slower than the least kept", {{5'000, milliseconds(500)}}, 10'000, kLeast},
        {"a fast link", {{100'000'000, milliseconds(1'000)}}, 100'000'000, kMost},
        {"waits add up to a measurement",
         {{30'000, milliseconds(100)}, {30'000, milliseconds(150)}},
         240'000,
         240'000},
        // Half of each new measurement: a link that slows is followed within a few.
        {"a link that slowed",
         {{1'000'000, milliseconds(1'000)}, {100'000, milliseconds(1'000)}},
         550'000,
         550'000},
    };
    for (const auto& each : cases) {
        SFTPLinkPace pace;
        for (const auto& [bytes, waited] : each.counted)
            pace.count(bytes, waited);
        EXPECT_DOUBLE_EQ(pace.bytesPerSecond(), each.bytesPerSecond) << each.link;
        EXPECT_EQ(pace.inFlight(kLeast, kMost), each.inFlight) << each.link;
    }
}
