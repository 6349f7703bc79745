// The remote shell on a pseudo-terminal, against a real sshd.

#include "VelmoraCore/SSH/PTYChannel.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/SessionFixtures.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TerminalSequenceReader.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/ProxyTunnel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/SocketTransport.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads output until `needle` shows up (bounded); returns everything read.
std::string readUntil(TerminalChannel& channel, const std::string& needle, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const auto chunk = channel.output().nextFor(200ms);
        if (chunk) {
            EXPECT_LE(chunk->size(), 32'768u);
            seen.append(chunk->begin(), chunk->end());
        } else if (channel.output().ended()) {
            break;
        }
    }
    return seen;
}

// Drains the output to its end (bounded); true when it ended.
bool readToEnd(TerminalChannel& channel, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto chunk = channel.output().nextFor(200ms);
        if (chunk)
            seen.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            return true;
    }
    return false;
}

// Every process below `pid`, deepest last.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::istringstream children(runProcess({"pgrep", "-P", std::to_string(pid)}).output);
    for (pid_t child = 0; children >> child;) {
        found.push_back(child);
        const auto below = descendants(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// Stands in for a jump host between a tunnel's far end and sshd; while `hold` is set it stops
// taking the client's bytes, so what the client sends stays queued in the socket pair.
class HoldingRelay final {
public:
    HoldingRelay(int far, int near)
        : task([this, far, near](std::stop_token stop) { run(stop, far, near); }) {}
    std::atomic<bool> hold{false};

private:
    void run(const std::stop_token& stop, int far, int near) {
        const auto closeCopy =
            std::unique_ptr<const int, void (*)(const int*)>(&far, [](const int* fd) { ::close(*fd); });
        char buffer[16384];
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{hold ? -1 : far, POLLIN, 0}, {near, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0)
                continue;
            const int ends[2] = {far, near};
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(ends[i], buffer, sizeof buffer);
                if (n <= 0 || !sendAll(stop, ends[1 - i], buffer, static_cast<std::size_t>(n)))
                    return;
            }
        }
    }
    // Both ends are non-blocking: waits for room instead of dropping bytes.
    static bool sendAll(const std::stop_token& stop, int fd, const char* bytes, std::size_t size) {
        while (size > 0 && !stop.stop_requested()) {
            const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
            if (n > 0) {
                bytes += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd room{fd, POLLOUT, 0};
                (void)::poll(&room, 1, 20);
            } else {
                return false;
            }
        }
        return size == 0;
    }
    std::jthread task;
};

struct KeepaliveTerminal {
    std::shared_ptr<SSHSession> session;
    std::shared_ptr<PTYChannel> channel;
    std::string seen;
};

// A session with a keepalive every second and its terminal past its first prompt.
KeepaliveTerminal keepaliveTerminal(const TestSSHServer& server, const fs::path& folder) {
    SessionOptions options;
    options.keepaliveInterval = 1;
    KeepaliveTerminal made;
    made.session = readySession(server, folder, options);
    made.channel = made.session->openPTY("xterm-256color", 80, 24);
    made.channel->write(bytes("echo ready-$((1+1))\n"));
    readUntil(*made.channel, "ready-2", made.seen);
    return made;
}

}  // namespace

TEST(PTYChannelLive, ShellSeesSizeAndTermResizesAndEndsWithRemoteExit) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    const std::shared_ptr<PTYChannel> channel = session->openPTY("xterm-256color", 100, 30);
    EXPECT_EQ(channel->endReason(), std::nullopt);
    try {
        (void)session->openPTY("xterm-256color", 80, 24);
        FAIL() << "opened a second pseudo-terminal";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.message(), "当前会话已经有一个 PTY");
    }

    std::string seen;
    channel->write(bytes("stty size; echo \"term=$TERM\"\n"));
    readUntil(*channel, "term=xterm-256color", seen);
    EXPECT_NE(seen.find("30 100"), std::string::npos) << seen;
    EXPECT_NE(seen.find("term=xterm-256color"), std::string::npos) << seen;

    channel->resize(120, 40);
    channel->write(bytes("stty size; echo done-$((6*7))\n"));
    readUntil(*channel, "done-42", seen);
    EXPECT_NE(seen.find("40 120"), std::string::npos) << seen;

    // 100,000 typed bytes arrive whole and in order (raw mode: a line would stop at the tty's limit).
    std::string typed;
    for (int i = 0; typed.size() < 100'000; ++i)
        typed += std::to_string(i) + ",";
    typed.resize(100'000);
    ProcessOptions withInput;
    withInput.standardInput = typed;
    const std::string expected = runProcess({"cksum"}, withInput).output;
    channel->write(bytes("stty -icanon -echo; echo go-$((3*3)); head -c 100000 | cksum; stty sane\n"));
    readUntil(*channel, "go-9", seen);
    channel->write(bytes(typed));
    readUntil(*channel, expected.substr(0, expected.find(' ')), seen);
    EXPECT_NE(seen.find(expected.substr(0, expected.find('\n'))), std::string::npos) << expected;

    channel->write(bytes("exit\n"));
    EXPECT_TRUE(readToEnd(*channel, seen));
    EXPECT_EQ(channel->endReason(), ChannelEndReason::remoteExit());
    channel->close();  // after the end: the reason stays
    EXPECT_EQ(channel->endReason(), ChannelEndReason::remoteExit());
    // The pseudo-terminal is gone; a new one may open.
    const auto next = session->openPTY("xterm-256color", 80, 24);
    next->close();
    session->disconnect();
}

TEST(PTYChannelLive, CloseWhileOutputFlowsEndsTheStreamAndLaterWritesFail) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    const auto channel = session->openPTY("xterm-256color", 80, 24);
    channel->write(bytes("yes flowing | head -c 50000000\n"));
    std::string seen;
    readUntil(*channel, "flowing", seen);
    channel->close();
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
    EXPECT_TRUE(readToEnd(*channel, seen));
    try {
        channel->write(bytes("x"));
        FAIL();
    } catch (const SSHError& error) {
        EXPECT_EQ(error.description(), "写入 PTY 失败（-1）：PTY 已关闭");
    }
    EXPECT_NO_THROW(channel->resize(10, 10));
    channel->close();
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
    session->disconnect();
}

TEST(PTYChannelLive, HoldsAFastRemoteProgramBackWithoutLosingOutputAndStillTakesCtrlC) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    const auto channel = session->openPTY("xterm-256color", 80, 24);
    // About 100 MB of numbers; the markers are typed with quotes in the middle so that the echoed
    // command lines do not contain them.
    channel->write(bytes("echo SEQ-\"\"START; seq 1 11000000; echo SEQ-\"\"END\n"));
    const SequenceRun whole = readSequence(*channel, "SEQ-START", "SEQ-END", {}, {}, 180s);
    EXPECT_TRUE(whole.sawEnd);
    EXPECT_EQ(whole.last, 11'000'000);
    EXPECT_LE(whole.mostQueued, channel->output().capacity());
    EXPECT_GT(whole.mostQueued + 32'768, channel->output().capacity());  // it did fill up

    // Held back by a full queue, the program gets the interrupt at once: what follows it is the
    // queue, the SSH window and what the server and the kernel buffer on the way.
    channel->write(bytes("echo INT-\"\"START; seq 1 999999999999\n"));
    const SequenceRun stopped =
        readSequence(*channel, "INT-START", "INT-END", "\x03", "echo INT-\"\"END\n", 180s);
    EXPECT_TRUE(stopped.sawEnd);
    EXPECT_GT(stopped.last, 0);
    EXPECT_LT(stopped.bytesAfterInterrupt, channel->output().capacity() + (8u << 20));
    channel->close();
    session->disconnect();
}

TEST(PTYChannelLive, KeepaliveEndsASilentConnection) {
    TestSSHServer server;
    TemporaryDirectory folder;
    auto [session, channel, seen] = keepaliveTerminal(server, folder.path());

    // Freeze the server's side of the connection: nothing comes in from now on.
    const std::vector<pid_t> frozen = descendants(server.pid());
    ASSERT_FALSE(frozen.empty());
    for (const pid_t pid : frozen)
        ::kill(pid, SIGSTOP);
    const bool ended = readToEnd(*channel, seen);
    for (const pid_t pid : frozen)
        ::kill(pid, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_EQ(channel->endReason(),
              ChannelEndReason::failed("读取 PTY 失败（-1）：连接静默超时：连续 3 秒没有收到服务器数据"));
    EXPECT_EQ(session->state(), SessionState::closed);
}

// Once the server had answered a keepalive, an idle terminal's reader ran a whole core: the
// answer stayed queued in libssh2, whose readability probe then failed, and the wait took the
// failure for data and returned at once, over and over.
TEST(PTYChannelLive, AnIdleTerminalSleepsWhileKeepalivesAreAnswered) {
    TestSSHServer server;
    TemporaryDirectory folder;
    auto [session, channel, seen] = keepaliveTerminal(server, folder.path());
    // Takes whatever the shell still prints until `duration` passed.
    const auto idle = [&](std::chrono::seconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
            (void)channel->output().nextFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
    };
    // The library sends a keepalive every 2 s at most; let the first answers come in.
    idle(3s);

    const auto processorSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = processorSeconds();
    idle(4s);
    const double used = processorSeconds() - before;
    // Asleep, the whole process uses a few milliseconds in these 4 s; spinning it used 4 s.
    EXPECT_LT(used, 0.4);
    EXPECT_EQ(session->state(), SessionState::ready);
    EXPECT_EQ(channel->endReason(), std::nullopt);
    channel->write(bytes("echo still-$((3+3))\n"));
    readUntil(*channel, "still-6", seen);
    EXPECT_NE(seen.find("still-6"), std::string::npos);
    channel->close();
    session->disconnect();
}

TEST(PTYChannelLive, DisconnectWithAnOpenTerminalFreesEverythingWithoutWaiting) {
    // The channel close waits for the server's reply, which a frozen server never sends: the
    // teardown must still free the channel and the session at once (the sanitizer build checks
    // for leaks).
    TestSSHServer server;
    TemporaryDirectory folder;
    const auto session = readySession(server, folder.path());
    const auto channel = session->openPTY("xterm-256color", 80, 24);
    std::string seen;
    channel->write(bytes("echo up-$((2+2))\n"));
    readUntil(*channel, "up-4", seen);
    const std::vector<pid_t> frozen = descendants(server.pid());
    for (const pid_t pid : frozen)
        ::kill(pid, SIGSTOP);
    session->disconnect();
    for (const pid_t pid : frozen)
        ::kill(pid, SIGCONT);
    EXPECT_EQ(session->state(), SessionState::closed);
    EXPECT_TRUE(readToEnd(*channel, seen));
    EXPECT_EQ(channel->endReason(), ChannelEndReason::remoteExit());
}

TEST(PTYChannelLive, CloseOnAFullSocketFinishesItsPacketsAndLeavesTheConnectionUsable) {
    TestSSHServer server;
    TemporaryDirectory folder;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto upstream = SocketTransport::connect(server.host(), server.port(), 5);
    HoldingRelay relay(::dup(pair[1]), upstream->fileDescriptor());
    const SSHKeyPair key = generateKey(folder.path(), KeyType::ed25519, "", "session_key");
    server.authorizeKey(key);
    const auto session = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(),
                                          trustingStore(server, folder.path()), 0);
    session->connect(10, std::make_shared<ProxyTunnel>(pair[0], pair[1]));
    session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
    const auto channel = session->openPTY("xterm-256color", 80, 24);

    // Queue some typing, then shrink the send buffer below what is queued: the close's end of
    // stream cannot leave at once and stays half sent in the library.
    relay.hold = true;
    channel->write(bytes(std::string(20'000, '#')));
    int size = 1;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    auto closing = std::async(std::launch::async, [&] { channel->close(); });
    // A close that gives up at once returns within this grace; one that finishes its packets waits
    // for the socket, which opens below.
    (void)closing.wait_for(1s);
    size = 1 << 20;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    relay.hold = false;
    closing.get();

    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
    // A packet left half sent would stall this command for good.
    EXPECT_EQ(session->execute("echo still-$((2*3))").stdout, "still-6\n");
    session->disconnect();
}

TEST(PTYChannelLive, AStaleTerminalActsOnNothingAfterAReconnect) {
    TestSSHServer server;
    TemporaryDirectory folder;
    const SSHKeyPair key = generateKey(folder.path(), KeyType::ed25519, "", "session_key");
    server.authorizeKey(key);
    const auto session = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(),
                                          trustingStore(server, folder.path()), 0);
    const auto signIn = [&] {
        session->connect(10);
        session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
    };
    signIn();
    const auto stale = session->openPTY("xterm-256color", 80, 24);
    std::string staleSeen;
    stale->write(bytes("echo old-$((1+1))\n"));
    readUntil(*stale, "old-2", staleSeen);

    session->disconnect();
    signIn();
    const auto fresh = session->openPTY("xterm-256color", 80, 24);
    std::string seen;
    fresh->write(bytes("echo new-$((2+2))\n"));
    readUntil(*fresh, "new-4", seen);

    // The shell may run as another account: let it write the marker here.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path marker = folder.path() / "typed-by-the-old-tab";
    try {
        stale->write(bytes("touch '" + marker.string() + "'\n"));
        FAIL() << "the old terminal typed into the new shell";
    } catch (const SSHError& error) {
        EXPECT_EQ(error.description(), "写入 PTY 失败（-1）：PTY 已关闭");
    }
    EXPECT_NO_THROW(stale->resize(20, 5));
    stale->close();

    // The new shell still runs, at its own size, and never saw the old tab's typing.
    fresh->write(bytes("stty size; echo still-$((3+3))\n"));
    readUntil(*fresh, "still-6", seen);
    EXPECT_NE(seen.find("24 80"), std::string::npos) << seen;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(fresh->endReason(), std::nullopt);
    fresh->close();
    session->disconnect();
}
