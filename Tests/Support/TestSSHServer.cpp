#include "Support/TestSSHServer.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

std::string typeName(KeyType type) {
    switch (type) {
        case KeyType::ed25519:
            return "ed25519";
        case KeyType::rsa:
            return "rsa";
        case KeyType::ecdsa:
            return "ecdsa";
    }
    return "ed25519";
}

std::string firstLine(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

SSHKeyPair generateKey(const fs::path& folder, KeyType type, const std::string& passphrase,
                       const std::string& name) {
    const fs::path path = folder / (name.empty() ? "id_" + typeName(type) : name);
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t",           typeName(type), "-N",
                                  passphrase,   "-C", "velmora-test", "-f",           path.string()};
    if (type == KeyType::rsa) {
        argv.insert(argv.begin() + 4, {"-b", "3072"});
    }
    const auto result = runProcess(argv);
    if (result.exitStatus != 0)
        throw std::runtime_error("ssh-keygen failed: " + result.output);
    SSHKeyPair pair{path, fs::path(path.string() + ".pub"), {}};
    pair.publicLine = firstLine(readFile(pair.publicKey));
    return pair;
}

TestSSHServer::TestSSHServer(SSHServerOptions options) : options_(std::move(options)) {
    ::mkdir("/run/sshd", 0755);
    generateKey(folder(), KeyType::ed25519, "", "ssh_host_ed25519_key");
    for (const auto type : options_.extraHostKeys) {
        generateKey(folder(), type, "", "ssh_host_" + typeName(type) + "_key");
    }
    writeFile(folder() / "authorized_keys", "");
    ::chmod((folder() / "authorized_keys").c_str(), 0600);
    start();
}

TestSSHServer::~TestSSHServer() {
    stop();
}

void TestSSHServer::start() {
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    // A free port can be taken by another test between our probe and sshd's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        std::ostringstream config;
        config << "Port " << port_ << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << (folder() / "ssh_host_ed25519_key").string() << "\n";
        for (const auto type : options_.extraHostKeys) {
            config << "HostKey " << (folder() / ("ssh_host_" + typeName(type) + "_key")).string() << "\n";
        }
        config << "PidFile " << (folder() / "sshd.pid").string() << "\n"
               << "StrictModes no\n"
               << "AuthorizedKeysFile " << (folder() / "authorized_keys").string() << "\n"
               << "UsePAM yes\n"
               << "PubkeyAuthentication yes\n"
               << "PasswordAuthentication " << yesNo(options_.passwordAuthentication) << "\n"
               << "KbdInteractiveAuthentication " << yesNo(options_.kbdInteractiveAuthentication) << "\n"
               << "AllowTcpForwarding " << yesNo(options_.allowTcpForwarding) << "\n"
               << "GatewayPorts " << yesNo(options_.gatewayPorts) << "\n"
               << "PermitRootLogin yes\n"
               << "LogLevel VERBOSE\n"
               << "MaxStartups 100\n"
               << "MaxSessions 100\n"
               << "PrintMotd no\n"
               << "Subsystem sftp "
               << (options_.sftpSubsystem.empty() ? sftpServerPath().string() : options_.sftpSubsystem)
               << "\n";
        for (const auto& line : options_.extraConfig)
            config << line << "\n";
        writeFile(folder() / "sshd_config", config.str());

        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (folder() / "sshd_config").string()},
            folder() / "sshd.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && process_->running()) {
            if (waitForPort(port_, std::chrono::milliseconds(100)))
                return;
        }
        process_.reset();
    }
    throw std::runtime_error("sshd did not start:\n" + log());
}

void TestSSHServer::stop() {
    if (process_)
        process_->stop();
    process_.reset();
}

std::string TestSSHServer::hostKeyPublicLine(KeyType type) const {
    return firstLine(readFile(hostKeyPublicPath(type)));
}

fs::path TestSSHServer::hostKeyPublicPath(KeyType type) const {
    return folder() / ("ssh_host_" + typeName(type) + "_key.pub");
}

void TestSSHServer::authorizeKey(const SSHKeyPair& key) const {
    std::ofstream out(folder() / "authorized_keys", std::ios::app);
    out << key.publicLine << "\n";
}

std::string TestSSHServer::log() const {
    try {
        return readFile(folder() / "sshd.log");
    } catch (const std::exception&) {
        return {};
    }
}

fs::path TestSSHServer::sftpServerPath() {
    for (const char* candidate : {"/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return "internal-sftp";
}

std::string TestSSHServer::currentUser() {
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return "root";
}

std::optional<TestAccount> TestAccount::load() {
    fs::path file;
    if (const char* configured = std::getenv("VELMORA_TEST_ACCOUNT_FILE"); configured && *configured) {
        file = configured;
    } else {
        file = fs::path(VELMORA_SOURCE_DIR) / "build" / "test-account";
    }
    std::ifstream in(file);
    TestAccount account;
    if (!in || !std::getline(in, account.user) || !std::getline(in, account.password) ||
        account.user.empty()) {
        return std::nullopt;
    }
    if (::getpwnam(account.user.c_str()) == nullptr)
        return std::nullopt;
    return account;
}

std::string TestAccount::skipReason() {
    return "no local test account: run ./scripts/test as root to create it (password and "
           "keyboard-interactive "
           "sign-in need it)";
}

TestSSHAgent::TestSSHAgent() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ssh-agent", "-D", "-a", socketPath().string()},
        folder_.path() / "agent.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socketPath())) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("ssh-agent did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestSSHAgent::~TestSSHAgent() = default;

void TestSSHAgent::add(const SSHKeyPair& key, const std::string& passphrase) const {
    ProcessOptions options;
    options.setEnvironment["SSH_AUTH_SOCK"] = socketPath().string();
    if (!passphrase.empty()) {
        const fs::path askpass = folder_.path() / "askpass";
        const fs::path secret = folder_.path() / "passphrase";
        writeFile(secret, passphrase);
        ::chmod(secret.c_str(), 0600);
        writeFile(askpass, "#!/bin/sh\ncat '" + secret.string() + "'\n");
        ::chmod(askpass.c_str(), 0700);
        options.setEnvironment["SSH_ASKPASS"] = askpass.string();
        options.setEnvironment["SSH_ASKPASS_REQUIRE"] = "force";
        options.setEnvironment["DISPLAY"] = ":0";
    }
    const auto result = runProcess({"ssh-add", key.privateKey.string()}, options);
    if (result.exitStatus != 0)
        throw std::runtime_error("ssh-add failed: " + result.output);
}

}  // namespace velmora::test
