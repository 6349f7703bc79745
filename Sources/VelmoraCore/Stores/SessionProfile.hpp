#pragma once

// A saved connection (`SessionProfile`), how it signs in (`SessionAuthMode`), and the two lists the
// session file holds (`SessionLibrary`). Plain values; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/SSH/SSHAuthMethod.hpp"
#include "VelmoraCore/Stores/ProxyJumpHop.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

/// A profile signs in with the session's own methods, so both name the same enum.
using SessionAuthMode = SSHAuthMethod;
inline constexpr const auto& allSessionAuthModes = allSSHAuthMethods;

struct SessionProfile {
    using Time = std::chrono::system_clock::time_point;

    Uuid id;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    SessionAuthMode authMode = SessionAuthMode::password;
    std::optional<std::string> privateKeyPath;
    std::optional<std::string> publicKeyPath;
    /// The jump-host chain as `ProxyJumpHop::parseChain` reads it.
    std::optional<std::string> proxyJump;
    /// When a connection with this profile last succeeded; set on recents.
    std::optional<Time> lastUsedAt;

    SessionProfile() = default;
    /// An absent name becomes "username@host". Nothing is trimmed or checked.
    SessionProfile(Uuid id, std::optional<std::string> name, std::string host, std::uint16_t port,
                   std::string username, SessionAuthMode authMode, std::optional<std::string> privateKeyPath,
                   std::optional<std::string> publicKeyPath, std::optional<std::string> proxyJump,
                   std::optional<Time> lastUsedAt);

    /// "user@host", with ":port" when the port is not 22.
    [[nodiscard]] std::string endpointDescription() const;
    /// The parsed jump chain; empty when there is none or it does not parse.
    [[nodiscard]] std::vector<ProxyJumpHop> proxyHops() const;
    [[nodiscard]] bool hasInvalidProxyJump() const;
    /// Same host, port and user name (exact letter case, canonically equivalent text).
    [[nodiscard]] bool isSameEndpoint(const SessionProfile& other) const;

    /// All ten fields equal; texts compare by canonical equivalence.
    friend bool operator==(const SessionProfile& a, const SessionProfile& b);
};

struct SessionLibrary {
    /// Read and written back unchanged; never compared.
    std::int64_t version = 1;
    std::vector<SessionProfile> bookmarks;
    /// Newest first.
    std::vector<SessionProfile> recents;

    [[nodiscard]] static SessionLibrary empty() { return {}; }
    bool operator==(const SessionLibrary&) const = default;
};

}  // namespace velmora
