#include "VelmoraCore/SSH/HostKeyStore.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/Base64.hpp"
#include "VelmoraCore/Support/BlankFields.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/Utf8.hpp"
#include "VelmoraCore/Support/WritableFolder.hpp"

namespace velmora {

namespace {

constexpr int knownHostsCheckMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;

struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

std::vector<std::string_view> split(std::string_view text, char separator, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty() || !dropEmpty)
            pieces.push_back(piece);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

// A line longer than any record OpenSSH writes (a 16 KiB key blob is under 22,000 Base64
// characters) is damaged; reading holds no more of it than this.
constexpr std::size_t maxLineBytes = 64 * 1024;

/// A line of a known_hosts file as OpenSSH reads them: cut at line feeds only, numbered from 1 as
/// an editor shows them, without its surrounding blanks. A carriage return before the line end (a
/// file written on Windows) counts as a blank.
struct KnownHostsLine {
    int number;
    std::string_view text;
    bool tooLong;
};

KnownHostsLine trimmedLine(const StoredFileLine& raw) {
    std::string_view line = raw.text;
    while (!line.empty() && (BlankFields::isBlank(line.back()) || line.back() == '\r'))
        line.remove_suffix(1);
    return {raw.number, BlankFields::trimmed(line), raw.tooLong};
}

/// Reads `file` line by line however large it is; `onLine` answers whether to go on.
StoredFileRead forEachLine(const std::string& file,
                           const std::function<bool(const KnownHostsLine&)>& onLine) {
    return readStoredFileLines(file, maxLineBytes,
                               [&](const StoredFileLine& raw) { return onLine(trimmedLine(raw)); });
}

bool namesMatch(std::string_view field, std::string_view pattern) {
    for (const std::string_view name : split(field, ',', true)) {
        if (name == pattern)
            return true;
    }
    return false;
}

[[noreturn]] void throwFileError(const char* context, const std::string& path, int code) {
    throw SSHError(SSHError::Kind::hostKey, code, context, SystemErrorText::describe(code) + "：" + path);
}

std::string endpointPattern(const std::string& host, std::uint16_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

/// A known-hosts wildcard pattern ("*" any run, "?" one character), ignoring ASCII case.
bool wildcardMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lowered(pattern[p]) == lowered(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

/// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool hashedNameMatches(std::string_view field, const std::string& name) {
    const std::vector<std::string_view> parts = split(field, '|', false);
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != "1")
        return false;
    const auto salt = Base64::decode(parts[2]);
    const auto hash = Base64::decode(parts[3]);
    if (!salt || !hash)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length))
        return false;
    return hash->size() == length && std::equal(hash->begin(), hash->end(), digest);
}

/// Whether a host field (hashed, or patterns with "!" negations) names `name`.
bool hostFieldMatches(std::string_view field, const std::string& name) {
    if (field.starts_with('|'))
        return hashedNameMatches(field, name);
    bool matched = false;
    for (std::string_view pattern : split(field, ',', true)) {
        const bool negated = pattern.starts_with('!');
        if (negated)
            pattern.remove_prefix(1);
        if (!wildcardMatches(pattern, name))
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

// A rewrite holds the own file in memory twice over; past this it refuses with the reason.
constexpr std::uintmax_t ownFileRewriteMaxBytes = 1024u * 1024u * 1024u;

/// Whether a record line's key is whole: Base64 of an SSH key blob whose type is the line's and
/// whose length-prefixed fields fill it exactly, so a record cut anywhere reads as damaged.
bool recordIsWhole(std::string_view line) {
    std::vector<std::string_view> fields = BlankFields::split(line);
    if (!fields.empty() && fields.front().starts_with('@'))
        fields.erase(fields.begin());
    if (fields.size() < 3)
        return false;
    const auto blob = Base64::decode(fields[2]);
    if (!blob)
        return false;
    const auto lengthAt = [&](std::size_t offset) {
        return (std::size_t{(*blob)[offset]} << 24) | (std::size_t{(*blob)[offset + 1]} << 16) |
               (std::size_t{(*blob)[offset + 2]} << 8) | std::size_t{(*blob)[offset + 3]};
    };
    if (blob->size() < 4 || lengthAt(0) != fields[1].size() || blob->size() < 4 + fields[1].size() ||
        !std::equal(fields[1].begin(), fields[1].end(), blob->begin() + 4))
        return false;
    // Certificates carry fixed-width numbers between their strings; their type is all we check.
    if (fields[1].find("-cert-") != std::string_view::npos)
        return true;
    std::size_t offset = 0;
    int count = 0;
    while (offset < blob->size()) {
        if (blob->size() - offset < 4 || blob->size() - offset - 4 < lengthAt(offset))
            return false;
        offset += 4 + lengthAt(offset);
        ++count;
    }
    return count >= 2;
}

/// What is wrong with a line, as a reader that skips it says so; nothing for a blank line, a
/// comment or a whole record (marker lines included). As for OpenSSH, bytes after the key (a
/// comment in Latin-1) never make a record damaged.
std::optional<std::string> damageOf(const KnownHostsLine& line) {
    if (line.tooLong)
        return "过长（超过 " + std::to_string(maxLineBytes / 1024) + " KB）";
    if (line.text.empty() || line.text.front() == '#' || recordIsWhole(line.text))
        return std::nullopt;
    return Utf8::isValid(line.text) ? "已损坏" : "不是 UTF-8 文本";
}

/// A line of the own file as a rewrite sees it: cut at line feeds only (a carriage return stays),
/// as it is. A rewrite leaves damaged ones out; they stay in the copy kept aside first.
struct OwnFileLine {
    std::string_view text;
    bool damaged;
};

std::vector<OwnFileLine> ownFileLines(std::string_view text) {
    std::vector<OwnFileLine> lines;
    int number = 0;
    for (const std::string_view line : split(text, '\n', false)) {
        const StoredFileLine raw{++number, line.substr(0, maxLineBytes), line.size() > maxLineBytes};
        lines.push_back({line, damageOf(trimmedLine(raw)).has_value()});
    }
    return lines;
}

/// An exclusive lock on "<file>.lock" for one read-modify-write of the own file. The file itself
/// cannot carry the lock: each write replaces it by a rename.
class OwnFileLock final {
public:
    explicit OwnFileLock(const std::string& file) {
        const std::string path = file + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throwFileError("锁定 known_hosts", path, errno);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int code = errno;
                ::close(fd_);
                throwFileError("锁定 known_hosts", path, code);
            }
        }
    }
    OwnFileLock(const OwnFileLock&) = delete;
    OwnFileLock& operator=(const OwnFileLock&) = delete;
    ~OwnFileLock() { ::close(fd_); }  // closing gives the lock back

private:
    int fd_ = -1;
};

}  // namespace

HostKeyStatus HostKeyStatus::unknown(std::string fingerprint) {
    HostKeyStatus status;
    status.kind = Kind::unknown;
    status.fingerprint = std::move(fingerprint);
    return status;
}

HostKeyStatus HostKeyStatus::mismatch(std::string expected, std::string actual, std::string file, int line) {
    HostKeyStatus status;
    status.kind = Kind::mismatch;
    status.expected = std::move(expected);
    status.actual = std::move(actual);
    status.file = std::move(file);
    status.line = line;
    return status;
}

HostKeyStatus HostKeyStatus::revoked(std::string actual, std::string file) {
    HostKeyStatus status;
    status.kind = Kind::revoked;
    status.actual = std::move(actual);
    status.file = std::move(file);
    return status;
}

HostKeyStatus HostKeyStatus::trusted() {
    HostKeyStatus status;
    status.kind = Kind::trusted;
    status.text.clear();
    return status;
}

HostKeyStatus HostKeyStatus::failure(std::string text) {
    HostKeyStatus status;
    status.kind = Kind::failure;
    status.text = std::move(text);
    return status;
}

HostKeyStore::HostKeyStore(const std::optional<std::string>& knownHostsPath, bool includeUserKnownHosts,
                           std::shared_ptr<HostKeysAcceptedThisRun> acceptedThisRun)
    : acceptedThisRun_(acceptedThisRun ? std::move(acceptedThisRun)
                                       : std::make_shared<HostKeysAcceptedThisRun>()) {
    if (knownHostsPath && !knownHostsPath->empty()) {
        knownHostsPath_ = *knownHostsPath;
        includeUserKnownHosts_ = false;
    } else {
        knownHostsPath_ = defaultAppKnownHostsPath();
        includeUserKnownHosts_ = includeUserKnownHosts;
    }
}

HostKeyStartupCheck HostKeyStore::checkOwnFileAtStart() const noexcept {
    HostKeyStartupCheck check;
    const auto keepInMemory = [&](std::string why) {
        check.unwritable = LeftAloneFile{knownHostsPath_, why};
        const std::lock_guard lock(acceptedThisRun_->mutex);
        acceptedThisRun_->unwritable = std::move(why);
    };
    try {
        StoredFileRead read = forEachLine(knownHostsPath_, [&](const KnownHostsLine& line) {
            if (const auto damage = damageOf(line))
                check.damagedLines.push_back("第 " + std::to_string(line.number) + " 行" + *damage);
            return true;
        });
        if (read.mustBeLeftAlone()) {
            check.leftAlone = LeftAloneFile{knownHostsPath_, std::move(read.problem)};
            check.damagedLines.clear();
            return check;
        }
        if (std::optional<std::string> problem = writeProblem()) {
            keepInMemory(std::move(*problem));
            return check;
        }
        if (check.damagedLines.empty())
            return check;
        // Kept now, so that the notice can say where; the next write leaves the lines out.
        std::error_code error;
        check.copy = keepCopyAside(knownHostsPath_, "corrupt", std::chrono::system_clock::now(), error);
        if (!check.copy)
            keepInMemory("无法备份：" + SystemErrorText::describe(error));
    } catch (const std::exception& error) {
        // Start-up goes on whatever the file does; the store then keeps keys in memory.
        keepInMemory(error.what());
    }
    return check;
}

std::optional<std::string> HostKeyStore::writeProblem() const {
    if (const auto problem = WritableFolder::problem(std::filesystem::path(knownHostsPath_).parent_path()))
        return problem->text();
    const std::string lock = knownHostsPath_ + ".lock";
    struct stat status {};
    if (::lstat(lock.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return "锁文件的位置是一个文件夹，不是文件：" + lock;
        if (!S_ISREG(status.st_mode))
            return "锁文件的位置不是普通文件：" + lock;
        if (::access(lock.c_str(), R_OK | W_OK) != 0)
            return SystemErrorText::describe(errno) + "：" + lock;
    }
    return std::nullopt;
}

std::string HostKeyStore::defaultAppKnownHostsPath() {
    return (homeFolder() / ".velmora" / "known_hosts").string();
}

std::string HostKeyStore::defaultUserKnownHostsPath() {
    return (homeFolder() / ".ssh" / "known_hosts").string();
}

bool HostKeyStore::keepsKeysInMemory() const {
    const std::lock_guard lock(acceptedThisRun_->mutex);
    return acceptedThisRun_->unwritable.has_value();
}

std::vector<std::string> HostKeyStore::filesToCheck() const {
    std::vector<std::string> files;
    if (includeUserKnownHosts_)
        files.push_back(defaultUserKnownHostsPath());
    files.push_back(knownHostsPath_);
    return files;
}

HostKeyStatus HostKeyStore::verify(const HostKeyInfo& key, LIBSSH2_SESSION* session) const {
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter> hosts(
        session ? libssh2_knownhost_init(session) : nullptr);
    if (!hosts)
        throw SSHError(SSHError::Kind::hostKey, -1, "加载 known_hosts", "libssh2_knownhost_init 返回空", key);
    const EndpointRecords found = recordsOf(key);
    // A file that cannot be read or a damaged record says nothing about the key: a cut record would
    // read as a changed key, and a missing one (or a revocation in a file we cannot read) as a new
    // server the user would be asked to trust.
    if (found.problem)
        return HostKeyStatus::failure(*found.problem);
    // A revoked key is refused whatever other lines say about it.
    if (found.revokedIn)
        return HostKeyStatus::revoked(key.fingerprint(), *found.revokedIn);
    // Line by line rather than libssh2_knownhost_readfile: that stops at the first line it cannot
    // parse and keeps a carriage return in the key, which then never matches. Only the endpoint's
    // records: the library holds every line it is given in memory.
    for (const EndpointRecords::Record& record : found.records) {
        // The library reads past the length it is given (strchr): a string of its own ends it.
        (void)libssh2_knownhost_readline(hosts.get(), record.text.c_str(), record.text.size(),
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    // OpenSSH writes a non-22 endpoint only as "[host]:port" and never lets the bare host stand for
    // it, so ask for exactly that name and no port (libssh2 would otherwise also try the bare host).
    const std::string name = key.knownHostsHost();
    libssh2_knownhost* record = nullptr;
    const int result = libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1,
                                                reinterpret_cast<const char*>(key.keyData.data()),
                                                key.keyData.size(), knownHostsCheckMask, &record);
    switch (result) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return HostKeyStatus::trusted();
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: {
            std::string expected = "unknown";
            std::vector<std::uint8_t> recorded;
            if (record && record->key) {
                if (auto blob = Base64::decode(record->key)) {
                    expected = HostKeyInfo::fingerprint(*blob);
                    recorded = std::move(*blob);
                }
            }
            const auto where =
                disagreeingRecord(key, recorded, found).value_or(std::pair<std::string, int>{});
            return HostKeyStatus::mismatch(expected, key.fingerprint(), where.first, where.second);
        }
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        case LIBSSH2_KNOWNHOST_CHECK_FAILURE:
            return fallbackStatus(key, found);
        default:
            return HostKeyStatus::failure("known_hosts 校验返回 " + std::to_string(result));
    }
}

HostKeyStatus HostKeyStore::fallbackStatus(const HostKeyInfo& key, const EndpointRecords& found) const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    for (const EndpointRecords::Record& record : found.records) {
        const std::string_view names = firstField(record.text).value_or("");
        for (const std::string_view name : split(names, ',', true))
            entries.emplace_back(std::string(name), record.key);
    }
    if (keepsKeysInMemory()) {
        const std::lock_guard lock(acceptedThisRun_->mutex);
        entries.insert(entries.end(), acceptedThisRun_->keys.begin(), acceptedThisRun_->keys.end());
    }
    bool any = false;
    for (const auto& [name, recorded] : entries) {
        if (!hostMatches(name, key))
            continue;
        if (recorded != key.keyData) {
            const auto where =
                disagreeingRecord(key, recorded, found).value_or(std::pair<std::string, int>{});
            return HostKeyStatus::mismatch(HostKeyInfo::fingerprint(recorded), key.fingerprint(), where.first,
                                           where.second);
        }
        any = true;
    }
    return any ? HostKeyStatus::trusted() : HostKeyStatus::unknown(key.fingerprint());
}

HostKeyStore::EndpointRecords HostKeyStore::recordsOf(const HostKeyInfo& key) const {
    const std::string name = key.knownHostsHost();
    EndpointRecords found;
    for (const std::string& file : filesToCheck()) {
        const std::string prefix = "known_hosts 文件无法读取：" + file + "（";
        const StoredFileRead read = forEachLine(file, [&](const KnownHostsLine& line) {
            if (line.text.empty() || line.text.front() == '#')
                return true;
            std::vector<std::string_view> fields = BlankFields::split(line.text);
            const std::string_view marker = fields.front().starts_with('@') ? fields.front() : "";
            if (!marker.empty())
                fields.erase(fields.begin());
            if (fields.empty() || !hostFieldMatches(fields.front(), name))
                return true;
            // As OpenSSH, a damaged line of another host is skipped; one of this host might have
            // held its key or its revocation.
            if (const auto damage = damageOf(line)) {
                if (!found.problem)
                    found.problem = prefix + "第 " + std::to_string(line.number) + " 行" + *damage + "）";
                return true;
            }
            const auto blob = Base64::decode(fields[2]);
            if (marker == "@revoked") {
                if (!found.revokedIn && *blob == key.keyData)
                    found.revokedIn = file;
            } else if (marker.empty()) {
                found.records.push_back({file, line.number, std::string(line.text), *blob});
            }
            return true;
        });
        if (read.outcome != StoredFileRead::Outcome::read &&
            read.outcome != StoredFileRead::Outcome::missing && !found.problem)
            found.problem = prefix + read.problem + "）";
    }
    return found;
}

std::optional<std::pair<std::string, int>> HostKeyStore::disagreeingRecord(
    const HostKeyInfo& key, const std::vector<std::uint8_t>& recorded, const EndpointRecords& found) {
    std::optional<std::pair<std::string, int>> first;
    for (const EndpointRecords::Record& record : found.records) {
        if (record.key == key.keyData)
            continue;
        const std::pair<std::string, int> here{record.file, record.line};
        if (record.key == recorded)
            return here;
        if (!first)
            first = here;
    }
    return first;
}

bool HostKeyStore::hostMatches(std::string_view name, const HostKeyInfo& key) {
    return namesMatch(name, key.knownHostsHost());
}

std::optional<std::string_view> HostKeyStore::firstField(std::string_view line) {
    const std::vector<std::string_view> fields = BlankFields::split(line);
    if (fields.empty())
        return std::nullopt;
    return fields.front();
}

bool HostKeyStore::firstField(std::string_view field, std::string_view matches) {
    return namesMatch(field, matches);
}

std::optional<std::string> HostKeyStore::readOwnFile() const {
    StoredFileRead read = readStoredFile(knownHostsPath_, ownFileRewriteMaxBytes);
    if (read.outcome == StoredFileRead::Outcome::missing)
        return std::nullopt;
    // A folder or a file we may not read is never replaced by what we would write.
    if (read.outcome != StoredFileRead::Outcome::read)
        throw SSHError(SSHError::Kind::hostKey, -1, "读取 known_hosts",
                       read.problem + "：" + knownHostsPath_);
    return std::move(read.bytes);
}

void HostKeyStore::writeOwnFile(const std::string& contents, bool holdsDamage) const {
    // The damaged lines are left out of the new file, so the file as the user last had it is kept
    // whole beside it first: the damage may be a half-finished edit. One copy per original.
    if (holdsDamage) {
        std::error_code error;
        if (!keepCopyAside(knownHostsPath_, "corrupt", std::chrono::system_clock::now(), error))
            throwFileError("备份 known_hosts", knownHostsPath_, error.value());
    }
    try {
        AtomicFileWriter::write(knownHostsPath_, std::string_view(contents), 0600);
    } catch (const std::filesystem::filesystem_error& error) {
        throwFileError("写入 known_hosts", knownHostsPath_, error.code().value());
    }
    if (::chmod(knownHostsPath_.c_str(), 0600) != 0)
        throwFileError("写入 known_hosts", knownHostsPath_, errno);
    flushToDisk(knownHostsPath_);
}

void HostKeyStore::trust(const HostKeyInfo& key) const {
    if (!key.isValidHostNameForKnownHosts())
        throw SSHError(SSHError::Kind::hostKey, -1, "写入 known_hosts", "主机名包含非法字符，已拒绝写入");
    const auto refuseRevoked = [&] {
        const EndpointRecords found = recordsOf(key);
        if (found.revokedIn)
            throw SSHError(SSHError::Kind::hostKey, -1, "写入 known_hosts",
                           "该服务器密钥已被标记为吊销，不能信任");
        if (found.problem)
            throw SSHError(SSHError::Kind::hostKey, -1, "写入 known_hosts", *found.problem);
    };
    // Before anything is made beside a file that cannot be read.
    refuseRevoked();
    if (keepsKeysInMemory()) {
        const std::lock_guard lock(acceptedThisRun_->mutex);
        auto& keys = acceptedThisRun_->keys;
        std::erase_if(keys, [&](const auto& entry) { return entry.first == key.knownHostsHost(); });
        keys.emplace_back(key.knownHostsHost(), key.keyData);
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(knownHostsPath_).parent_path();
    if (!folder.empty()) {
        try {
            AtomicFileWriter::ensurePrivateFolder(folder);
        } catch (const std::filesystem::filesystem_error& error) {
            throwFileError("写入 known_hosts", folder.string(), error.code().value());
        }
    }
    const OwnFileLock lock(knownHostsPath_);
    refuseRevoked();  // again: another process may have written meanwhile
    const std::string pattern = key.knownHostsHost();
    const std::string text = readOwnFile().value_or("");

    bool damaged = false;
    std::vector<std::string_view> kept;
    for (const auto& [line, isDamaged] : ownFileLines(text)) {
        damaged = damaged || isDamaged;
        const std::string_view trimmed = BlankFields::trimmed(line);
        if (isDamaged)
            continue;
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '@') {
            kept.push_back(line);
            continue;
        }
        const std::optional<std::string_view> field = firstField(line);
        if (field && !field->starts_with('|') && firstField(*field, pattern))
            continue;  // the whole line goes, with any other names it listed
        kept.push_back(line);
    }
    while (!kept.empty() && kept.back().empty())
        kept.pop_back();

    std::string out;
    for (const std::string_view line : kept) {
        out.append(line);
        out += '\n';
    }
    out += pattern + " " + key.keyTypeName() + " " + Base64::encode(key.keyData) + "\n";
    writeOwnFile(out, damaged);
}

HostKeyForgetResult HostKeyStore::forget(const std::string& host, std::uint16_t port) const {
    if (host.empty())
        return {};
    {
        const std::lock_guard lock(acceptedThisRun_->mutex);
        std::erase_if(acceptedThisRun_->keys,
                      [&](const auto& entry) { return entry.first == endpointPattern(host, port); });
    }
    std::error_code error;
    if (!std::filesystem::exists(knownHostsPath_, error))
        return {};
    const OwnFileLock lock(knownHostsPath_);
    const std::optional<std::string> text = readOwnFile();
    if (!text)
        return {};
    const std::string pattern = endpointPattern(host, port);
    HostKeyForgetResult result{0, 0, true};
    bool damaged = false;
    std::vector<std::string_view> kept;
    for (const auto& [line, isDamaged] : ownFileLines(*text)) {
        damaged = damaged || isDamaged;
        const std::string_view trimmed = BlankFields::trimmed(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '@') {
            if (!isDamaged)
                kept.push_back(line);
            continue;
        }
        const std::string_view field = firstField(line).value_or("");
        if (field.starts_with('|')) {
            ++result.hashedEntries;
        } else if (firstField(field, pattern)) {
            ++result.removed;
            continue;
        }
        if (!isDamaged)
            kept.push_back(line);
    }
    if (result.removed == 0)
        return result;
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '\n';
        out.append(kept[i]);
    }
    writeOwnFile(out, damaged);
    return result;
}

std::optional<HostEndpoint> HostKeyStore::parseEndpoint(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    const auto parsePort = [](std::string_view digits) -> std::optional<std::uint16_t> {
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        unsigned value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(value);
    };
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        const std::string host(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return HostEndpoint{host, 22};
        if (rest.front() != ':')
            return std::nullopt;
        const auto port = parsePort(rest.substr(1));
        if (!port)
            return std::nullopt;
        return HostEndpoint{host, *port};
    }
    const std::size_t colons = static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
    if (colons != 1)
        return HostEndpoint{std::string(text), 22};
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.empty() || portText.empty())
        return std::nullopt;
    const auto port = parsePort(portText);
    if (!port)
        return std::nullopt;
    return HostEndpoint{std::string(host), *port};
}

void HostKeyStore::flushToDisk(const std::string& path) {
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace velmora
