#pragma once

// One forwarding rule as a value: its kind, where it listens and where it forwards to, the parser
// for the one-line form users type ("8080:localhost:80", "D 1080", "R 9000:localhost:3000"), the
// canonical line that identifies and stores it, and the texts that warn about network exposure.
// Plain values; any thread.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

enum class PortForwardKind { local, dynamic, remote };

inline constexpr std::array<PortForwardKind, 3> allPortForwardKinds{
    PortForwardKind::local, PortForwardKind::dynamic, PortForwardKind::remote};

[[nodiscard]] std::string toString(PortForwardKind kind);
[[nodiscard]] std::optional<PortForwardKind> portForwardKindFromString(std::string_view text);
/// The Chinese label of a kind ("本地转发", "动态 SOCKS", "远端转发").
[[nodiscard]] std::string displayName(PortForwardKind kind);

/// A forwarding failure; `what()` is the Chinese message the user sees.
class PortForwardSpecError final : public std::exception {
public:
    explicit PortForwardSpecError(std::string message) : message(std::move(message)) {}
    [[nodiscard]] const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const PortForwardSpecError& other) const { return message == other.message; }

    std::string message;
};

struct PortForwardSpec {
    PortForwardKind kind = PortForwardKind::local;
    std::string bindHost;
    std::uint16_t bindPort = 0;
    std::optional<std::string> targetHost;
    std::optional<std::uint16_t> targetPort;

    /// Parses one rule line; `defaultKind` applies when the line has no "L ", "D " or "R " prefix.
    /// Throws PortForwardSpecError naming the fault with a correct example.
    [[nodiscard]] static PortForwardSpec parse(std::string_view text, PortForwardKind defaultKind);
    /// A port field: optional '+' and decimal digits, 1 to 65535; nullopt otherwise.
    [[nodiscard]] static std::optional<std::uint16_t> parsePort(std::string_view text);

    /// The canonical line; also the rule's identity and its stored form.
    [[nodiscard]] std::string displayText() const;
    [[nodiscard]] std::string id() const { return displayText(); }

    /// Exactly "127.0.0.1", "localhost" or "::1".
    [[nodiscard]] bool isLoopbackOnly() const;
    /// Empty, "*" or "0.0.0.0".
    [[nodiscard]] bool bindsAllInterfaces() const;
    /// Other machines can reach the listener: every bind address that is not a loopback one.
    [[nodiscard]] bool isNetworkExposed() const;
    /// Present for exposed rules: what the exposure means, shown before such a rule starts.
    [[nodiscard]] std::optional<std::string> networkExposureWarning() const;
    /// Present for exposed rules: a short note for the rule's state.
    [[nodiscard]] std::optional<std::string> networkExposureSummary() const;

    bool operator==(const PortForwardSpec&) const = default;
};

}  // namespace velmora
