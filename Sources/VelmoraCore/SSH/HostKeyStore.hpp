#pragma once

// The known-hosts store: decides whether a server's host key is one the user accepted, records a
// key the user accepted in the program's own file (OpenSSH known_hosts lines), and removes an
// endpoint's records. The user's ~/.ssh/known_hosts is only ever read. A plain value: every call
// reads the files anew, line by line however large, on the caller's thread; changes to the own
// file hold an exclusive lock on a lock file beside it, so concurrent changes (also from other
// processes) never lose a line. While the own file cannot be written, keys accepted live only in
// memory shared by the run's stores; while it cannot be read, no key is checked against it and
// every check fails with the reason. A damaged line is skipped, as OpenSSH skips it; every other
// record, revocations included, keeps acting.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libssh2.h>

#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"

namespace velmora {

struct HostKeyStatus {
    enum class Kind { unknown, mismatch, revoked, failure, trusted };
    /// A status nobody set is a failed check, never a trusted key.
    Kind kind = Kind::failure;
    std::string fingerprint;                // unknown: the presented key's
    std::string expected;                   // mismatch: the recorded key's, or "unknown"
    std::string actual;                     // mismatch, revoked: the presented key's
    std::string file;                       // revoked: the known_hosts file that says so;
                                            // mismatch: the file of the record that disagrees
    int line = 0;                           // mismatch: that record's line (from 1), 0 if not found
    std::string text = "主机密钥尚未校验";  // failure: what the check answered

    [[nodiscard]] static HostKeyStatus unknown(std::string fingerprint);
    [[nodiscard]] static HostKeyStatus mismatch(std::string expected, std::string actual,
                                                std::string file = {}, int line = 0);
    /// The presented key is listed as revoked (`@revoked`) for this host in `file`: refused like
    /// a mismatch.
    [[nodiscard]] static HostKeyStatus revoked(std::string actual, std::string file);
    [[nodiscard]] static HostKeyStatus failure(std::string text);
    [[nodiscard]] static HostKeyStatus trusted();
    bool operator==(const HostKeyStatus&) const = default;
};

struct HostKeyForgetResult {
    int removed = 0;
    int hashedEntries = 0;
    bool fileExists = false;
    bool operator==(const HostKeyForgetResult&) const = default;
};

struct HostEndpoint {
    std::string host;
    std::uint16_t port = 22;
    bool operator==(const HostEndpoint&) const = default;
};

/// Keys the user accepted while the own file could not be written: kept for the rest of the run
/// by every store that shares this, never written anywhere.
struct HostKeysAcceptedThisRun {
    std::mutex mutex;
    /// `HostKeyInfo::knownHostsHost` and the key, one per endpoint.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> keys;
    /// Set at start when the own file cannot be written (its folder or lock file is unusable, or
    /// its damaged lines could not be kept aside): it is still read, and keys accepted meanwhile
    /// live here.
    std::optional<std::string> unwritable;
};

/// What start-up tells about the own file. Nothing here is ever thrown.
struct HostKeyStartupCheck {
    /// Cannot be read (a folder, no permission): left as it is, and every check of a server's key
    /// fails with the reason until it can be read.
    std::optional<LeftAloneFile> leftAlone;
    /// Read, but cannot be written: its records keep acting, keys accepted this run live in memory.
    std::optional<LeftAloneFile> unwritable;
    /// Lines that are skipped ("第 3 行已损坏"); every other record keeps acting.
    std::vector<std::string> damagedLines;
    /// The file as it was, kept whole beside it because it holds damaged lines: the next write
    /// leaves those lines out of the file.
    std::optional<std::filesystem::path> copy;
};

class HostKeyStore final {
public:
    /// A non-empty `knownHostsPath` is the own file and excludes the user's OpenSSH file; otherwise
    /// the default own file, with the user's file as `includeUserKnownHosts` says.
    /// `acceptedThisRun` is shared by the stores of one run; none gives the store its own.
    explicit HostKeyStore(const std::optional<std::string>& knownHostsPath = std::nullopt,
                          bool includeUserKnownHosts = false,
                          std::shared_ptr<HostKeysAcceptedThisRun> acceptedThisRun = nullptr);

    [[nodiscard]] const std::string& knownHostsPath() const { return knownHostsPath_; }
    [[nodiscard]] bool includeUserKnownHosts() const { return includeUserKnownHosts_; }

    /// ~/.velmora/known_hosts and ~/.ssh/known_hosts of the current user.
    [[nodiscard]] static std::string defaultAppKnownHostsPath();
    [[nodiscard]] static std::string defaultUserKnownHostsPath();

    /// Checks `key` against the files with libssh2's collection on `session`, then with the
    /// store's own reader. A file that cannot be read, or a damaged line naming the endpoint, gives
    /// a failure naming it, never a verdict on the key; damaged lines of other hosts are skipped. Throws
    /// SSHError only when the library cannot make its collection.
    [[nodiscard]] HostKeyStatus verify(const HostKeyInfo& key, LIBSSH2_SESSION* session) const;
    /// Replaces every record of the key's endpoint in the own file with one line for `key`. A key
    /// marked revoked for the endpoint is refused (SSHError). While the own file cannot be read it
    /// is left as it is and the key is kept for this run only.
    void trust(const HostKeyInfo& key) const;
    /// Deletes every plain record of host:port from the own file.
    [[nodiscard]] HostKeyForgetResult forget(const std::string& host, std::uint16_t port) const;

    /// At start: what is wrong with the own file, read line by line however large. Damaged lines
    /// are skipped, and the file as it was is kept whole beside it once (an earlier copy of the
    /// same bytes serves). When the file cannot be written, or that copy cannot be made, the
    /// shared `acceptedThisRun` is told, so that keys accepted this run are kept in memory instead
    /// of failing the connection.
    [[nodiscard]] HostKeyStartupCheck checkOwnFileAtStart() const noexcept;

    /// "host", "host:port", "[v6]:port", "[v6]" or a bare IPv6 address; nullopt when not an endpoint.
    [[nodiscard]] static std::optional<HostEndpoint> parseEndpoint(std::string_view text);
    /// Best effort: fsync the file and its folder.
    static void flushToDisk(const std::string& path);

private:
    /// What the files say of one endpoint, each read once: the first reason one cannot be used,
    /// the first that revokes the key, and the whole records naming the endpoint, in file order
    /// (the user's file first).
    struct EndpointRecords {
        struct Record {
            std::string file;
            int line = 0;
            std::string text;
            std::vector<std::uint8_t> key;
        };
        std::optional<std::string> problem;
        std::optional<std::string> revokedIn;
        std::vector<Record> records;
    };

    /// Keys accepted now are kept in memory: the own file cannot be written.
    [[nodiscard]] bool keepsKeysInMemory() const;
    /// Why the own file could not be written now, without creating anything; nothing when it can.
    [[nodiscard]] std::optional<std::string> writeProblem() const;
    [[nodiscard]] std::vector<std::string> filesToCheck() const;
    /// Reads the files for `key`'s endpoint. A file that exists but cannot be read, or a damaged
    /// line naming the endpoint (in the own file or the user's), is a problem; lines are read as
    /// OpenSSH reads them.
    [[nodiscard]] EndpointRecords recordsOf(const HostKeyInfo& key) const;
    [[nodiscard]] HostKeyStatus fallbackStatus(const HostKeyInfo& key, const EndpointRecords& found) const;
    /// The file and line (from 1) of the first record naming the key's endpoint with another key,
    /// preferring one that holds `recorded`.
    [[nodiscard]] static std::optional<std::pair<std::string, int>> disagreeingRecord(
        const HostKeyInfo& key, const std::vector<std::uint8_t>& recorded, const EndpointRecords& found);
    [[nodiscard]] static bool hostMatches(std::string_view name, const HostKeyInfo& key);
    [[nodiscard]] static std::optional<std::string_view> firstField(std::string_view line);
    [[nodiscard]] static bool firstField(std::string_view field, std::string_view matches);
    /// The own file's bytes; nullopt when it does not exist. Throws SSHError when it exists but
    /// cannot be read.
    [[nodiscard]] std::optional<std::string> readOwnFile() const;
    /// Writes `contents` over the own file; when the file held damaged lines (left out of
    /// `contents`), it is first kept whole beside it, once.
    void writeOwnFile(const std::string& contents, bool holdsDamage) const;

    std::string knownHostsPath_;
    bool includeUserKnownHosts_ = false;
    std::shared_ptr<HostKeysAcceptedThisRun> acceptedThisRun_;
};

}  // namespace velmora
