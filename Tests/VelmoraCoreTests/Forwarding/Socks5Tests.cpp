/*
 * Tests the server side of a SOCKS5 handshake, from byte-level parsing up to real curl transfers.
 * The pure functions are checked on byte arrays first, then negotiateSocks() runs over loopback
 * socket pairs where the client's bytes are already queued. A negotiation reads the greeting,
 * answers it, reads the request and returns the target or throws; the reply to the request is left
 * to the caller. DirectSocksProxy plays that caller for curl by connecting to the target, sending
 * the reply and then relaying both directions.
 */
#include "VelmoraCore/Forwarding/Socks5.hpp"

#include <future>
#include <variant>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes result;
    for (const auto& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

// Lays out a CONNECT request: version 5, command 1, reserved 0, address type 3, name length, name,
// then the port with its high byte first. Port 443 becomes 1, 187. The length is one byte and
// counts UTF-8 bytes, not characters, so a name must not exceed 255 bytes.
Bytes domainRequest(const std::string& name, std::uint16_t port) {
    Bytes request = {5, 1, 0, 3, static_cast<std::uint8_t>(name.size())};
    request.insert(request.end(), name.begin(), name.end());
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port & 0xFF));
    return request;
}

// Both ends of one loopback TCP connection; the server end is non-blocking, as the listener
// hands it over.
struct ConnectedPair {
    test::SocketHandle client;
    test::SocketHandle server;
};

ConnectedPair connectedPair() {
    test::SocketHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free port, which getsockname() reads back for the client to
    // use.
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    ConnectedPair pair;
    // The connect can finish before accept4() is called because the kernel completes it in the
    // listen backlog, so one thread can set up both ends.
    pair.client = test::connectLoopback(ntohs(address.sin_port));
    pair.server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    EXPECT_TRUE(pair.client.valid() && pair.server.valid());
    return pair;
}

using Outcome = std::variant<Socks5::Target, std::string>;  // the target, or the failure's text

// Turns a thrown failure into its text, so that success and failure can be compared as one value
// in a table.
Outcome negotiate(int fd, const Socks5::Timeouts& timeouts, std::stop_token stop = {}) {
    try {
        return Socks5::negotiateSocks(fd, timeouts, std::move(stop));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// The client end stays open during a negotiation, so cases with missing bytes end by timing out.
// Short limits keep the table quick.
constexpr Socks5::Timeouts kShortTimeouts{300ms, 300ms};

struct NegotiationCase {
    std::string name;
    Bytes sent;
    Bytes replied;  // everything the server wrote before the outcome
    Outcome outcome;
};

}  // namespace

TEST(Socks5, BuildsRepliesAndTellsAddressLengths) {
    EXPECT_EQ(Socks5::greetingReply(true), (std::array<std::uint8_t, 2>{5, 0}));
    // 255 is the protocol's answer that none of the offered methods is acceptable.
    EXPECT_EQ(Socks5::greetingReply(false), (std::array<std::uint8_t, 2>{5, 255}));
    // The reply carries the code in its second byte, then an IPv4 address type with a zero address
    // and port, ten bytes in all.
    EXPECT_EQ(Socks5::connectReply(7), (std::array<std::uint8_t, 10>{5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));

    // Gives the number of bytes still to read after the header, port included: 4 + 2 for IPv4 and
    // 16 + 2 for IPv6. For a name the length byte counts as already read, so 11 gives 13. No value
    // means either that the length byte has not arrived or that the address type is unknown.
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0}), std::nullopt);
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0, 1}), 6u);
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0, 4}), 18u);
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0, 3}), std::nullopt);
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0, 3, 11}), 13u);
    EXPECT_EQ(Socks5::expectedAddressLength(Bytes{5, 1, 0, 5}), std::nullopt);

    // Only an unsupported command has a code of its own here. The other errors, including types
    // foreign to SOCKS, map to the general failure 1.
    EXPECT_EQ(Socks5::replyCode(Socks5::ConnectFailure(Socks5::ConnectFailure::Kind::commandNotSupported)),
              7);
    EXPECT_EQ(Socks5::replyCode(Socks5::ConnectFailure(Socks5::ConnectFailure::Kind::general)), 1);
    EXPECT_EQ(Socks5::replyCode(PortForwardSpecError("SOCKS 请求读取失败")), 1);
    EXPECT_EQ(Socks5::replyCode(std::runtime_error("x")), 1);
}

TEST(Socks5, ParsesConnectRequests) {
    // Fifteen zero bytes and a 1 make the address ::1, and 0x1F90 is 8080.
    Bytes ipv6 = {5, 1, 0, 4};
    ipv6.insert(ipv6.end(), 15, 0);
    ipv6.insert(ipv6.end(), {1, 0x1F, 0x90});
    // The parser is given a complete request and returns no value for anything malformed. It
    // ignores the reserved byte and whatever follows the port, and it passes a name on as it came,
    // provided that it is valid UTF-8 and not empty.
    const std::vector<std::pair<Bytes, std::optional<Socks5::Target>>> cases = {
        {{5, 1, 0, 1, 10, 0, 0, 5, 0x15, 0x38}, Socks5::Target{"10.0.0.5", 5432}},
        {{5, 1, 255, 1, 127, 0, 0, 1, 0, 80, 9, 9}, Socks5::Target{"127.0.0.1", 80}},  // RSV and extra bytes
        {domainRequest("example.com", 443), Socks5::Target{"example.com", 443}},
        {domainRequest("例子.测试", 80), Socks5::Target{"例子.测试", 80}},
        {ipv6, Socks5::Target{"::1", 8080}},
        {{5, 1, 0, 1, 10, 0, 0, 5, 0, 0}, std::nullopt},     // port 0
        {{5, 1, 0, 5, 10, 0, 0, 5, 0, 80}, std::nullopt},    // unknown address type
        {{4, 1, 0, 1, 10, 0, 0, 5, 0, 80}, std::nullopt},    // version 4
        {{5, 2, 0, 1, 10, 0, 0, 5, 0, 80}, std::nullopt},    // not CONNECT
        {{5, 1, 0, 1, 10, 0, 0, 5, 0}, std::nullopt},        // short
        {{5, 1, 0, 3, 0, 0, 80}, std::nullopt},              // empty name
        {{5, 1, 0, 3, 2, 0xC3, 0x28, 0, 80}, std::nullopt},  // not UTF-8
        {{5, 1, 0, 3, 2, 0xC0, 0xAF, 0, 80}, std::nullopt},  // overlong UTF-8
        {{5, 1, 0, 3, 3, 'a', 'b', 'c', 0}, std::nullopt},   // port cut off
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(request));
        EXPECT_EQ(Socks5::parseConnectRequest(request), expected);
    }
}

TEST(Socks5, NegotiatesOverLoopbackSockets) {
    const Bytes accept = {5, 0};
    const Bytes refuse = {5, 255};
    const Bytes greeting = {5, 1, 0};
    // The stage reached decides both the reply and the failure. A wrong version or silence ends
    // before anything is written, while a missing or cut-off method list is refused with 255.
    // After an accepted greeting, fewer than four header bytes count as a read failure, and a bad
    // or short address gives "general". The command is checked before the address is read: UDP
    // ASSOCIATE fails properly with just its header. No case expects a reply to the request
    // itself, since the caller has to send that.
    const std::vector<NegotiationCase> cases = {
        {"only user/password offered", {5, 1, 2}, refuse, "noAuthMethod"},
        {"no methods at all", {5, 0}, refuse, "noAuthMethod"},
        {"methods cut off", {5, 3, 2}, refuse, "noAuthMethod"},
        {"version 4", {4, 1, 0}, {}, "invalidHandshake"},
        {"silence", {}, {}, "invalidHandshake"},
        {"BIND", concat({greeting, {5, 2, 0, 1, 10, 0, 0, 5, 0, 80}}), accept, "commandNotSupported"},
        {"UDP ASSOCIATE", concat({greeting, {5, 3, 0, 1}}), accept, "commandNotSupported"},
        {"IPv4", concat({{5, 2, 2, 0}, {5, 1, 0, 1, 10, 0, 0, 5, 0x15, 0x38}}), accept,
         Socks5::Target{"10.0.0.5", 5432}},
        {"domain", concat({greeting, domainRequest("example.com", 443)}), accept,
         Socks5::Target{"example.com", 443}},
        {"empty domain", concat({greeting, {5, 1, 0, 3, 0}}), accept, "general"},
        {"port 0", concat({greeting, {5, 1, 0, 1, 10, 0, 0, 5, 0, 0}}), accept, "general"},
        {"address type 5", concat({greeting, {5, 1, 0, 5, 1, 2, 3, 4, 0, 80}}), accept, "general"},
        {"request version 4", concat({greeting, {4, 1, 0, 1, 10, 0, 0, 5, 0, 80}}), accept, "general"},
        {"address cut off", concat({greeting, {5, 1, 0, 1, 10, 0}}), accept, "general"},
        {"no request", greeting, accept, "SOCKS 请求读取失败"},
        {"request header cut off", concat({greeting, {5, 1}}), accept, "SOCKS 请求读取失败"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto pair = connectedPair();
        // Everything goes out in one send, so the greeting and the request sit in the buffer
        // together and the server has to split them itself.
        ASSERT_TRUE(test::sendAll(pair.client.get(), testCase.sent.data(), testCase.sent.size()));
        const Outcome outcome = negotiate(pair.server.get(), kShortTimeouts);
        EXPECT_EQ(outcome, testCase.outcome);
        pair.server.reset();  // the caller closes after the outcome
        const std::string replied = test::receiveAll(pair.client.get(), 64, 2s);
        EXPECT_EQ(Bytes(replied.begin(), replied.end()), testCase.replied);
    }
}

TEST(Socks5, LeavesPipelinedBytesForThePump) {
    auto pair = connectedPair();
    const Bytes sent = concat({{5, 1, 0}, domainRequest("localhost", 80)});
    const std::string payload = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(test::sendAll(pair.client.get(), sent.data(), sent.size()));
    ASSERT_TRUE(test::sendAll(pair.client.get(), payload.data(), payload.size()));
    // A client may send data right behind its request. The negotiation returns only the target, so
    // a byte read too far would be lost to the code that takes over the socket.
    EXPECT_EQ(negotiate(pair.server.get(), kShortTimeouts), Outcome(Socks5::Target{"localhost", 80}));
    const auto rest = Socks5::readExactly(pair.server.get(), payload.size(), 1s);
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::string(rest->begin(), rest->end()), payload);
}

TEST(Socks5, ReadExactlyWaitsForSlowBytesAndGivesUpAtTheDeadline) {
    auto pair = connectedPair();
    // The bytes arrive 50 ms apart on a non-blocking socket, so the reader must wait between them
    // and collect them over several reads.
    std::jthread writer([fd = pair.client.get()] {
        for (const char c : std::string("abc")) {
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(test::sendAll(fd, &c, 1));
        }
    });
    const auto bytes = Socks5::readExactly(pair.server.get(), 3, 5s);
    writer.join();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
    // Asking for nothing succeeds with an empty result even with no time left, which differs from
    // the missing value that marks a failure.
    EXPECT_EQ(Socks5::readExactly(pair.server.get(), 0, 0ms), Bytes{});
    EXPECT_EQ(Socks5::readExactly(pair.server.get(), 1, 100ms), std::nullopt);  // nothing comes
    ::shutdown(pair.client.get(), SHUT_WR);
    EXPECT_EQ(Socks5::readExactly(pair.server.get(), 1, 5s), std::nullopt);  // end of stream, at once
}

TEST(Socks5, WriteAllFailsOnAClosedPeerWithoutASignal) {
    auto pair = connectedPair();
    // An empty write counts as success.
    EXPECT_TRUE(Socks5::writeAll(pair.server.get(), Bytes{}));
    pair.client.reset();
    // Up to 64 chunks of 64 KiB make 4 MiB. Writing to a closed peer raises SIGPIPE by default,
    // which would end the test program, so reaching the final check shows that the signal was
    // suppressed.
    const Bytes chunk(65536, 7);
    bool failed = false;
    // The first writes may still land in the kernel's buffer; a reset peer fails soon after.
    for (int attempt = 0; attempt < 64 && !failed; ++attempt)
        failed = !Socks5::writeAll(pair.server.get(), chunk);
    EXPECT_TRUE(failed);
}

// A SOCKS5 proxy for tests that connects straight to the target (no SSH), so that a real SOCKS
// client can be checked against the negotiation.
namespace {

// Tries each resolved address in turn until one connects, as "localhost" may give ::1 before
// 127.0.0.1. Returns -1 if the lookup or all attempts fail; otherwise the caller owns the
// descriptor.
int connectTarget(const Socks5::Target& target) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &results) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* entry = results; entry != nullptr && fd < 0; entry = entry->ai_next) {
        fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd >= 0 && ::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            ::close(fd);
            // Without this reset the loop would stop here and return a descriptor that is already
            // closed.
            fd = -1;
        }
    }
    ::freeaddrinfo(results);
    return fd;
}

// Copies bytes both ways until both sides have ended. One side may finish sending first while the
// other direction carries on, as happens when a client closes its half after the request.
void relay(int a, int b, int stopFD) {
    char buffer[16384];
    bool aOpen = true;
    bool bOpen = true;
    while (aOpen || bOpen) {
        // poll() skips negative descriptors, so a side that has ended is masked with -1. Otherwise
        // its end of stream would be reported again and again.
        pollfd entries[3] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}, {stopFD, POLLIN, 0}};
        // Ten seconds without traffic, a poll error or activity on the stop descriptor ends the
        // relay.
        if (::poll(entries, 3, 10'000) <= 0 || entries[2].revents != 0)
            return;
        for (int side = 0; side < 2; ++side) {
            if (entries[side].revents == 0)
                continue;
            const int from = side == 0 ? a : b;
            const int to = side == 0 ? b : a;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            // The client starts out non-blocking, so a wake-up without data is not mistaken for
            // the end of the stream.
            if (n < 0 && errno == EAGAIN)
                continue;
            // End of stream and errors are handled alike: this side is no longer read, and the
            // write half of the other is shut down so that its peer sees the end.
            if (n <= 0) {
                (side == 0 ? aOpen : bOpen) = false;
                ::shutdown(to, SHUT_WR);
            } else {
                ::fcntl(to, F_SETFL, ::fcntl(to, F_GETFL) & ~O_NONBLOCK);
                // The flag cleared above makes a full send buffer hold the relay back instead of
                // failing with EAGAIN.
                if (!test::sendAll(to, buffer, static_cast<std::size_t>(n)))
                    return;
            }
        }
    }
}

class DirectSocksProxy final : public test::LoopbackServer {
public:
    DirectSocksProxy()
        : LoopbackServer([](int client, int stopFD) {
              ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
              // Failures after the greeting become a connect reply carrying their code. A
              // GreetingFailure ends quietly, because at that stage the client is not waiting for
              // a connect reply.
              try {
                  const auto target = Socks5::negotiateSocks(client);
                  const test::SocketHandle upstream(connectTarget(target));
                  if (!upstream.valid())
                      throw Socks5::ConnectFailure(Socks5::ConnectFailure::Kind::general);
                  // Success is reported only once the upstream connection stands. A failed connect
                  // throws instead, and the handler below answers with code 1.
                  if (!Socks5::writeAll(client, Socks5::connectReply(0)))
                      return;
                  relay(client, upstream.get(), stopFD);
              } catch (const Socks5::GreetingFailure&) {
              } catch (const std::exception& error) {
                  (void)Socks5::writeAll(client, Socks5::connectReply(Socks5::replyCode(error)));
              }
          }) {}
};

}  // namespace

TEST(Socks5Live, CurlFetchesThroughTheNegotiation) {
    // The body is 192 relay buffers of 16384 bytes plus 17, so the last read is a partial one and
    // a lost tail would show.
    const std::string body = test::randomBytes(3 * 1024 * 1024 + 17, 5);
    test::LoopbackHTTPServer http(body);
    DirectSocksProxy proxy;
    test::TemporaryDirectory folder;
    const auto output = folder.path() / "page";
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    // With --socks5-hostname curl sends the name to the proxy, while --socks5 resolves it first
    // and sends an address. The two runs therefore cover both forms of request.
    for (const std::string mode : {"--socks5-hostname", "--socks5"}) {
        SCOPED_TRACE(mode);
        const auto result =
            test::runProcess({"curl", "-sS", "--max-time", "30", mode, proxyAddress, "-o", output.string(),
                              "http://localhost:" + std::to_string(http.port()) + "/file"});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        // Compared as a plain condition so that a mismatch does not print megabytes of random
        // bytes.
        EXPECT_TRUE(test::readFile(output) == body);
    }
}

TEST(Socks5Live, RefusedTargetGivesCurlTheGeneralFailureReply) {
    DirectSocksProxy proxy;
    // With no listener on this port the proxy's own connect is refused, which leads to the general
    // failure.
    const auto closedPort = test::freeLoopbackPort();
    const auto result = test::runProcess({"curl", "-sS", "--max-time", "30", "--socks5-hostname",
                                          "127.0.0.1:" + std::to_string(proxy.port()),
                                          "http://localhost:" + std::to_string(closedPort)});
    // curl reports a refused SOCKS5 connect as a proxy failure naming the reply code 1.
    EXPECT_EQ(result.exitStatus, 97) << result.output;
    EXPECT_NE(result.output.find("(1)"), std::string::npos) << result.output;
}

TEST(Socks5, StopEndsAWaitingNegotiation) {
    auto pair = connectedPair();
    std::stop_source stop;
    auto negotiation = std::async(std::launch::async, [&] {
        // The limits of 60 s are far above the 10 s wait below, so only the stop request can end
        // the negotiation in time.
        return negotiate(pair.server.get(), Socks5::Timeouts{60s, 60s}, stop.get_token());
    });
    // Still running after 100 ms shows that it is waiting for the silent client, not that it
    // failed at once.
    EXPECT_EQ(negotiation.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(negotiation.wait_for(10s), std::future_status::ready);
    // A stop during the greeting is reported with the same text as a client that sends nothing.
    EXPECT_EQ(negotiation.get(), Outcome(std::string("invalidHandshake")));
}
