#pragma once

// A real OpenSSH sshd on a free 127.0.0.1 port, with fresh host keys and a configuration of its
// own in a temporary folder. Started by the constructor, stopped (by pid, then reaped) by the
// destructor. Its `-e` log stays readable for assertions.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Subprocess.hpp"
#include "Support/TestAccount.hpp"

namespace velmora::test {

enum class KeyType { ed25519, rsa, ecdsa };

struct SSHKeyPair {
    std::filesystem::path privateKey;
    std::filesystem::path publicKey;
    std::string publicLine;  // "ssh-ed25519 AAAA... comment"
};

/// Makes a key pair with ssh-keygen in `folder` (file name from the type unless `name` is given).
SSHKeyPair generateKey(const std::filesystem::path& folder, KeyType type, const std::string& passphrase = "",
                       const std::string& name = "");

struct SSHServerOptions {
    bool passwordAuthentication = false;
    bool kbdInteractiveAuthentication = false;
    bool allowTcpForwarding = false;
    bool gatewayPorts = false;
    /// Host keys besides the Ed25519 one.
    std::vector<KeyType> extraHostKeys;
    /// The command behind the "sftp" subsystem; empty for OpenSSH's own sftp-server.
    std::string sftpSubsystem;
    /// Session channels per connection (sshd takes the first value it reads, so not an extra line).
    int maxSessions = 100;
    /// Raw configuration lines appended at the end.
    std::vector<std::string> extraConfig;
};

/// A root-owned folder under /run that sshd can lock an account into (every folder of a chroot must
/// belong to root and be writable by nobody else, which rules out /tmp), holding "files", the test
/// account's own folder. Removed, content included, when destroyed. Needs root and the account.
class ChrootFolder final {
public:
    /// Why no ChrootFolder can be made here; empty when it can.
    [[nodiscard]] static std::string missingReason();
    ChrootFolder();
    ChrootFolder(const ChrootFolder&) = delete;
    ChrootFolder& operator=(const ChrootFolder&) = delete;
    ~ChrootFolder();

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    /// "files" as this machine sees it; the account sees "/files".
    [[nodiscard]] std::filesystem::path files() const { return root_ / "files"; }

private:
    std::filesystem::path root_;
};

/// The configuration of an account that may only transfer files: sshd locks the run's account
/// into `chroot` and runs its SFTP server for every session, a shell or a command included (which
/// then ends at once with "This service allows sftp connections only."), starting in /files.
[[nodiscard]] SSHServerOptions fileTransferOnlyOptions(const ChrootFolder& chroot);

class TestSSHServer final {
public:
    explicit TestSSHServer(SSHServerOptions options = {});
    TestSSHServer(const TestSSHServer&) = delete;
    TestSSHServer& operator=(const TestSSHServer&) = delete;
    ~TestSSHServer();

    [[nodiscard]] std::string host() const { return "127.0.0.1"; }
    [[nodiscard]] unsigned short port() const { return port_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
    [[nodiscard]] pid_t pid() const { return process_ ? process_->pid() : -1; }
    /// The public line of the host key of `type` ("ssh-ed25519 AAAA...").
    [[nodiscard]] std::string hostKeyPublicLine(KeyType type = KeyType::ed25519) const;
    [[nodiscard]] std::filesystem::path hostKeyPublicPath(KeyType type = KeyType::ed25519) const;
    /// Lets `key` sign in (appends it to the server's AuthorizedKeysFile).
    void authorizeKey(const SSHKeyPair& key) const;
    /// What sshd has written to its log so far.
    [[nodiscard]] std::string log() const;
    /// The user the tests sign in as: the run's test account, or without one the user running
    /// the tests (never root's own dotfiles when the account exists).
    [[nodiscard]] static std::string loginUser();
    /// OpenSSH's sftp-server program ("internal-sftp" when none is installed).
    [[nodiscard]] static std::filesystem::path sftpServerPath();
    /// Cuts every connection the hard way: kills each process holding the server's end of one,
    /// whoever its parent is, until none is left; the listener keeps running.
    void killConnections() const;
    /// The server's processes of its open connections: those holding one and all their
    /// descendants (the session's shell or sftp-server); only those named `program` when given.
    [[nodiscard]] std::vector<pid_t> connectionProcesses(std::string_view program = {}) const;

    void stop();

private:
    void start();

    SSHServerOptions options_;
    TemporaryDirectory folder_{"velmora-sshd"};
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

/// `root` and every process below it; only those named `program` when given.
[[nodiscard]] std::vector<pid_t> processAndDescendants(pid_t root, std::string_view program = {});
/// The same for several roots, read from each process's list of children rather than from every
/// process on the machine: quick however busy the machine is.
[[nodiscard]] std::vector<pid_t> childrenTree(const std::vector<pid_t>& roots, std::string_view program = {});

/// Processes stopped with SIGSTOP until resumed (SIGCONT), at the latest when destroyed: a server
/// that stops answering without closing anything.
class StoppedProcesses final {
public:
    explicit StoppedProcesses(std::vector<pid_t> pids);
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;
    ~StoppedProcesses() { resume(); }

    [[nodiscard]] std::size_t count() const { return pids_.size(); }
    void resume();

private:
    std::vector<pid_t> pids_;
};

/// A private ssh-agent on a socket in a temporary folder; killed when destroyed.
class TestSSHAgent final {
public:
    TestSSHAgent();
    TestSSHAgent(const TestSSHAgent&) = delete;
    TestSSHAgent& operator=(const TestSSHAgent&) = delete;
    ~TestSSHAgent();

    [[nodiscard]] std::filesystem::path socketPath() const { return folder_.path() / "agent.sock"; }
    /// Adds a key with ssh-add (the passphrase, if any, through an askpass helper).
    void add(const SSHKeyPair& key, const std::string& passphrase = "") const;

private:
    TemporaryDirectory folder_{"velmora-agent"};
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace velmora::test
