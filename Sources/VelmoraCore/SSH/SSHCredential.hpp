#pragma once

// What a session signs in with. Holds secrets: never log or print it.

#include <cstddef>
#include <optional>
#include <string>

#include "VelmoraCore/SSH/SSHAuthMethod.hpp"

namespace velmora {

struct SSHCredential {
    using Kind = SSHAuthMethod;

    /// The longest password a sign-in sends, in bytes: SSH guarantees messages of 32768 bytes,
    /// and libssh2 refuses a longer one. A longer password is refused whole, never cut.
    static constexpr std::size_t longestPassword = 32768;
    /// Why a password of `bytes` bytes is not sent.
    [[nodiscard]] static std::string tooLongPasswordText(std::size_t bytes) {
        return "密码过长：共 " + std::to_string(bytes) + " 字节，SSH 最多能发送 " +
               std::to_string(longestPassword) + " 字节。密码不会被截短，请检查粘贴的内容";
    }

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
