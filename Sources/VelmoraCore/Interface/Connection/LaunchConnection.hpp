#pragma once

// The connection a script asks for when it starts the program: VELMORA_HOST and VELMORA_USER name
// the server, the other VELMORA_ variables fill in the port and the secrets.

#include <functional>
#include <optional>
#include <string>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"

namespace velmora {

struct LaunchConnection {
    ConnectionDraft draft;
    /// A key path or a password was given: connect at once; else the form opens filled in.
    bool connectsAtOnce = false;

    /// Nothing when the host or the user is missing or blank. `variable` answers an environment
    /// variable's value, or nothing when it is not set.
    [[nodiscard]] static std::optional<LaunchConnection> fromEnvironment(
        const std::function<std::optional<std::string>(const char*)>& variable);
    /// Moves VELMORA_PASSWORD and VELMORA_KEY_PASSPHRASE out of the process environment into the
    /// process's keeping, so that no program started later inherits them, and overwrites their
    /// text where the environment held it. Call it first, before any
    /// other thread exists: changing the environment is not safe while another thread reads it.
    static void takeSecretsFromEnvironment();
    /// The process's own environment, with the secrets taken out of it (now or earlier); they are
    /// handed over once, to this draft, and kept nowhere else.
    [[nodiscard]] static std::optional<LaunchConnection> fromProcessEnvironment();

    /// Overwrites the draft's password and passphrase, once the connection has its own copy.
    void wipeSecrets();

    /// An optional sign and decimal digits with a value in 0…65535 ("-" only for 0); else 22.
    [[nodiscard]] static std::uint16_t port(const std::optional<std::string>& text);
};

}  // namespace velmora
