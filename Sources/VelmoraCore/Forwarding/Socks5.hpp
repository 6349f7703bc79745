#pragma once

// The server side of SOCKS version 5 for dynamic forwarding: no authentication (method 0) only,
// CONNECT only, IPv4, domain-name (left for the server to resolve) and IPv6 destinations, replies
// with codes 0, 1 and 7 and a zero bound address. Message builders and parsers are pure; the
// socket operations block the calling thread (each client runs on its own thread) on a
// non-blocking socket with their own time limits. Stateless; any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora::Socks5 {

/// Where a CONNECT request wants to go: dotted IPv4, IPv6 text or a domain name as sent.
struct Target {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Target&) const = default;
};

/// A request that cannot be served; `repCode` is the reply code the client gets.
class ConnectFailure final : public std::exception {
public:
    enum class Kind { general, commandNotSupported };
    explicit ConnectFailure(Kind kind) : kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::uint8_t repCode() const { return kind_ == Kind::general ? 1 : 7; }
    /// The case name, which is what a rule records as its last error.
    [[nodiscard]] const char* what() const noexcept override;
    bool operator==(const ConnectFailure&) const = default;

private:
    Kind kind_;
};

/// The greeting failed; the client gets no final reply.
class GreetingFailure final : public std::exception {
public:
    enum class Kind { invalidHandshake, noAuthMethod, writeFailed };
    explicit GreetingFailure(Kind kind) : kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const char* what() const noexcept override;
    bool operator==(const GreetingFailure&) const = default;

private:
    Kind kind_;
};

/// Method selection: 5 0 when no-authentication was offered, else 5 255.
[[nodiscard]] std::array<std::uint8_t, 2> greetingReply(bool acceptNoAuth);
/// The 10-byte reply with `code`; the bound address and port are always zero.
[[nodiscard]] std::array<std::uint8_t, 10> connectReply(std::uint8_t code);
/// The target of a whole CONNECT request (header, address, port); nullopt when invalid.
[[nodiscard]] std::optional<Target> parseConnectRequest(std::span<const std::uint8_t> request);
/// Bytes of address and port after the 4-byte header; nullopt when that cannot be told yet.
[[nodiscard]] std::optional<std::size_t> expectedAddressLength(std::span<const std::uint8_t> header);
/// The reply code for a failure: a ConnectFailure's own, 1 for anything else.
[[nodiscard]] std::uint8_t replyCode(const std::exception& error);

struct Timeouts {
    // Each read has its own limit. A client that connects and says nothing is dropped after the
    // greeting limit; the request may take longer (a person may be typing into a tool).
    std::chrono::milliseconds greeting{5000};
    std::chrono::milliseconds request{10000};
};

/// Runs greeting, method selection and request on a non-blocking client socket and returns the
/// target. Writes the method selection, never the final reply. Throws GreetingFailure,
/// ConnectFailure or PortForwardSpecError("SOCKS 请求读取失败"). Bytes after the request stay
/// unread for the pump. A stop request ends a wait at once, as a time-out would.
[[nodiscard]] Target negotiateSocks(int clientFD, const Timeouts& timeouts = {}, std::stop_token stop = {});

/// Exactly `count` bytes from a non-blocking socket within `timeout`; nullopt on end of stream,
/// error, time-out, or `wakeFD` turning readable.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readExactly(int fd, std::size_t count,
                                                                   std::chrono::milliseconds timeout,
                                                                   int wakeFD = -1);
/// Writes every byte to a non-blocking socket; false when a write fails or stays blocked a second.
[[nodiscard]] bool writeAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace velmora::Socks5
