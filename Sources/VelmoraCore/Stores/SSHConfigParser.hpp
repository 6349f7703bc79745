#pragma once

// Reads the user's OpenSSH client configuration (with its Include files) and turns every concrete
// host alias into an `SSHConfigEntry`. Only what a profile can hold is understood: HostName, User,
// Port, IdentityFile and ProxyJump inside Host blocks, with OpenSSH's pattern matching and
// first-value-wins merging. Stateless; any thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Stores/ProxyJumpHop.hpp"
#include "VelmoraCore/Stores/SessionProfile.hpp"

namespace velmora {

struct SSHConfigEntry {
    std::string alias;
    std::string hostName;
    std::string user;
    std::uint16_t port = 22;
    std::optional<std::string> identityFile;
    std::optional<std::string> proxyJump;
    /// When the jump hosts' own ProxyJump lines come back to an alias already on the way, the
    /// circle of aliases ("a", "b", "a"); the chain cannot be resolved and `proxyJump` keeps the
    /// text as written. Empty otherwise.
    std::vector<std::string> proxyJumpLoop;

    /// The jump chain; empty when there is none or it does not parse.
    [[nodiscard]] std::vector<ProxyJumpHop> proxyChain() const;
    [[nodiscard]] bool hasInvalidProxyJump() const;
    /// A new profile (fresh id) named after the alias: private-key sign-in when an identity file is
    /// given (its leading "~" expanded), otherwise password.
    [[nodiscard]] SessionProfile profile() const;

    bool operator==(const SSHConfigEntry&) const = default;
};

/// The top configuration file could not be read as UTF-8 text.
class SSHConfigReadError final : public std::exception {
public:
    SSHConfigReadError(std::string path, std::string message);
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string path_;
    std::string message_;
    std::string description_;
};

namespace SSHConfigParser {

/// ~/.ssh/config
[[nodiscard]] std::filesystem::path defaultConfigURL();

/// Loads the file and everything it includes (up to 16 levels, each file once) and parses it.
/// Throws `SSHConfigReadError` when the top file, or a file (not a folder) it Includes, is there but
/// cannot be read (a pipe or device, no permission, far too large, not UTF-8); parsing never fails.
[[nodiscard]] std::vector<SSHConfigEntry> parse(const std::filesystem::path& fileURL);

/// Parses a text; Include lines are not followed.
[[nodiscard]] std::vector<SSHConfigEntry> parseText(std::string_view text);

/// "%h"/"%n" → alias, "%r" → user (or the login name), "%p" → port (or 22), "%%" → "%".
[[nodiscard]] std::string expand(std::string_view text, const std::string& alias,
                                 const std::optional<std::string>& user, std::optional<std::uint16_t> port);

}  // namespace SSHConfigParser

}  // namespace velmora
