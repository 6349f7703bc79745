#include "VelmoraCore/SSH/TerminalOutput.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TerminalOutput::Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(TerminalOutput, TakesAcrossChunksInOrderAndAnnouncesArrivals) {
    auto [output, feed] = TerminalOutput::make(16);
    int announced = 0;
    output.setReadyHandler([&] { ++announced; });
    EXPECT_TRUE(feed.push(bytesOf("abcdef")));
    EXPECT_TRUE(feed.push(bytesOf("ghij")));
    EXPECT_EQ(announced, 1);  // only the arrival in an empty queue
    EXPECT_EQ(output.queuedBytes(), 10u);
    EXPECT_EQ(output.take(4), bytesOf("abcd"));
    EXPECT_EQ(output.take(100), bytesOf("efghij"));
    EXPECT_TRUE(output.take(100).empty());
    EXPECT_TRUE(feed.push(bytesOf("k")));
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(output.next(), bytesOf("k"));
    feed.finish();
    EXPECT_EQ(announced, 3);
    EXPECT_TRUE(output.ended());
    EXPECT_FALSE(output.next().has_value());
    EXPECT_FALSE(feed.push(bytesOf("late")));
}

TEST(TerminalOutput, AFullQueueHoldsTheProducerUntilTheConsumerTakesOrLeaves) {
    auto [output, feed] = TerminalOutput::make(8);
    EXPECT_TRUE(feed.push(bytesOf("12345678")));
    // The next chunk does not fit: the producer waits until room is made.
    std::atomic<bool> pushed = false;
    std::jthread producer([&, feed = feed] { pushed = feed.push(bytesOf("9abc")); });
    EXPECT_EQ(output.take(3), bytesOf("123"));  // 5 queued + 4 = 9 > 8: still waiting
    EXPECT_EQ(output.take(1), bytesOf("4"));    // 4 + 4 fits
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(output.queuedBytes(), 8u);
    // A stop request ends the wait without queueing; so does the consumer going away.
    {
        std::jthread stopped(
            [feed = feed](std::stop_token stop) { EXPECT_FALSE(feed.push(bytesOf("x"), stop)); });
        stopped.request_stop();
    }
    std::jthread abandoned([feed = feed] { EXPECT_FALSE(feed.push(bytesOf("y"))); });
    output.cancel();
    abandoned.join();
    EXPECT_TRUE(feed.isTerminated());
}

}  // namespace
}  // namespace velmora
