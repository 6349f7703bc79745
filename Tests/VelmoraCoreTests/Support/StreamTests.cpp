/*
 * Passes values from a continuation to a consumer and checks the order, the end and the waking of
 * a waiting reader. Yields fill the stream, next takes values out until finish has been called and
 * the buffer is empty, and dropping the consumer cancels the stream.
 */
#include "VelmoraCore/Support/Stream.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using velmora::Stream;
using velmora::StreamTermination;

TEST(Stream, DeliversInOrderThenEndsAfterFinish) {
    auto [stream, continuation] = Stream<int>::make();
    // The producer works on its own copy of the continuation, and the original is used after the
    // end to see a yield refused.
    std::jthread producer([c = continuation] {
        for (int i = 0; i < 1000; ++i)
            c.yield(i);
        c.finish();
    });
    int expected = 0;
    while (auto value = stream.next())
        EXPECT_EQ(*value, expected++);
    EXPECT_EQ(expected, 1000);
    EXPECT_TRUE(stream.ended());
    EXPECT_FALSE(continuation.yield(5));
}

TEST(Stream, DroppingTheConsumerRunsTerminationOnceAndRefusesYields) {
    std::atomic<int> calls{0};
    std::atomic<bool> cancelled{false};
    auto pair = Stream<int>::make();
    auto continuation = pair.second;
    continuation.setOnTermination([&](StreamTermination how) {
        ++calls;
        cancelled = how == StreamTermination::cancelled;
    });
    { auto consumer = std::move(pair.first); }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(continuation.yield(1));
    // Finishing after the consumer has gone must not call the handler a second time.
    continuation.finish();
    EXPECT_EQ(calls, 1);
    // A handler set after the end runs at once.
    bool late = false;
    continuation.setOnTermination([&](StreamTermination) { late = true; });
    EXPECT_TRUE(late);
}

TEST(Stream, WaitingConsumerWakesOnStopAndTimeout) {
    auto [stream, continuation] = Stream<int>::make();
    // A timeout returns nothing but does not end the stream, which is why ended is checked
    // separately.
    EXPECT_FALSE(stream.nextFor(std::chrono::milliseconds(10)));
    EXPECT_FALSE(stream.ended());
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_FALSE(stream.next(stop.get_token()));
    continuation.yield(7);
    continuation.finish();
    EXPECT_EQ(stream.next(), 7);  // buffered values survive finish
    EXPECT_FALSE(stream.next());
}
