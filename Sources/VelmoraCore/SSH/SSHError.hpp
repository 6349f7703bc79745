#pragma once

// The SSH engine's one failure type, the host key a server presented, and the title/detail pair a
// failure is shown with. Plain values: made and read on any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

/// A server's host key as read right after the handshake.
struct HostKeyInfo {
    std::string host;  // as the user gave it
    std::uint16_t port = 22;
    std::vector<std::uint8_t> keyData;  // the SSH wire blob
    std::int32_t keyType = 0;           // libssh2's host-key type number

    /// "SHA256:" + unpadded Base64 of the blob's SHA-256, as OpenSSH prints it.
    [[nodiscard]] std::string fingerprint() const;
    [[nodiscard]] static std::string fingerprint(std::span<const std::uint8_t> keyBlob);
    /// `host` for port 22, else "[host]:port".
    [[nodiscard]] std::string knownHostsHost() const;
    [[nodiscard]] std::string keyTypeName() const;
    /// False for hosts that would change how a known_hosts line reads (white space, controls, ",").
    [[nodiscard]] bool isValidHostNameForKnownHosts() const;

    bool operator==(const HostKeyInfo&) const = default;
};

struct SSHGuidance {
    std::string title;
    std::string detail;
    bool operator==(const SSHGuidance&) const = default;
};

class SSHError final : public std::exception {
public:
    enum class Kind {
        dns,
        socket,
        timeout,
        handshake,
        hostKey,
        authentication,
        channel,
        notReady,
        protocolViolation
    };
    /// `revoked`: a known_hosts file marks the presented key `@revoked` for the host.
    enum class HostKeyProblem { unknown, mismatch, revoked };
    /// Sign-in failures whose cause is known better than "the server said no".
    enum class AuthenticationProblem {
        keyPassphrase,   // the key file could not be decrypted: no or a wrong passphrase
        tooManyAttempts  // the server hung up after its limit of attempts
    };

    SSHError(Kind kind, std::int32_t code, std::string context, std::string message,
             std::optional<HostKeyInfo> hostKey = std::nullopt,
             std::optional<HostKeyProblem> hostKeyProblem = std::nullopt);

    [[nodiscard]] static SSHError hostKeyUnknown(const HostKeyInfo& key);
    /// A key other than the recorded one; `file` and `line` (from 1) name the record that
    /// disagrees when it was found.
    [[nodiscard]] static SSHError hostKeyMismatch(const HostKeyInfo& key, const std::string& expected,
                                                  const std::string& file = {}, int line = 0);
    /// A key listed as revoked in `file`: refused like a mismatch, never to be trusted.
    [[nodiscard]] static SSHError hostKeyRevoked(const HostKeyInfo& key, const std::string& file);
    /// A sign-in failure of kind authentication whose guidance shows `explanation` (what happened
    /// and what to do, in the user's words) above the technical line.
    [[nodiscard]] static SSHError authentication(AuthenticationProblem problem, std::int32_t code,
                                                 std::string context, std::string message,
                                                 std::string explanation);
    [[nodiscard]] static SSHError timeout(std::string context);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::int32_t code() const { return code_; }
    [[nodiscard]] const std::string& context() const { return context_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::optional<HostKeyInfo>& hostKey() const { return hostKey_; }
    [[nodiscard]] const std::optional<HostKeyProblem>& hostKeyProblem() const { return hostKeyProblem_; }
    [[nodiscard]] const std::optional<AuthenticationProblem>& authenticationProblem() const {
        return authenticationProblem_;
    }

    /// context + "失败（" + code + "）：" + message.
    [[nodiscard]] const std::string& description() const { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    /// The title and detail shown when a connection to host:port as `username` fails this way.
    [[nodiscard]] SSHGuidance guidance(const std::string& host, std::uint16_t port,
                                       const std::optional<std::string>& username) const;

private:
    [[nodiscard]] SSHGuidance socketGuidance(const std::string& target, const std::string& technical) const;

    Kind kind_;
    std::int32_t code_;
    std::string context_;
    std::string message_;
    std::optional<HostKeyInfo> hostKey_;
    std::optional<HostKeyProblem> hostKeyProblem_;
    std::optional<AuthenticationProblem> authenticationProblem_;
    // Set with a problem whose guidance says more than its kind's stock text.
    std::string explanation_;
    std::string description_;
};

/// The system's failure for an errno value in the user's words (SystemErrorText).
[[nodiscard]] std::string systemErrorText(int code);

}  // namespace velmora
