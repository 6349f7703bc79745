/*
 * Adapts the engine's session, tunnel and terminal types to the interfaces a connect attempt works
 * with. The session adapter forwards its calls to one shared engine session, wrapping what comes
 * back and unwrapping the tunnel it is given. The factory makes these sessions with a common
 * host-key store and responder, and opens a tunnel over a session it made earlier, which is how a
 * chain of hosts is built hop by hop.
 */
#include "VelmoraCore/Interface/Connection/SSHConnectParts.hpp"

#include <cstdlib>

#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/ProxyTunnel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

SSHConnectSession::SSHConnectSession(std::shared_ptr<SSHSession> session) : session_(std::move(session)) {}

const std::string& SSHConnectSession::host() const {
    return session_->host();
}

std::uint16_t SSHConnectSession::port() const {
    return session_->port();
}

void SSHConnectSession::connect(double timeout, std::shared_ptr<ConnectTunnel> via) {
    std::shared_ptr<ProxyTunnel> tunnel;
    // The engine needs its own tunnel type, so the adapter is unwrapped here. Without a via the
    // cast yields null and the engine gets a null tunnel.
    if (const auto* own = dynamic_cast<const SSHConnectTunnel*>(via.get()))
        tunnel = own->tunnel;
    session_->connect(timeout, std::move(tunnel));
}

void SSHConnectSession::trustHostKey() {
    session_->trustHostKey();
}

void SSHConnectSession::authenticate(const SSHCredential& credential) {
    session_->authenticate(credential);
}

void SSHConnectSession::authenticate(const std::string& password) {
    session_->authenticate(password);
}

LoginShellAnswer SSHConnectSession::detectLoginShell() {
    return session_->detectLoginShell();
}

std::shared_ptr<ConnectTerminal> SSHConnectSession::openPTY(const std::string& term, int cols, int rows) {
    return std::make_shared<SSHConnectTerminal>(session_->openPTY(term, cols, rows));
}

void SSHConnectSession::disconnect() {
    session_->disconnect();
}

void SSHConnectSession::interrupt() {
    session_->interrupt();
}

double SSHConnectFactory::keepaliveInterval() {
    return NumberParsing::environmentSeconds("VELMORA_KEEPALIVE_SECONDS", 30);
}

HostKeyStore SSHConnectFactory::appHostKeyStore(std::shared_ptr<HostKeysAcceptedThisRun> acceptedThisRun) {
    const char* path = std::getenv("VELMORA_KNOWN_HOSTS");
    if (path != nullptr && *path != '\0')
        return HostKeyStore(std::string(path), false, std::move(acceptedThisRun));
    // Both branches pass acceptedThisRun on, so stores made with the same pointer share the keys
    // accepted during this run.
    return HostKeyStore(std::nullopt, true, std::move(acceptedThisRun));
}

std::shared_ptr<ConnectSession> SSHConnectFactory::makeSession(const std::string& host, std::uint16_t port,
                                                               const std::string& username,
                                                               const std::string& asker) {
    // One responder serves the whole chain; each session's questions say which host asks.
    KeyboardInteractiveResponder named;
    // An empty responder must stay empty: wrapped in the lambda it would look callable to the
    // session and throw std::bad_function_call at the first question.
    if (responder)
        named = [responder = responder, asker](const KeyboardInteractiveChallenge& challenge) {
            // The challenge arrives const, so the asker is set on a copy. The lambda holds its own
            // copies of responder and asker, so it does not depend on the factory's lifetime.
            KeyboardInteractiveChallenge asked = challenge;
            asked.asker = asker;
            return responder(asked);
        };
    return std::make_shared<SSHConnectSession>(
        SSHSession::make(host, port, username, hostKeyStore, keepaliveInterval(), std::move(named)));
}

std::shared_ptr<ConnectTunnel> SSHConnectFactory::openTunnel(const std::shared_ptr<ConnectSession>& over,
                                                             const std::string& host, std::uint16_t port) {
    const auto* own = dynamic_cast<const SSHConnectSession*>(over.get());
    // Reached for a null session as well as for another implementation of the interface, since the
    // cast gives null for both. A tunnel can only run over an engine session.
    if (own == nullptr)
        throw std::logic_error("tunnel over a session of another kind");
    return std::make_shared<SSHConnectTunnel>(ProxyTunnel::open(own->session(), host, port));
}

}  // namespace velmora
