/*
 * Checks how a TerminalOutputPump passes a channel's output to its handlers: chunk order, the
 * final end report, silence after the pump is destroyed, and the pause at the in-flight cap. Each
 * test feeds a fake channel and blocks on a Receiver, whose handlers record what arrives under a
 * mutex and wake the waiting test. Bytes handed on count as in flight until the test reports them
 * through consumed(), which is what lets a paused pump go on.
 */
#include "VelmoraCore/SSH/TerminalOutputPump.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Support/FakeTerminalChannel.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::FakeTerminalChannel;

// What a pump handed on, collected under a lock.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> chunks;
    std::shared_ptr<TerminalOutputFlow> flow;
    int ends = 0;

    TerminalOutputPump::ChunkHandler chunkHandler() {
        return [this](TerminalOutputPump::Bytes chunk, const std::shared_ptr<TerminalOutputFlow>& f) {
            const std::lock_guard lock(mutex);
            chunks.emplace_back(chunk.begin(), chunk.end());
            flow = f;
            changed.notify_all();
        };
    }
    TerminalOutputPump::EndHandler endHandler() {
        return [this] {
            const std::lock_guard lock(mutex);
            ++ends;
            changed.notify_all();
        };
    }
    // The condition runs with the mutex held, so it may read the fields directly but must not lock
    // again. False means it still did not hold after 10 seconds.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, condition);
    }
};

TEST(TerminalOutputPump, HandsChunksOnInOrderThenTheEnd) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    // Declared before the pump so that it is destroyed after it: the handlers keep a raw pointer
    // to this object.
    Receiver receiver;
    TerminalOutputPump pump(channel, receiver.chunkHandler(), receiver.endHandler());
    channel->send("one");
    channel->send("");
    channel->send("three");
    channel->end(ChannelEndReason::remoteExit());
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.ends == 1; }));
    // The channel's output is a byte queue: an empty chunk carries nothing and is not handed on.
    EXPECT_EQ(receiver.chunks, (std::vector<std::string>{"one", "three"}));
    // 3 bytes of "one" plus 5 of "three", none reported as consumed yet.
    EXPECT_EQ(pump.flow()->inFlight(), 8u);
    pump.flow()->consumed(8);
    EXPECT_EQ(pump.flow()->inFlight(), 0u);
}

TEST(TerminalOutputPump, StoppedPumpNeverReportsTheEnd) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    Receiver receiver;
    {
        TerminalOutputPump pump(channel, receiver.chunkHandler(), receiver.endHandler());
        channel->send("x");
        ASSERT_TRUE(receiver.waitFor([&] { return receiver.chunks.size() == 1; }));
    }  // stops while the channel still runs
    channel->end(std::nullopt);
    // This read bypasses waitFor, so it has to take the lock itself.
    const std::lock_guard lock(receiver.mutex);
    EXPECT_EQ(receiver.ends, 0);
}

TEST(TerminalOutputPump, WaitsForTheReceiverPastTheCapAndResumes) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    Receiver receiver;
    TerminalOutputPump pump(channel, receiver.chunkHandler(), receiver.endHandler());
    // One chunk stays within the cap, but two exceed it: with a cap of 100, each is 51 bytes and
    // two make 102.
    const std::string big(TerminalOutputPump::inFlightCap / 2 + 1, 'z');
    for (int i = 0; i < 4; ++i)
        channel->send(big);
    channel->end(ChannelEndReason::remoteExit());
    // Two big chunks pass the cap; the pump waits before it reads a third.
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.chunks.size() == 2; }));
    EXPECT_GT(pump.flow()->inFlight(), TerminalOutputPump::inFlightCap);
    // Releases both chunks, taking the count back to zero, so the remaining two can follow.
    pump.flow()->consumed(2 * big.size());
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.chunks.size() == 4; }));
    // The end, too, waits until what came before it was shown.
    pump.flow()->consumed(2 * big.size());
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.ends == 1; }));
}

}  // namespace
}  // namespace velmora
