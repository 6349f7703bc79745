#pragma once

// The engine's sessions and tunnels behind the connect attempt's interfaces.

#include <memory>
#include <optional>
#include <string>

#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/SSH/KeyboardInteractive.hpp"

namespace velmora {

class PTYChannel;
class ProxyTunnel;
class SSHSession;

class SSHConnectTunnel final : public ConnectTunnel {
public:
    explicit SSHConnectTunnel(std::shared_ptr<ProxyTunnel> tunnel) : tunnel(std::move(tunnel)) {}
    const std::shared_ptr<ProxyTunnel> tunnel;
};

class SSHConnectTerminal final : public ConnectTerminal {
public:
    explicit SSHConnectTerminal(std::shared_ptr<PTYChannel> channel) : channel(std::move(channel)) {}
    const std::shared_ptr<PTYChannel> channel;
};

class SSHConnectSession final : public ConnectSession {
public:
    explicit SSHConnectSession(std::shared_ptr<SSHSession> session);
    [[nodiscard]] const std::shared_ptr<SSHSession>& session() const { return session_; }

    [[nodiscard]] const std::string& host() const override;
    [[nodiscard]] std::uint16_t port() const override;
    void connect(double timeout, std::shared_ptr<ConnectTunnel> via) override;
    void trustHostKey() override;
    void authenticate(const SSHCredential& credential) override;
    void authenticate(const std::string& password) override;
    [[nodiscard]] LoginShellAnswer detectLoginShell() override;
    [[nodiscard]] std::shared_ptr<ConnectTerminal> openPTY(const std::string& term, int cols,
                                                           int rows) override;
    void disconnect() override;
    void interrupt() override;

private:
    const std::shared_ptr<SSHSession> session_;
};

/// Makes engine sessions with one host-key store and responder, and opens engine tunnels.
class SSHConnectFactory final : public ConnectSessionFactory, public ConnectTunnelOpener {
public:
    /// Seconds between keepalives of the app's sessions: 30, or whole seconds from 1 to 300 in
    /// VELMORA_KEEPALIVE_SECONDS (read for each session made). A server silent for three of them
    /// is given up.
    [[nodiscard]] static double keepaliveInterval();

    SSHConnectFactory(HostKeyStore hostKeyStore, KeyboardInteractiveResponder responder)
        : hostKeyStore(std::move(hostKeyStore)), responder(std::move(responder)) {}

    /// The store the app's sessions use: $VELMORA_KNOWN_HOSTS alone when it is set and not empty,
    /// else the app's own file and the user's OpenSSH file. `acceptedThisRun` holds the keys accepted
    /// while the own file could not be read, for every attempt of the run.
    [[nodiscard]] static HostKeyStore appHostKeyStore(
        std::shared_ptr<HostKeysAcceptedThisRun> acceptedThisRun = nullptr);

    [[nodiscard]] std::shared_ptr<ConnectSession> makeSession(const std::string& host, std::uint16_t port,
                                                              const std::string& username,
                                                              const std::string& asker) override;
    [[nodiscard]] std::shared_ptr<ConnectTunnel> openTunnel(const std::shared_ptr<ConnectSession>& over,
                                                            const std::string& host,
                                                            std::uint16_t port) override;

private:
    const HostKeyStore hostKeyStore;
    const KeyboardInteractiveResponder responder;
};

}  // namespace velmora
