#pragma once

// Sessions to a TestSSHServer for tests that need one connected (host key trusted) or signed in.

#include <filesystem>
#include <memory>
#include <string>

#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora::test {

/// A store whose own file (in `folder`) already trusts the server's host key.
HostKeyStore trustingStore(const TestSSHServer& server, const std::filesystem::path& folder);

struct SessionOptions {
    std::string user = TestSSHServer::loginUser();
    double keepaliveInterval = 0;
    KeyboardInteractiveResponder responder;
};

/// Connected, not signed in.
std::shared_ptr<SSHSession> connectedSession(const TestSSHServer& server, const std::filesystem::path& folder,
                                             const SessionOptions& options = {});

/// Connected and signed in as the current user with a fresh Ed25519 key made in `folder`.
std::shared_ptr<SSHSession> readySession(const TestSSHServer& server, const std::filesystem::path& folder,
                                         const SessionOptions& options = {});

}  // namespace velmora::test
