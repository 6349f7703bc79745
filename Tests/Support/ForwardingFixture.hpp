#pragma once

// A real sshd on loopback that allows TCP forwarding, and a session signed in to it with a fresh
// key (its host key trusted into a known-hosts file of the test's own home).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/SSH/SSHCredential.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora::test {

inline SSHServerOptions forwardingServerOptions() {
    SSHServerOptions options;
    options.allowTcpForwarding = true;
    return options;
}

/// Polls `condition` until it holds or `timeout` passes (for state that offers nothing to wait on).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ForwardingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.authorizeKey(key);
        session = signedInSession();
    }
    void TearDown() override {
        if (session)
            session->disconnect();
    }

    /// A new session to the same server, connected, trusted and signed in.
    [[nodiscard]] std::shared_ptr<SSHSession> signedInSession() const {
        auto made = SSHSession::make(server.host(), server.port(), TestSSHServer::loginUser(), store, 0);
        signIn(*made);
        return made;
    }
    void signIn(SSHSession& target) const {
        try {
            target.connect(10);
        } catch (const SSHError& error) {
            // The first connection meets an unknown host key; later ones find it trusted.
            if (error.hostKeyProblem() != SSHError::HostKeyProblem::unknown)
                throw;
            target.trustHostKey();
        }
        target.authenticate(SSHCredential::fromPrivateKey(key.privateKey.string()));
    }

    TemporaryHome home;
    TestSSHServer server{forwardingServerOptions()};
    SSHKeyPair key = generateKey(home.path(), KeyType::ed25519);
    HostKeyStore store{(home.path() / "known_hosts").string()};
    std::shared_ptr<SSHSession> session;
};

}  // namespace velmora::test
