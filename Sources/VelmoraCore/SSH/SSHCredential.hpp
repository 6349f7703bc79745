#pragma once

// What a session signs in with. Holds secrets: never log or print it.

#include <optional>
#include <string>

#include "VelmoraCore/SSH/SSHAuthMethod.hpp"

namespace velmora {

struct SSHCredential {
    using Kind = SSHAuthMethod;

    Kind kind = Kind::agent;
    std::string password;                      // password
    std::string privateKeyPath;                // privateKey; a leading "~" is the home folder
    std::optional<std::string> publicKeyPath;  // privateKey
    std::optional<std::string> passphrase;     // privateKey

    [[nodiscard]] static SSHCredential fromPassword(std::string password) {
        SSHCredential credential;
        credential.kind = Kind::password;
        credential.password = std::move(password);
        return credential;
    }
    [[nodiscard]] static SSHCredential fromPrivateKey(std::string privateKeyPath,
                                                      std::optional<std::string> publicKeyPath = std::nullopt,
                                                      std::optional<std::string> passphrase = std::nullopt) {
        SSHCredential credential;
        credential.kind = Kind::privateKey;
        credential.privateKeyPath = std::move(privateKeyPath);
        credential.publicKeyPath = std::move(publicKeyPath);
        credential.passphrase = std::move(passphrase);
        return credential;
    }
    [[nodiscard]] static SSHCredential fromAgent() { return {}; }
};

}  // namespace velmora
