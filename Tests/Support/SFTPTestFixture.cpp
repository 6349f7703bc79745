#include "Support/SFTPTestFixture.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/SSH/SSHCredential.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace fs = std::filesystem;

namespace velmora::test {

SFTPServerTest::SFTPServerTest(SSHServerOptions options) : server_(std::move(options)) {
    key_ = generateKey(keys_.path(), KeyType::ed25519);
    server_.authorizeKey(key_);
    root_ = fs::canonical(folder_.path());
}

void SFTPServerTest::TearDown() {
    for (const auto& session : sessions_)
        session->disconnect();
}

std::shared_ptr<SSHSession> SFTPServerTest::connectedSession() {
    auto session = SSHSession::make(server_.host(), server_.port(), TestSSHServer::loginUser(),
                                    HostKeyStore((keys_.path() / "known_hosts").string()), 0);
    sessions_.push_back(session);
    try {
        session->connect(10);
    } catch (const SSHError& error) {
        if (error.kind() != SSHError::Kind::hostKey)
            throw;
        session->trustHostKey();
    }
    return session;
}

void SFTPServerTest::signIn(SSHSession& session) const {
    session.authenticate(SSHCredential::fromPrivateKey(key_.privateKey.string()));
}

std::shared_ptr<SSHSession> SFTPServerTest::readySession() {
    auto session = connectedSession();
    signIn(*session);
    return session;
}

std::string renamingSFTPSubsystem(const std::vector<RenamedEntry>& entries) {
    // sshd hands the command to the user's shell: quote every word.
    const auto quoted = [](const std::string& word) {
        std::string out = "'";
        for (const char c : word)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string command =
        "/usr/bin/python3 " +
        quoted((fs::path(VELMORA_SOURCE_DIR) / "Tests" / "Support" / "sftp_renaming_proxy.py").string()) +
        " " + quoted(TestSSHServer::sftpServerPath().string());
    for (const auto& entry : entries)
        command += " " + quoted(entry.real) + " " + quoted(entry.shown) + " " + quoted(entry.requested);
    return command;
}

void writeRandomFile(const fs::path& path, std::size_t bytes, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    std::size_t left = bytes;
    while (left > 0) {
        for (auto& word : block)
            word = generator();
        const std::size_t count = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
        left -= count;
    }
}

namespace {

// Every process below `parent`, from /proc.
std::vector<pid_t> descendantsOf(pid_t parent) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parents[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> found;
    std::set<pid_t> level{parent};
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::set<pid_t> next;
        for (const auto& [pid, ppid] : parents)
            if (level.contains(ppid))
                next.insert(pid);
        found.insert(found.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return found;
}

}  // namespace

void killConnections(const TestSSHServer& server) {
    // The whole tree, not just the per-connection monitor: its unprivileged child holds the
    // socket too and would keep the connection open.
    for (const pid_t pid : descendantsOf(server.pid()))
        ::kill(pid, SIGKILL);
}

}  // namespace velmora::test
