// Local port forwarding throughput through PortForwardManager against `ssh -N -L`: the same bytes
// through a forwarded connection to a sink on 127.0.0.1, once towards the target (the sink counts
// them and answers the count) and once from it (the sink sends them and closes). Timed from the
// connect to the last byte; the listener is up before the clock starts. The time from that connect
// to the first byte from the target is what a new forwarded connection waits for its first answer.
//
// Both sides forward through the same sshd, which does the same work for either client; how busy
// it was during each step (its processor time over the step's time) shows when it, not the client,
// set the pace.

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchHarness.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;
constexpr std::size_t blockBytes = 1 << 20;
// No single read or write on loopback stalls this long unless something is broken.
constexpr int socketTimeoutSeconds = 30;
// A backstop for the sink process, which the benchmark kills when it is done.
constexpr unsigned sinkLifetimeSeconds = 7200;
constexpr char towardsTarget = 'U';
constexpr char fromTarget = 'D';

class Socket final {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

void setTimeouts(int fd) {
    const timeval limit{socketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads until the peer closes (or `limit` bytes); the number of bytes read. `firstByte`, when
// given, is set to when the first bytes came.
std::uint64_t receiveAll(int fd, char* buffer, std::size_t capacity, std::uint64_t limit,
                         Clock::time_point* firstByte = nullptr) {
    std::uint64_t total = 0;
    while (total < limit) {
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (total == 0 && firstByte)
            *firstByte = Clock::now();
        total += static_cast<std::uint64_t>(n);
    }
    return total;
}

std::vector<char> randomBlock() {
    std::vector<char> block(blockBytes);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (auto& byte : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return block;
}

// The sink: one connection at a time, each opened by a command byte. A connection that closes
// without one (a readiness probe) is dropped. Runs in its own process until killed.
[[noreturn]] void serveSink(int listener) {
    ::alarm(sinkLifetimeSeconds);
    const std::vector<char> block = randomBlock();
    std::vector<char> buffer(blockBytes);
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const Socket connection(fd);
        setTimeouts(fd);
        try {
            char command = 0;
            if (::recv(fd, &command, 1, MSG_WAITALL) != 1)
                continue;
            if (command == towardsTarget) {
                const std::uint64_t total = receiveAll(fd, buffer.data(), buffer.size(), UINT64_MAX);
                sendAll(fd, reinterpret_cast<const char*>(&total), sizeof total);
            } else if (command == fromTarget) {
                std::uint64_t wanted = 0;
                if (::recv(fd, &wanted, sizeof wanted, MSG_WAITALL) != sizeof wanted)
                    continue;
                for (std::uint64_t left = wanted; left > 0;) {
                    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    sendAll(fd, block.data(), count);
                    left -= count;
                }
            }
        } catch (const std::exception&) {
            // The client gave up; take the next one.
        }
    }
}

// What one pass through a forward measures, in this order in measureThrough()'s answer.
enum Measured : std::size_t {
    towardsSeconds,        // pushing the bytes towards the target
    fromSeconds,           // pulling them back
    firstByteSeconds,      // from the connect to the first byte from the target
    serverTowardsSeconds,  // processor seconds the server used while pushing
    serverFromSeconds,     // and while pulling
    measuredCount
};

// Pushes `bytes` through 127.0.0.1:`port` towards the target, then pulls them back; the server is
// `serverPID` and the processes below it.
std::vector<double> measureThrough(std::uint16_t port, std::uint64_t bytes, pid_t serverPID) {
    const std::vector<char> block = randomBlock();
    std::vector<char> buffer(blockBytes);
    const auto connectTo = [&] {
        Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        setTimeouts(socket.get());
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        return socket;
    };

    double serverStart = processTreeCPUSeconds(serverPID);
    auto start = Clock::now();
    {
        const Socket socket = connectTo();
        sendAll(socket.get(), &towardsTarget, 1);
        for (std::uint64_t left = bytes; left > 0;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            sendAll(socket.get(), block.data(), count);
            left -= count;
        }
        ::shutdown(socket.get(), SHUT_WR);
        std::uint64_t counted = 0;
        if (::recv(socket.get(), &counted, sizeof counted, MSG_WAITALL) != sizeof counted || counted != bytes)
            throw std::runtime_error("the sink counted " + std::to_string(counted) + " of " +
                                     std::to_string(bytes) + " bytes");
    }
    const double towards = seconds(Clock::now() - start);
    const double serverTowards = processTreeCPUSeconds(serverPID) - serverStart;

    serverStart = processTreeCPUSeconds(serverPID);
    start = Clock::now();
    Clock::time_point firstByte = start;
    {
        const Socket socket = connectTo();
        std::array<char, 1 + sizeof(std::uint64_t)> request{fromTarget};
        std::memcpy(request.data() + 1, &bytes, sizeof bytes);
        sendAll(socket.get(), request.data(), request.size());
        const std::uint64_t received =
            receiveAll(socket.get(), buffer.data(), buffer.size(), bytes + 1, &firstByte);
        if (received != bytes)
            throw std::runtime_error("received " + std::to_string(received) + " of " + std::to_string(bytes) +
                                     " bytes");
    }
    const double from = seconds(Clock::now() - start);
    std::vector<double> measured(measuredCount);
    measured[towardsSeconds] = towards;
    measured[fromSeconds] = from;
    measured[firstByteSeconds] = seconds(firstByte - start);
    measured[serverTowardsSeconds] = serverTowards;
    measured[serverFromSeconds] = processTreeCPUSeconds(serverPID) - serverStart;
    return measured;
}

// The client behind our forward runs in a process of its own, as it does behind ssh -L: sharing
// one process with the forwarder, it was woken on the forwarder's processor and preempted it on
// every send. Forked before any thread exists; it waits for the port, measures, answers "ok" and
// measureThrough()'s numbers, or "error <text>", and ends.
class ClientProcess final {
public:
    ClientProcess(std::uint64_t bytes, pid_t serverPID) {
        int toClient[2];
        int fromClient[2];
        if (::pipe2(toClient, O_CLOEXEC) != 0 || ::pipe2(fromClient, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            ::close(toClient[1]);
            ::close(fromClient[0]);
            std::uint16_t port = 0;
            std::string answer = "error no port";
            if (::read(toClient[0], &port, sizeof port) == sizeof port) {
                try {
                    answer = "ok";
                    for (const double value : measureThrough(port, bytes, serverPID))
                        answer += " " + std::to_string(value);
                } catch (const std::exception& error) {
                    answer = std::string("error ") + error.what();
                }
            }
            try {
                writeToPipe(fromClient[1], answer);
            } catch (const std::exception&) {
                // Nobody is left to read it.
            }
            ::_exit(0);
        }
        ::close(toClient[0]);
        ::close(fromClient[1]);
        request_ = toClient[1];
        answer_ = fromClient[0];
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;
    ~ClientProcess() {
        ::close(request_);  // a client still waiting for its port ends
        ::close(answer_);
        ::waitpid(pid_, nullptr, 0);
    }

    // What measureThrough() found through 127.0.0.1:`port`.
    std::vector<double> measure(std::uint16_t port) {
        writeToPipe(request_, std::string_view(reinterpret_cast<const char*>(&port), sizeof port));
        std::string answer;
        std::array<char, 512> buffer{};
        for (ssize_t n = 0; (n = ::read(answer_, buffer.data(), buffer.size())) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error(std::string("read: ") + std::strerror(errno));
            answer.append(buffer.data(), static_cast<std::size_t>(n));
        }
        std::istringstream words(answer);
        std::string status;
        std::vector<double> values;
        words >> status;
        for (double value = 0; words >> value;)
            values.push_back(value);
        if (status != "ok" || values.size() != measuredCount)
            throw std::runtime_error("the client behind the forward: " + answer);
        return values;
    }

private:
    pid_t pid_ = -1;
    int request_ = -1;
    int answer_ = -1;
};

std::vector<double> measureOurs(const Target& target, std::uint16_t sinkPort, std::uint64_t bytes) {
    ClientProcess client(bytes, target.serverPID);
    const auto session = readySession(target);
    PortForwardManager manager(session);
    PortForwardSpec spec;
    spec.kind = PortForwardKind::local;
    spec.bindHost = "127.0.0.1";
    spec.bindPort = freeLoopbackPort();
    spec.targetHost = "127.0.0.1";
    spec.targetPort = sinkPort;
    (void)manager.start(spec);
    auto result = client.measure(spec.bindPort);
    manager.close();
    session->disconnect();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto sizeMiB = std::clamp<long long>(arguments.integer("size-mib", 1024), 1, 65'536);
        const auto bytes = static_cast<std::uint64_t>(sizeMiB) * 1024 * 1024;
        const double mib = static_cast<double>(bytes) / mebibyte;

        // The sink is a process of its own, forked before any thread exists.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("sink: ") + std::strerror(errno));
        const std::uint16_t sinkPort = ntohs(address.sin_port);
        const pid_t sink = ::fork();
        if (sink == 0)
            serveSink(listener);
        ::close(listener);

        OurRun ours;
        std::vector<double> theirs;
        long theirRSS = 0;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, sinkPort, bytes); }, std::chrono::seconds(3600));
            if (!ours.error.empty())
                note("forwarding (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            try {
                const std::uint16_t port = freeLoopbackPort();
                std::vector<std::string> argvSSH = openSSHOptions(target);
                argvSSH.insert(argvSSH.begin(), {"ssh", "-N", "-o", "ExitOnForwardFailure=yes", "-L",
                                                 "127.0.0.1:" + std::to_string(port) +
                                                     ":127.0.0.1:" + std::to_string(sinkPort)});
                argvSSH.push_back(destination(target));
                InteractiveChild ssh(argvSSH);
                if (!waitForPort(port, std::chrono::seconds(15)))
                    throw std::runtime_error("ssh -L did not listen: " +
                                             ssh.read(std::chrono::milliseconds(100)));
                theirs = measureThrough(port, bytes, target.serverPID);
                theirRSS = ssh.finish();
            } catch (const std::exception& error) {
                note(std::string("forwarding (OpenSSH): ") + error.what());
                theirs.clear();
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);
        ::kill(sink, SIGKILL);
        ::waitpid(sink, nullptr, 0);

        const bool oursOK = ours.error.empty() && ours.values.size() == measuredCount;
        const bool theirsOK = theirs.size() == measuredCount;
        const std::string size = std::to_string(sizeMiB) + " MiB";
        const auto row = [&](const std::string& name, const std::string& unit, const std::string& goal,
                             const std::function<double(const std::vector<double>&)>& figure) {
            Result result{name, unit, {}, {}, goal, ours.maxRSSKiB, theirRSS};
            if (oursOK)
                result.ours = figure(ours.values);
            if (theirsOK)
                result.openSSH = figure(theirs);
            printResult(result);
        };
        const auto busy = [](Measured server, Measured step) {
            return [server, step](const std::vector<double>& values) {
                return 100 * values[server] / values[step];
            };
        };
        row("local forward to target " + size, "MiB/s", ">= 0.9",
            [&](const std::vector<double>& values) { return mib / values[towardsSeconds]; });
        if (target.serverPID > 0)
            row("sshd busy, forward to target", "% core", "-", busy(serverTowardsSeconds, towardsSeconds));
        row("local forward from target " + size, "MiB/s", ">= 0.9",
            [&](const std::vector<double>& values) { return mib / values[fromSeconds]; });
        if (target.serverPID > 0)
            row("sshd busy, forward from target", "% core", "-", busy(serverFromSeconds, fromSeconds));
        row("forward, first byte from target", "ms", "-",
            [](const std::vector<double>& values) { return 1000 * values[firstByteSeconds]; });
    } catch (const std::exception& error) {
        note(std::string("ForwardingBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
