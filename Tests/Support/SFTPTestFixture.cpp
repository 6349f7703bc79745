/*
 * Gives SFTP tests a server with an authorized key, sessions in three stages (connected, signed
 * in, or both in one call) and random files. Its other half builds the command lines that put a
 * proxy script in front of sftp-server to rename entries, delay or fail writes, gate reads or
 * trickle data. Such a command goes into the server options, so it must be built before the server
 * is constructed.
 */
#include "Support/SFTPTestFixture.hpp"

#include <algorithm>
#include <fstream>
#include <random>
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
    // Runs while the fixture's members still exist, so the sessions disconnect before the server
    // goes away.
    for (const auto& session : sessions_)
        session->disconnect();
}

std::shared_ptr<SSHSession> SFTPServerTest::connectedSession(std::optional<std::uint16_t> port,
                                                             double keepaliveInterval) {
    auto session = SSHSession::make(server_.host(), port.value_or(server_.port()), TestSSHServer::loginUser(),
                                    HostKeyStore((keys_.path() / "known_hosts").string()), keepaliveInterval);
    // Listed before connecting, so TearDown also covers a session whose connect throws.
    sessions_.push_back(session);
    try {
        session->connect(10);
    } catch (const SSHError& error) {
        // A host key that is not trusted yet is expected here and accepted; any other error fails
        // the caller.
        if (error.kind() != SSHError::Kind::hostKey)
            throw;
        session->trustHostKey();
    }
    return session;
}

void SFTPServerTest::signIn(SSHSession& session) const {
    session.authenticate(SSHCredential::fromPrivateKey(key_.privateKey.string()));
}

std::shared_ptr<SSHSession> SFTPServerTest::readySession(std::optional<std::uint16_t> port,
                                                         double keepaliveInterval) {
    auto session = connectedSession(port, keepaliveInterval);
    signIn(*session);
    return session;
}

namespace {

// sshd hands a subsystem's command to the user's shell: quote every word.
std::string quoted(const std::string& word) {
    // A quote inside a word closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command that runs one of our proxy scripts in front of OpenSSH's sftp-server.
std::string proxyCommand(const std::string& script) {
    return "/usr/bin/python3 " +
           quoted((fs::path(VELMORA_SOURCE_DIR) / "Tests" / "Support" / script).string()) + " " +
           quoted(TestSSHServer::sftpServerPath().string());
}

}  // namespace

std::string renamingSFTPSubsystem(const std::vector<RenamedEntry>& entries) {
    std::string command = proxyCommand("sftp_renaming_proxy.py");
    // Each entry adds exactly three words, in the order real, shown, requested.
    for (const auto& entry : entries)
        command += " " + quoted(entry.real) + " " + quoted(entry.shown) + " " + quoted(entry.requested);
    return command;
}

std::string slowSFTPSubsystem(int delayMilliseconds, std::uint64_t failWriteAt, int failures,
                              const fs::path& marker, bool hold, const fs::path& gate) {
    // The first four arguments are positional; HOLD and GATE follow only when asked for.
    return proxyCommand("sftp_slow_proxy.py") + " " + std::to_string(delayMilliseconds) + " " +
           std::to_string(failWriteAt) + " " + std::to_string(failures) + " " + quoted(marker.string()) +
           (hold ? " HOLD" : "") + (gate.empty() ? "" : " GATE " + quoted(gate.string()));
}

std::string gatedSFTPSubsystem(const fs::path& gate) {
    // Never fails a write, so the marker is never written.
    return slowSFTPSubsystem(0, ~std::uint64_t{0}, 0, gate.string() + ".unused", false, gate);
}

std::string tricklingSFTPSubsystem(int bytesPerSecond) {
    // The largest 64-bit offset and a failure count of 0 keep writes from failing, so only the
    // trickle takes effect.
    return slowSFTPSubsystem(0, ~std::uint64_t{0}, 0, fs::temp_directory_path() / "velmora-unused-marker") +
           " TRICKLE " + std::to_string(bytesPerSecond);
}

void ReadGate::holdReadsFrom(std::uint64_t offset) const {
    // Renamed into place: the server never reads half a number.
    const fs::path next = folder.path() / "next";
    writeFile(next, std::to_string(offset));
    fs::rename(next, gate());
}

SSHServerOptions ReadGate::gatedReads(const fs::path& gate) {
    SSHServerOptions options;
    options.sftpSubsystem = gatedSFTPSubsystem(gate);
    return options;
}

void writeRandomFile(const fs::path& path, std::size_t bytes, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    std::size_t left = bytes;
    while (left > 0) {
        // The block is refilled whole and only the last write is cut short: 70000 bytes go out as
        // 65536 and then 4464. The same seed and size give the same file, and 0 bytes leave it
        // empty.
        for (auto& word : block)
            word = generator();
        const std::size_t count = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
        left -= count;
    }
}

void killConnections(const TestSSHServer& server) {
    server.killConnections();
}

}  // namespace velmora::test
