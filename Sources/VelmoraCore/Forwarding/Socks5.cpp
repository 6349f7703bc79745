/*
 * Speaks the server side of the SOCKS5 handshake on an accepted client socket and finds out where
 * the client wants to go. `negotiateSocks` drives it: it reads the greeting, answers with a
 * method, reads the request and returns the target. It sends no connect reply; `connectReply`
 * builds that answer and `replyCode` picks its code from an exception. Reads take exact byte
 * counts, so whatever a client sends after its request stays in the socket. The parsers work on
 * bytes already collected and do no I/O.
 */
#include "VelmoraCore/Forwarding/Socks5.hpp"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Support/StopWake.hpp"

namespace velmora::Socks5 {

namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kIPv4 = 1;
constexpr std::uint8_t kDomainName = 3;
constexpr std::uint8_t kIPv6 = 4;
// A stalled write gives up after this long without progress; the client is not reading.
constexpr int kWriteStallMilliseconds = 1000;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        // `minimum` is the smallest value that needs this length; a smaller one is an overlong
        // form. C0 80 decodes to 0, below 0x80, and is refused.
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a name cut off inside a character is
        // refused without reading past its end.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, above the Unicode
        // range; both are refused.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Ports travel high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080. The caller must have checked
// that both bytes are there.
std::uint16_t portAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// The method selection that refuses every offered method; its write result does not matter,
// the client is dropped either way.
void refuseMethods(int fd) {
    const auto reply = greetingReply(false);
    (void)writeAll(fd, reply);
}

}  // namespace

const char* ConnectFailure::what() const noexcept {
    return kind_ == Kind::general ? "general" : "commandNotSupported";
}

const char* GreetingFailure::what() const noexcept {
    switch (kind_) {
        case Kind::invalidHandshake:
            return "invalidHandshake";
        case Kind::noAuthMethod:
            return "noAuthMethod";
        case Kind::writeFailed:
            return "writeFailed";
    }
    return "invalidHandshake";
}

std::array<std::uint8_t, 2> greetingReply(bool acceptNoAuth) {
    return {kVersion, acceptNoAuth ? kNoAuthentication : kNoAcceptableMethod};
}

// The bound address and port are sent as zeros in IPv4 form, so the reply is ten bytes long
// whatever address type the request used.
std::array<std::uint8_t, 10> connectReply(std::uint8_t code) {
    return {kVersion, code, 0, kIPv4, 0, 0, 0, 0, 0, 0};
}

// Expects the whole request in one piece. The third byte is not looked at, and extra bytes at the
// end are ignored.
std::optional<Target> parseConnectRequest(std::span<const std::uint8_t> request) {
    if (request.size() < 4 || request[0] != kVersion || request[1] != kConnect)
        return std::nullopt;
    Target target;
    switch (request[3]) {
        case kIPv4:
            // Four header bytes, four address bytes and two port bytes make 10. The same sum with
            // a 16-byte IPv6 address gives the 22 below.
            if (request.size() < 10)
                return std::nullopt;
            target.host = std::to_string(request[4]) + "." + std::to_string(request[5]) + "." +
                          std::to_string(request[6]) + "." + std::to_string(request[7]);
            target.port = portAt(request, 8);
            break;
        case kDomainName: {
            if (request.size() < 5 || request[4] == 0)
                return std::nullopt;
            const std::size_t length = request[4];
            // Header, length byte, name and port take 4 + 1 + length + 2 bytes. A four-letter name
            // needs 11: the name starts at 5 and the port at 9.
            if (request.size() < length + 7)
                return std::nullopt;
            const auto name = request.subspan(5, length);
            if (!isValidUTF8(name))
                return std::nullopt;
            target.host.assign(name.begin(), name.end());
            target.port = portAt(request, length + 5);
            break;
        }
        case kIPv6: {
            if (request.size() < 22)
                return std::nullopt;
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET6, request.data() + 4, text, sizeof text) == nullptr)
                return std::nullopt;
            target.host = text;
            target.port = portAt(request, 20);
            break;
        }
        default:
            return std::nullopt;
    }
    // Port 0 cannot be connected to, so it is refused for all three address types.
    if (target.port == 0 || target.host.empty())
        return std::nullopt;
    return target;
}

// Says how many bytes are still to be read, port included. For IP addresses that is counted after
// the four header bytes, for a domain name after the length byte, so a name needs five header
// bytes here and gives nothing with four.
std::optional<std::size_t> expectedAddressLength(std::span<const std::uint8_t> header) {
    if (header.size() < 4)
        return std::nullopt;
    switch (header[3]) {
        case kIPv4:
            return 6;
        case kIPv6:
            return 18;
        case kDomainName:
            if (header.size() < 5)
                return std::nullopt;
            return std::size_t{header[4]} + 2;
        default:
            return std::nullopt;
    }
}

// Any exception other than a `ConnectFailure` is answered with 1, the general failure of SOCKS5.
std::uint8_t replyCode(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const ConnectFailure*>(&error))
        return failure->repCode();
    return 1;
}

// The deadline covers the whole count and does not restart with each piece. It and `wakeFD` act
// only once `recv` would block, so `fd` must be non-blocking. Bytes taken before a failure are
// lost, so the stream cannot be picked up again after an empty result.
std::optional<std::vector<std::uint8_t>> readExactly(int fd, std::size_t count,
                                                     std::chrono::milliseconds timeout, int wakeFD) {
    std::vector<std::uint8_t> bytes;
    // Nothing to read counts as success: an empty vector, not an empty optional.
    if (count < 1)
        return bytes;
    bytes.resize(count);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t collected = 0;
    while (collected < count) {
        const ssize_t n = ::recv(fd, bytes.data() + collected, count - collected, 0);
        if (n > 0) {
            collected += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return std::nullopt;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // Rounded up, so that a remainder below one millisecond still waits instead of spinning
        // through polls of zero length.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFD, POLLIN, 0}};
        const int ready = ::poll(entries, 2, static_cast<int>(std::max<long long>(remaining, 1)));
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake wins even if data arrived at the same moment. A closed or failed client also
        // ends the poll, and the next `recv` then reports it.
        if (ready <= 0 || entries[1].revents != 0)
            return std::nullopt;
    }
    return bytes;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd entry{fd, POLLOUT, 0};
        int ready = 0;
        do {
            // Each stall gets the full wait again, so a slow client that keeps reading is not cut
            // off. No stop request is watched here.
            ready = ::poll(&entry, 1, kWriteStallMilliseconds);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
    }
    return true;
}

// Each read below has its own timeout, so the whole handshake may take several of them. A stop, a
// timeout and a closed client look alike here: the read gives nothing and the step fails.
Target negotiateSocks(int clientFD, const Timeouts& timeouts, std::stop_token stop) {
    using Greeting = GreetingFailure::Kind;
    const StopWake wake(std::move(stop));
    const auto readExactly = [&](std::size_t count, std::chrono::milliseconds timeout) {
        // The qualified name reaches the function; the bare one would mean this lambda.
        return Socks5::readExactly(clientFD, count, timeout, wake.fd());
    };
    const auto greeting = readExactly(2, timeouts.greeting);
    if (!greeting || (*greeting)[0] != kVersion)
        throw GreetingFailure(Greeting::invalidHandshake);
    const std::size_t methodCount = (*greeting)[1];
    if (methodCount == 0) {
        refuseMethods(clientFD);
        throw GreetingFailure(Greeting::noAuthMethod);
    }
    const auto methods = readExactly(methodCount, timeouts.greeting);
    // The bytes 05 02 00 02 offer methods 0 and 2 and pass. 05 01 02 offers only method 2 and is
    // answered with 05 FF. A method list that never fully arrives gets the same refusal.
    if (!methods || std::find(methods->begin(), methods->end(), kNoAuthentication) == methods->end()) {
        refuseMethods(clientFD);
        throw GreetingFailure(Greeting::noAuthMethod);
    }
    if (!writeAll(clientFD, greetingReply(true)))
        throw GreetingFailure(Greeting::writeFailed);

    auto request = readExactly(4, timeouts.request);
    if (!request)
        throw PortForwardSpecError("SOCKS 请求读取失败");
    // Checked before the address is read, so an unsupported command gets its own failure and not
    // the general one.
    if ((*request)[1] != kConnect)
        throw ConnectFailure(ConnectFailure::Kind::commandNotSupported);

    const auto append = [&](std::size_t count) {
        const auto more = readExactly(count, timeouts.request);
        if (!more)
            throw ConnectFailure(ConnectFailure::Kind::general);
        request->insert(request->end(), more->begin(), more->end());
    };
    if ((*request)[3] == kDomainName) {
        // The name's length is not among the first four bytes, so it is fetched alone. The next
        // read then takes the name and the port, at most 255 + 2 bytes.
        append(1);
        if (request->back() == 0)
            throw ConnectFailure(ConnectFailure::Kind::general);
        append(std::size_t{request->back()} + 2);
    } else {
        const auto rest = expectedAddressLength(*request);
        if (!rest)
            throw ConnectFailure(ConnectFailure::Kind::general);
        append(*rest);
    }
    // Faults not tested so far surface here: a wrong version byte in the request, a name that is
    // not UTF-8, or port 0.
    auto target = parseConnectRequest(*request);
    if (!target)
        throw ConnectFailure(ConnectFailure::Kind::general);
    return std::move(*target);
}

}  // namespace velmora::Socks5
