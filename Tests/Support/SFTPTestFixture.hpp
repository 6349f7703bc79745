#pragma once

// A real sshd on loopback and signed-in sessions to it, for tests of the SFTP side. The server runs
// as the user running the tests, so its files are the local test folders: every remote result can
// be checked on disk, and `remote(path)` names a local path on the server.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora::test {

class SFTPServerTest : public ::testing::Test {
protected:
    explicit SFTPServerTest(SSHServerOptions options = {});
    /// Disconnects every session the test made.
    void TearDown() override;

    /// Connected, its host key trusted, not signed in; to `port` on loopback (a relay in front of
    /// the server) when given, else to the server itself; with a keepalive every
    /// `keepaliveInterval` seconds when above 0.
    [[nodiscard]] std::shared_ptr<SSHSession> connectedSession(
        std::optional<std::uint16_t> port = std::nullopt, double keepaliveInterval = 0);
    void signIn(SSHSession& session) const;
    [[nodiscard]] std::shared_ptr<SSHSession> readySession(std::optional<std::uint16_t> port = std::nullopt,
                                                           double keepaliveInterval = 0);
    [[nodiscard]] static RemotePath remote(const std::filesystem::path& local) {
        return RemotePath(local.string());
    }

    // The server signs in as the run's test account while the files here are made by the user
    // running the tests: leave them as open to that account as to their owner.
    ScopedUmask sharedFiles_{0};
    TestSSHServer server_;
    TemporaryDirectory keys_;
    TemporaryDirectory folder_{"velmora-sftp"};
    SSHKeyPair key_;
    /// The test's folder with links resolved, as the server's own paths read.
    std::filesystem::path root_;
    std::vector<std::shared_ptr<SSHSession>> sessions_;
};

/// The sftp subsystem of a hostile server: OpenSSH's sftp-server behind a proxy that lists each
/// `real` name as `shown` and serves requests for `requested` from the `real` file.
struct RenamedEntry {
    std::string real;
    std::string shown;
    std::string requested;
};
[[nodiscard]] std::string renamingSFTPSubsystem(const std::vector<RenamedEntry>& entries);
/// The sftp subsystem of a slow server: each read and write request waits `delayMilliseconds`, and
/// the first `failures` writes at or past `failWriteAt` fail (with `hold`, get no answer at all).
/// `marker` gets a line "failed OFFSET" ("held OFFSET") per such write and, after the first, the
/// offset of every write the server receives. With a `gate`, reads wait as a gated server's do.
[[nodiscard]] std::string slowSFTPSubsystem(int delayMilliseconds, std::uint64_t failWriteAt, int failures,
                                            const std::filesystem::path& marker, bool hold = false,
                                            const std::filesystem::path& gate = {});
/// The sftp subsystem of a server that answers no read request while the file `gate` exists, or,
/// while it holds an offset, none at or past that offset.
[[nodiscard]] std::string gatedSFTPSubsystem(const std::filesystem::path& gate);
/// The sftp subsystem of a server behind a slow link: what it takes in and what it sends each move
/// at `bytesPerSecond`, a few KiB at a time.
[[nodiscard]] std::string tricklingSFTPSubsystem(int bytesPerSecond);

/// The folder of a gated server's gate, made before the server starts (a fixture's first base).
struct ReadGate {
    TemporaryDirectory folder{"velmora-read-gate"};
    [[nodiscard]] std::filesystem::path gate() const { return folder.path() / "closed"; }
    /// Reads before `offset` are answered, those at or past it wait (until `gate` is removed).
    void holdReadsFrom(std::uint64_t offset) const;
    /// A server whose reads wait while `gate` exists.
    [[nodiscard]] static SSHServerOptions gatedReads(const std::filesystem::path& gate);
};

/// `bytes` of seeded pseudo-random data.
void writeRandomFile(const std::filesystem::path& path, std::size_t bytes, unsigned seed);
/// Cuts every connection of `server` the hard way (see TestSSHServer::killConnections).
void killConnections(const TestSSHServer& server);

/// The FileTransferError `body` throws; a test failure (and a stand-in) when it throws none.
template <typename Body>
FileTransferError expectTransferError(Body&& body) {
    try {
        body();
    } catch (const FileTransferError& error) {
        return error;
    }
    ADD_FAILURE() << "no FileTransferError";
    return FileTransferError::cancelled();
}

}  // namespace velmora::test
