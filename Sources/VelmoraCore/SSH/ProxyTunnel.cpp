#include "VelmoraCore/SSH/ProxyTunnel.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/SSH/ChannelPump.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

// Trace lines of the tunnels on standard error, for diagnosing a chain in the field.
namespace TunnelDebug {

bool enabled() {
    static const bool value = [] {
        const char* text = std::getenv("VELMORA_TUNNEL_DEBUG");
        return text != nullptr && std::string_view(text) == "1";
    }();
    return value;
}

void write(const std::string& message) {
    const std::string line = "[tunnel] " + message + "\n";
    // One write, so lines of concurrent tunnels do not interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

/// `message` is called, and the text built, only when tracing is on.
template <typename Message>
void log(Message&& message) {
    if (enabled())
        write(message());
}

}  // namespace TunnelDebug

// How long one idle pass of the pump may wait; the session raises it to its one-second floor, and a
// stop wakes the wait at once.
constexpr double pumpWaitSeconds = 0.25;

ChannelPump::Operations tunnelOperations(const std::shared_ptr<SSHSession>& jump,
                                         const std::shared_ptr<ForwardChannelHandle>& channel, int peerFD) {
    ChannelPump::Operations operations;
    operations.readRemote = [&jump, &channel] {
        try {
            return jump->forwarding().readForward(*channel);
        } catch (const SSHError&) {
            // A channel that cannot be read has ended for the carried session.
            return ForwardReadResult::eof();
        }
    };
    // A failed write throws and ends the run: the carried stream is encrypted, so a lost chunk
    // would corrupt it; ending it lets the carried session fail with its own error.
    operations.writeRemote = [&jump, &channel](std::span<const std::uint8_t> bytes) {
        return jump->forwarding().writeForwardSome(*channel, bytes);
    };
    operations.sendEOFToRemote = [&jump, &channel] { jump->forwarding().sendForwardEOF(*channel); };
    operations.waitForActivity = [&jump, &channel, peerFD,
                                  notice = jump->makeInboundNotice()](const ChannelPump::Wait& wait) {
        try {
            jump->forwarding().waitForwardActivity(peerFD, wait, pumpWaitSeconds, channel.get(),
                                                   notice.get());
        } catch (const SSHError&) {
            // The jump session is gone; the next read of the channel says end of stream.
        }
    };
    if (TunnelDebug::enabled())
        operations.log = [](const std::string& line) { TunnelDebug::write(line); };
    return operations;
}

void pumpTunnel(const std::stop_token& stop, const std::shared_ptr<SSHSession>& jump,
                const std::shared_ptr<ForwardChannelHandle>& channel, int localFD, int peerFD) {
    TunnelDebug::log(
        [&] { return "pump start local=" + std::to_string(localFD) + " peer=" + std::to_string(peerFD); });
    try {
        ChannelPump::run(peerFD, tunnelOperations(jump, channel, peerFD), stop);
    } catch (const std::exception& error) {
        TunnelDebug::log([&] { return std::string("remote write failed: ") + error.what(); });
    }
    TunnelDebug::log(
        [&] { return std::string("pump exit cancelled=") + (stop.stop_requested() ? "true" : "false"); });
    // However the exchange ended, the carried session must see end of stream now rather than wait
    // for its own time-out on a socket nobody pumps any more.
    ::shutdown(peerFD, SHUT_RDWR);
    try {
        jump->forwarding().closeForwardChannel(*channel);
    } catch (const std::exception&) {
        // The jump session's teardown frees the channel with everything else.
    }
    // Only this thread ever used peerFD, and it has stopped using it.
    ::close(peerFD);
}

}  // namespace

std::shared_ptr<ProxyTunnel> ProxyTunnel::open(std::shared_ptr<SSHSession> over, const std::string& host,
                                               std::uint16_t port) {
    const std::shared_ptr<ForwardChannelHandle> channel = over->forwarding().openForwardChannel(host, port);
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        const int error = errno;
        over->forwarding().closeForwardChannel(*channel);
        throw SSHError(SSHError::Kind::socket, error, "创建隧道",
                       "socketpair 失败：" + SystemErrorText::describe(error));
    }
    // The carried session prepares localFD itself when it takes it. SIGPIPE needs nothing here:
    // the pump writes with MSG_NOSIGNAL.
    const int flags = ::fcntl(pair[1], F_GETFL);
    (void)::fcntl(pair[1], F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);

    auto tunnel = std::make_shared<ProxyTunnel>(Token{}, pair[0], pair[1], std::move(over), channel);
    try {
        tunnel->startPump();
    } catch (const std::system_error& error) {
        tunnel->jump_->forwarding().closeForwardChannel(*channel);
        ::close(pair[0]);
        throw SSHError(SSHError::Kind::socket, error.code().value(), "创建隧道", error.what());
    }
    return tunnel;
}

ProxyTunnel::ProxyTunnel(int localFD, int peerFD) : localFD_(localFD), peerFD_(peerFD) {}

ProxyTunnel::ProxyTunnel(Token, int localFD, int peerFD, std::shared_ptr<SSHSession> jump,
                         std::shared_ptr<ForwardChannelHandle> channel)
    : localFD_(localFD), peerFD_(peerFD), jump_(std::move(jump)), channel_(std::move(channel)) {}

ProxyTunnel::~ProxyTunnel() {
    shutdown();
    // The pump thread holds no reference to the tunnel, so this is never that thread: joining is safe.
    if (pumpTask.joinable())
        pumpTask.join();
}

bool ProxyTunnel::isShutDown() const {
    const std::lock_guard lock(lock_);
    return closed_;
}

void ProxyTunnel::startPump() {
    const std::lock_guard lock(lock_);
    if (closed_)
        return;
    pumpTask = std::jthread([jump = jump_, channel = channel_, localFD = localFD_, peerFD = peerFD_](
                                std::stop_token stop) { pumpTunnel(stop, jump, channel, localFD, peerFD); });
}

void ProxyTunnel::shutdown() {
    const std::lock_guard lock(lock_);
    if (std::exchange(closed_, true))
        return;
    if (pumpTask.joinable()) {
        // Wakes the pump's wait; the pump thread then closes peerFD and the channel itself, so
        // this never waits for the jump session.
        pumpTask.request_stop();
    } else {
        ::close(peerFD_);
    }
}

}  // namespace velmora
