/*
 * Builds SSH sessions to a test server in stages: a known-hosts file that already holds the
 * server's key, a connection that uses it, then a sign-in with a newly made key. Each later stage
 * calls the one before it.
 */
#include "Support/SessionFixtures.hpp"

#include "Support/Subprocess.hpp"

namespace velmora::test {

HostKeyStore trustingStore(const TestSSHServer& server, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "known_hosts";
    // Known-hosts entries for a chosen port take the form [host]:port, so the key is tied to this
    // server's port.
    writeFile(file, "[" + server.host() + "]:" + std::to_string(server.port()) + " " +
                        server.hostKeyPublicLine() + "\n");
    return HostKeyStore(file.string());
}

std::shared_ptr<SSHSession> connectedSession(const TestSSHServer& server, const std::filesystem::path& folder,
                                             const SessionOptions& options) {
    auto session = SSHSession::make(server.host(), server.port(), options.user, trustingStore(server, folder),
                                    options.keepaliveInterval, options.responder);
    session->connect(10);
    return session;
}

std::shared_ptr<SSHSession> readySession(const TestSSHServer& server, const std::filesystem::path& folder,
                                         const SessionOptions& options) {
    const SSHKeyPair key = generateKey(folder, KeyType::ed25519, "", "session_key");
    // The server has to list the new public key before authenticate offers its private half.
    server.authorizeKey(key);
    auto session = connectedSession(server, folder, options);
    session->authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
    return session;
}

}  // namespace velmora::test
