#pragma once

// How a session signs in. The one list of methods: a saved profile stores it and a credential
// carries it, so a new method is added here and in the code that handles it. Any thread.

#include <array>
#include <optional>
#include <string_view>

namespace velmora {

enum class SSHAuthMethod { password, privateKey, agent };

/// The order in which the connection form lists the methods.
inline constexpr std::array<SSHAuthMethod, 3> allSSHAuthMethods{
    SSHAuthMethod::password, SSHAuthMethod::privateKey, SSHAuthMethod::agent};

/// The stored text: the case name.
[[nodiscard]] std::string_view toString(SSHAuthMethod method);
[[nodiscard]] std::optional<SSHAuthMethod> sshAuthMethodFromString(std::string_view text);
/// The menu text.
[[nodiscard]] std::string_view title(SSHAuthMethod method);

}  // namespace velmora
