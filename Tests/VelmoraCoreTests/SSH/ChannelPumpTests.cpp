#include "VelmoraCore/SSH/ChannelPump.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// A scripted channel: it takes at most `windowBytes` per write and nothing on every third call (a
// full window), and hands out queued chunks, then end of stream. A real channel cannot be made to
// refuse writes on cue; this is what shows that pending bytes are never dropped.
struct ScriptedChannel {
    std::mutex lock;
    std::condition_variable eofArrived;
    std::string received;
    int eofCount = 0;
    std::size_t receivedAtEOF = 0;
    std::deque<std::string> toSend;
    bool endAfterQueue = false;
    std::size_t windowBytes = 1000;
    int writeCalls = 0;

    ChannelPump::Operations operations() {
        ChannelPump::Operations ops;
        ops.readRemote = [this] {
            const std::lock_guard guard(lock);
            if (toSend.empty())
                return endAfterQueue ? ForwardReadResult::eof() : ForwardReadResult::wouldBlock();
            std::string chunk = std::move(toSend.front());
            toSend.pop_front();
            return ForwardReadResult::data(std::vector<std::uint8_t>(chunk.begin(), chunk.end()));
        };
        ops.writeRemote = [this](std::span<const std::uint8_t> bytes) -> std::size_t {
            const std::lock_guard guard(lock);
            EXPECT_EQ(eofCount, 0) << "data after end of stream";
            if (++writeCalls % 3 == 0)
                return 0;
            const std::size_t taken = std::min(bytes.size(), windowBytes);
            received.append(reinterpret_cast<const char*>(bytes.data()), taken);
            return taken;
        };
        ops.sendEOFToRemote = [this] {
            const std::lock_guard guard(lock);
            ++eofCount;
            receivedAtEOF = received.size();
            eofArrived.notify_all();
        };
        ops.waitForActivity = [](const ChannelPump::Wait& wait) {
            // The scripted side is always ready again soon; only the local socket really waits.
            pollfd entries[1] = {{wait.wakeFD, POLLIN, 0}};
            ::poll(entries, 1, wait.remoteWritable ? 1 : 20);
        };
        return ops;
    }
};

std::pair<test::SocketHandle, test::SocketHandle> socketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return {test::SocketHandle(fds[0]), test::SocketHandle(fds[1])};
}

}  // namespace

TEST(ChannelPump, PartialWindowWritesKeepEveryByteAndEndOfStreamComesLast) {
    auto [pumped, peer] = socketPair();
    ScriptedChannel channel;
    const std::string upload = test::randomBytes(300'000, 3);
    std::string download;
    for (int i = 0; i < 10; ++i) {
        const std::string chunk = test::randomBytes(ChannelPump::chunkBytes, 10 + i);
        channel.toSend.push_back(chunk);
        download += chunk;
    }
    std::stop_source stop;
    auto pump = std::async(std::launch::async, [&, fd = pumped.get()] {
        ChannelPump::run(fd, channel.operations(), stop.get_token());
    });

    ASSERT_TRUE(test::sendAll(peer.get(), upload.data(), upload.size()));
    ::shutdown(peer.get(), SHUT_WR);  // half-close: the channel gets its end of stream once
    EXPECT_EQ(test::receiveAll(peer.get(), download.size(), 20s), download);
    {
        // The remote ends only once the upload arrived, so nothing races the half-close.
        std::unique_lock guard(channel.lock);
        EXPECT_TRUE(channel.eofArrived.wait_for(guard, 20s, [&] { return channel.eofCount > 0; }));
        channel.endAfterQueue = true;
    }
    ASSERT_EQ(pump.wait_for(20s), std::future_status::ready);
    pump.get();
    EXPECT_TRUE(channel.received == upload);
    EXPECT_EQ(channel.eofCount, 1);
    EXPECT_EQ(channel.receivedAtEOF, upload.size());
    // The pump closes nothing: the local socket still works.
    EXPECT_EQ(::fcntl(pumped.get(), F_GETFD), FD_CLOEXEC);
}

TEST(ChannelPump, StopEndsAnIdleRunAndAStoppedRunDoesNothing) {
    auto [pumped, peer] = socketPair();
    ChannelPump::Operations ops;
    std::atomic<int> reads = 0;
    std::promise<void> firstRead;
    ops.readRemote = [&] {
        if (++reads == 1)
            firstRead.set_value();
        return ForwardReadResult::wouldBlock();
    };
    ops.writeRemote = [](std::span<const std::uint8_t> bytes) { return bytes.size(); };
    ops.sendEOFToRemote = [] {};
    ops.waitForActivity = [](const ChannelPump::Wait& wait) {
        pollfd entries[1] = {{wait.wakeFD, POLLIN, 0}};
        ::poll(entries, 1, 60'000);  // only the stop can end this wait in time
    };

    std::stop_source stopped;
    stopped.request_stop();
    ChannelPump::run(pumped.get(), ops, stopped.get_token());
    EXPECT_EQ(reads, 0);

    std::stop_source stop;
    auto pump = std::async(std::launch::async,
                           [&, fd = pumped.get()] { ChannelPump::run(fd, ops, stop.get_token()); });
    ASSERT_EQ(firstRead.get_future().wait_for(10s), std::future_status::ready);
    stop.request_stop();
    EXPECT_EQ(pump.wait_for(10s), std::future_status::ready);
}

TEST(ChannelPump, RemoteFailureEndsTheRunWithThatFailure) {
    auto [pumped, peer] = socketPair();
    ChannelPump::Operations ops;
    ops.readRemote = []() -> ForwardReadResult { throw std::runtime_error("channel broke"); };
    ops.writeRemote = [](std::span<const std::uint8_t> bytes) { return bytes.size(); };
    ops.sendEOFToRemote = [] {};
    ops.waitForActivity = [](const ChannelPump::Wait&) {};
    EXPECT_THROW(ChannelPump::run(pumped.get(), ops), std::runtime_error);
}
