#pragma once

// An SSH server other than OpenSSH on a free 127.0.0.1 port, signing in an account of its own:
// dropbear, tinysshd (one process per connection under tcpserver, OpenSSH's sftp-server as its
// sftp subsystem) or the asyncssh server in asyncssh_server.py. Each gets a fresh Ed25519 host
// key. Started by the constructor, stopped (by pid, then reaped) by the destructor.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"

namespace velmora::test {

enum class InteropServerKind { dropbear, tinysshd, asyncssh };

[[nodiscard]] std::string_view toString(InteropServerKind kind);

class InteropServer final {
public:
    /// Why no InteropServer of `kind` can run here (not root, a program missing); empty when it can.
    [[nodiscard]] static std::string missingReason(InteropServerKind kind);

    explicit InteropServer(InteropServerKind kind);
    InteropServer(const InteropServer&) = delete;
    InteropServer& operator=(const InteropServer&) = delete;
    ~InteropServer();

    [[nodiscard]] InteropServerKind kind() const { return kind_; }
    [[nodiscard]] std::string host() const { return "127.0.0.1"; }
    [[nodiscard]] unsigned short port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return process_ ? process_->pid() : -1; }
    [[nodiscard]] const TestAccount& account() const { return *account_.account(); }
    /// Lets `key` sign in as the account.
    void authorizeKey(const SSHKeyPair& key) const { account_.authorizeKey(key.publicLine); }
    /// A store whose own file in `folder` already trusts the server's host key.
    [[nodiscard]] HostKeyStore trustingStore(const std::filesystem::path& folder) const;
    /// What the server has written to its log so far.
    [[nodiscard]] std::string log() const;

private:
    void start();
    [[nodiscard]] std::vector<std::string> command() const;

    const InteropServerKind kind_;
    OwnTestAccount account_;
    TemporaryDirectory folder_{"velmora-interop"};
    std::string hostKeyLine_;
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace velmora::test
