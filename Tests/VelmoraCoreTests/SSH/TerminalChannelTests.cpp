/*
 * Checks how the end of a terminal channel is described and recorded. ChannelEndReason values
 * compare by case and failure text, a missing reason turns into a fixed failure, and EndReasonBox
 * keeps the first reason it is given, even when threads race to record one.
 */
#include "VelmoraCore/SSH/TerminalChannel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(ChannelEndReason, EqualityComparesCaseAndFailureText) {
    EXPECT_EQ(ChannelEndReason::failed("a"), ChannelEndReason::failed("a"));
    EXPECT_NE(ChannelEndReason::failed("a"), ChannelEndReason::failed("b"));
    EXPECT_NE(ChannelEndReason::closedByUser(), ChannelEndReason::remoteExit());
    EXPECT_NE(ChannelEndReason::failed(""), ChannelEndReason::closedByUser());
    EXPECT_EQ(ChannelEndReason::remoteExit(), ChannelEndReason::remoteExit());
}

TEST(ChannelEndReason, PrintedFormAndMissingReason) {
    EXPECT_EQ(toString(ChannelEndReason::closedByUser()), "closedByUser");
    EXPECT_EQ(toString(ChannelEndReason::remoteExit()), "remoteExit");
    EXPECT_EQ(toString(ChannelEndReason::failed("连接已关闭")), "failed(\"连接已关闭\")");
    EXPECT_EQ(endReasonOrMissing(std::nullopt), ChannelEndReason::failed("通道结束但未记录原因"));
    EXPECT_EQ(endReasonOrMissing(ChannelEndReason::remoteExit()), ChannelEndReason::remoteExit());
}

TEST(EndReasonBox, FirstRecordedReasonWinsAcrossThreads) {
    EndReasonBox box;
    EXPECT_FALSE(box.value().has_value());
    std::vector<std::jthread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&box, i] { box.record(ChannelEndReason::failed(std::to_string(i))); });
    // Destroying a jthread joins it, so all eight record() calls have finished before the value is
    // read; any of "0" to "7" may have won.
    racers.clear();
    const auto first = box.value();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(box.record(ChannelEndReason::closedByUser()));
    EXPECT_EQ(box.value(), first);
}

}  // namespace
}  // namespace velmora
