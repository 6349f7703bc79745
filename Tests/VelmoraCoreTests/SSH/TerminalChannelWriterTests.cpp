/*
 * Checks that TerminalChannelWriter passes writes and resizes to a slow channel in order, whole
 * and within a byte limit. The fake channel's gate holds the first write, so later calls pile up
 * in the writer's queue until the gate opens or the channel closes. Destroying the writer, or
 * retiring it through a BackgroundReaper, finishes the queue, and the tests then read what the
 * channel recorded.
 */
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Support/FakeTerminalChannel.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using test::FakeTerminalChannel;

TerminalChannel::Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(TerminalChannelWriter, KeepsBytesAndResizesInOrderWhileTheChannelIsSlow) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    channel->setGateOpen(false);
    std::string expected;
    {
        TerminalChannelWriter writer(channel);
        ASSERT_TRUE(writer.write(bytes("first ")));
        // The first write waits at the gate; everything after it queues behind it, never beside it.
        ASSERT_TRUE(channel->waitForHeldWrite());
        ASSERT_TRUE(writer.resize(100, 30));
        for (int i = 0; i < 2000; ++i) {
            const std::string piece(1, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(writer.write(bytes(piece)));
            expected += piece;
        }
        ASSERT_TRUE(writer.write({}));  // empty: accepted, sends nothing
        ASSERT_TRUE(writer.resize(80, 24));
        channel->setGateOpen(true);
    }  // the destructor runs the queue out
    const auto events = channel->events();
    // "first ", the resize to 100x30, 2000 single letters and the resize to 80x24 make 2003
    // events; the empty write adds none, and queued letters are not merged.
    ASSERT_EQ(events.size(), 2003u);
    EXPECT_EQ(std::get<std::string>(events[0]), "first ");
    EXPECT_EQ(std::get<FakeTerminalChannel::Resize>(events[1]), (FakeTerminalChannel::Resize{100, 30}));
    EXPECT_EQ(std::get<FakeTerminalChannel::Resize>(events.back()), (FakeTerminalChannel::Resize{80, 24}));
    EXPECT_EQ(channel->written(), "first " + expected);
}

TEST(TerminalChannelWriter, ManyThreadsNeverInterleaveOneWrite) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    {
        TerminalChannelWriter writer(channel);
        // Declared after the writer, so destroyed before it: the threads are joined first, and the
        // writer's destructor then sends whatever they queued.
        std::vector<std::jthread> typists;
        for (char c : std::string("ABCD"))
            typists.emplace_back([&writer, c] {
                for (int i = 0; i < 200; ++i)
                    writer.write(bytes(std::string(64, c)));
            });
    }
    const auto events = channel->events();
    // Four threads with 200 writes each give 800 events, one per write, and a block mixing two
    // threads' letters would differ from 64 copies of its first letter.
    ASSERT_EQ(events.size(), 800u);
    for (const auto& event : events) {
        const auto& text = std::get<std::string>(event);
        EXPECT_EQ(text, std::string(64, text.front()));
    }
}

TEST(TerminalChannelWriter, FailuresAreDroppedAndTheCapRefusesAFlood) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    channel->setGateOpen(false);
    TerminalChannelWriter writer(channel);
    ASSERT_TRUE(writer.write(bytes("held")));
    ASSERT_TRUE(channel->waitForHeldWrite());
    EXPECT_FALSE(writer.write(TerminalChannel::Bytes(TerminalChannelWriter::pendingByteCap + 1)));
    EXPECT_TRUE(writer.write(TerminalChannel::Bytes(1000, 'x')));
    // Failing must be switched on before the gate opens, or the held write could still succeed and
    // leave "held" in written().
    channel->failWrites(true);
    channel->setGateOpen(true);
    // The resize serves as a marker: it queues behind both writes, so its arrival shows that they
    // were tried and that a failure does not stop the queue.
    ASSERT_TRUE(writer.resize(10, 5));
    ASSERT_TRUE(channel->waitForEvents(1));  // the resize arrives after the failed writes
    EXPECT_EQ(channel->written(), "");
}

TEST(TerminalChannelWriter, RetiringClosesTheChannelWithoutWaiting) {
    auto channel = std::make_shared<FakeTerminalChannel>();
    channel->setGateOpen(false);
    BackgroundReaper reaper;
    auto writer = std::make_unique<TerminalChannelWriter>(channel);
    ASSERT_TRUE(writer->write(bytes("stuck")));
    ASSERT_TRUE(channel->waitForHeldWrite());
    // The write waits for room that never comes; closing wakes it.
    TerminalChannelWriter::retire(std::move(writer), true, reaper);
    // retire() may return before the writer is gone, so the checks come only after the reaper has
    // drained.
    reaper.drain();
    EXPECT_TRUE(channel->closed());
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());

    // Retired without closing, the queue still reaches a live channel.
    auto live = std::make_shared<FakeTerminalChannel>();
    auto second = std::make_unique<TerminalChannelWriter>(live);
    ASSERT_TRUE(second->write(bytes("last words")));
    // With false the channel stays open, so the queued text is delivered and closed() remains
    // false.
    TerminalChannelWriter::retire(std::move(second), false, reaper);
    reaper.drain();
    EXPECT_EQ(live->written(), "last words");
    EXPECT_FALSE(live->closed());
}

}  // namespace
}  // namespace velmora
