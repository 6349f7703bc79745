// A second connection to the same server with what this session signed in with: some servers
// (tinysshd) take one session channel per connection, and the terminal holds it.

#include <utility>

#include "VelmoraCore/SSH/ProxyTunnel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/SecretMemory.hpp"

namespace velmora {

namespace {

void wipe(SSHCredential& credential) noexcept {
    SecretMemory::wipe(credential.password);
    if (credential.passphrase)
        SecretMemory::wipe(*credential.passphrase);
}

// Overwrites a copy of the credential however its scope ends.
class CredentialCopy final {
public:
    explicit CredentialCopy(SSHCredential credential) : value(std::move(credential)) {}
    CredentialCopy(const CredentialCopy&) = delete;
    CredentialCopy& operator=(const CredentialCopy&) = delete;
    ~CredentialCopy() { wipe(value); }
    SSHCredential value;
};

}  // namespace

void SSHSession::forgetSignInCredential() noexcept {
    const std::lock_guard lock(mutex_);
    if (signInCredential_)
        wipe(*signInCredential_);
    signInCredential_.reset();
}

std::shared_ptr<SSHSession> SSHSession::openSecondConnection(double timeout) {
    const char* context = "打开第二条连接";
    std::optional<CredentialCopy> credential;
    std::optional<HostKeyInfo> trustedKey;
    std::shared_ptr<SSHSession> jump;
    {
        const auto guard = operation();
        {
            const std::lock_guard lock(mutex_);
            if (state_ != SessionState::ready || !signInCredential_ || !hostKey_)
                throw SSHError(SSHError::Kind::notReady, -1, context, "SSH 会话尚未认证");
            credential.emplace(*signInCredential_);
            trustedKey = hostKey_;
        }
        if (tunnel)
            jump = tunnel->jump();
    }
    // No responder: the user is never asked again; a server that wants more than the kept
    // credential refuses this connection.
    const std::shared_ptr<SSHSession> second =
        SSHSession::make(host_, port_, username_, hostKeyStore_, keepaliveInterval_, {});
    try {
        std::shared_ptr<ProxyTunnel> via;
        if (jump)
            via = ProxyTunnel::open(jump, host_, port_);
        // The store's own check first: an unknown or changed key fails here as it would for the
        // first connection.
        second->connect(timeout, std::move(via));
        const std::optional<HostKeyInfo> key = second->hostKey();
        if (!key || key->keyData != trustedKey->keyData || key->keyType != trustedKey->keyType)
            throw SSHError(SSHError::Kind::hostKey, -1, context, "服务器密钥与本标签页已信任的不一致", key);
        second->authenticate(credential->value);
    } catch (...) {
        second->disconnect();
        throw;
    }
    return second;
}

}  // namespace velmora
