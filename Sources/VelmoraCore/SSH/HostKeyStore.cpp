#include "VelmoraCore/SSH/HostKeyStore.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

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
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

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

/// The lines of a known_hosts file as OpenSSH reads them: cut at line feeds only, numbered from 1
/// as an editor shows them, each without its surrounding blanks. A carriage return before the line
/// end (a file written on Windows) counts as a blank.
struct KnownHostsLine {
    int number;
    std::string_view text;
};

std::vector<KnownHostsLine> knownHostsLines(std::string_view text) {
    std::vector<KnownHostsLine> lines;
    std::size_t start = 0;
    int number = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        ++number;
        while (!line.empty() && (BlankFields::isBlank(line.back()) || line.back() == '\r'))
            line.remove_suffix(1);
        lines.push_back({number, BlankFields::trimmed(line)});
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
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

// The user's own file is OpenSSH's and may be large; ours holds what the user trusted here.
constexpr std::uintmax_t userFileMaxBytes = 1024u * 1024u * 1024u;

/// The whole content of `file`; nullopt when it cannot be read. Bytes that are not UTF-8 stay: as
/// for OpenSSH, they only matter on a line that names the endpoint being checked.
std::optional<std::string> readFileBytes(const std::string& file, std::uintmax_t maxBytes) {
    StoredFileRead read = readStoredFile(file, maxBytes);
    if (read.outcome != StoredFileRead::Outcome::read)
        return std::nullopt;
    return std::move(read.bytes);
}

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
/// comment or a whole record (marker lines included).
std::optional<std::string_view> damageOf(std::string_view line) {
    if (!Utf8::isValid(line))
        return "不是 UTF-8 文本";
    if (line.empty() || line.front() == '#' || recordIsWhole(line))
        return std::nullopt;
    return "已损坏";
}

/// The lines of the own file as a rewrite carries them over: cut at line feeds only (a carriage
/// return stays), every one as it is, damaged ones too; `damaged` tells whether any is.
std::vector<std::string_view> ownFileLines(std::string_view text, bool& damaged) {
    std::vector<std::string_view> lines = split(text, '\n', false);
    damaged = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        std::string_view trimmed = BlankFields::trimmed(line);
        while (!trimmed.empty() && trimmed.back() == '\r')
            trimmed = BlankFields::trimmed(trimmed.substr(0, trimmed.size() - 1));
        return damageOf(trimmed).has_value();
    });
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

std::uintmax_t HostKeyStore::maxBytesOf(const std::string& file) const {
    return file == knownHostsPath_ ? storedFileMaxBytes : userFileMaxBytes;
}

HostKeyStartupCheck HostKeyStore::checkOwnFileAtStart() const noexcept {
    HostKeyStartupCheck check;
    try {
        StoredFileRead read = readStoredFile(knownHostsPath_);
        if (read.mustBeLeftAlone()) {
            check.leftAlone = LeftAloneFile{knownHostsPath_, std::move(read.problem)};
            return check;
        }
        if (std::optional<std::string> problem = writeProblem()) {
            check.unwritable = LeftAloneFile{knownHostsPath_, *problem};
            const std::lock_guard lock(acceptedThisRun_->mutex);
            acceptedThisRun_->unwritable = std::move(*problem);
        }
        if (read.outcome == StoredFileRead::Outcome::tooLarge) {
            // Nothing in it can be read line by line without reading it whole.
            if (check.unwritable) {
                check.leftAlone = LeftAloneFile{
                    knownHostsPath_, read.problem + "；" + cannotSetAsideText(check.unwritable->reason)};
                return check;
            }
            try {
                const OwnFileLock lock(knownHostsPath_);
                check.setAside = setFileAside(
                    knownHostsPath_,
                    setAsideName(knownHostsPath_, "corrupt", std::chrono::system_clock::now()), read.problem);
            } catch (const SetAsideFileError& failure) {
                check.leftAlone = LeftAloneFile{knownHostsPath_, read.problem + "；" + failure.what()};
            }
            return check;
        }
        for (const KnownHostsLine& line : knownHostsLines(read.bytes)) {
            if (const auto damage = damageOf(line.text))
                check.damagedLines.push_back("第 " + std::to_string(line.number) + " 行" +
                                             std::string(*damage));
        }
    } catch (const std::exception& error) {
        // Start-up goes on whatever the file does; the store then keeps keys in memory.
        check.unwritable = LeftAloneFile{knownHostsPath_, error.what()};
        const std::lock_guard lock(acceptedThisRun_->mutex);
        acceptedThisRun_->unwritable = error.what();
    }
    return check;
}

std::optional<std::string> HostKeyStore::writeProblem() const {
    namespace fs = std::filesystem;
    const auto problem = [](int code, const std::string& path) {
        return SystemErrorText::describe(code) + "：" + path;
    };
    // The nearest folder that exists must let us make what is missing below it.
    fs::path folder = fs::path(knownHostsPath_).parent_path();
    if (folder.empty())
        folder = ".";
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return "这里是一个文件，不是文件夹：" + at.string();
            if (::access(at.c_str(), W_OK | X_OK) != 0)
                return problem(errno, at.string());
            break;
        }
        if (errno != ENOENT)
            return problem(errno, at.string());
        if (at == at.parent_path())
            break;
    }
    const std::string lock = knownHostsPath_ + ".lock";
    struct stat status {};
    if (::lstat(lock.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return "锁文件的位置是一个文件夹，不是文件：" + lock;
        if (!S_ISREG(status.st_mode))
            return "锁文件的位置不是普通文件：" + lock;
        if (::access(lock.c_str(), R_OK | W_OK) != 0)
            return problem(errno, lock);
    }
    return std::nullopt;
}

std::optional<LeftAloneFile> HostKeyStore::unreadableOwnFile() const {
    StoredFileRead read = readStoredFile(knownHostsPath_);
    if (!read.mustBeLeftAlone())
        return std::nullopt;
    return LeftAloneFile{knownHostsPath_, std::move(read.problem)};
}

std::string HostKeyStore::defaultAppKnownHostsPath() {
    return (homeFolder() / ".velmora" / "known_hosts").string();
}

std::string HostKeyStore::defaultUserKnownHostsPath() {
    return (homeFolder() / ".ssh" / "known_hosts").string();
}

bool HostKeyStore::ownFileLeftAlone() const {
    // Nothing is read: a regular file of any size is over a limit of zero.
    return readStoredFile(knownHostsPath_, 0).mustBeLeftAlone();
}

bool HostKeyStore::keepsKeysInMemory() const {
    {
        const std::lock_guard lock(acceptedThisRun_->mutex);
        if (acceptedThisRun_->unwritable)
            return true;
    }
    return ownFileLeftAlone();
}

std::vector<std::string> HostKeyStore::filesToCheck() const {
    std::vector<std::string> files;
    if (includeUserKnownHosts_)
        files.push_back(defaultUserKnownHostsPath());
    if (!ownFileLeftAlone())
        files.push_back(knownHostsPath_);
    return files;
}

HostKeyStatus HostKeyStore::verify(const HostKeyInfo& key, LIBSSH2_SESSION* session) const {
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter> hosts(
        session ? libssh2_knownhost_init(session) : nullptr);
    if (!hosts)
        throw SSHError(SSHError::Kind::hostKey, -1, "加载 known_hosts", "libssh2_knownhost_init 返回空", key);
    // A damaged file says nothing about the key: a cut record would read as a changed key, and a
    // missing one as a new server whose trust could not be written.
    if (const std::optional<std::string> problem = unusableFile(key))
        return HostKeyStatus::failure(*problem);
    // A revoked key is refused whatever other lines say about it.
    if (std::optional<std::string> file = revokingFile(key))
        return HostKeyStatus::revoked(key.fingerprint(), std::move(*file));
    // Line by line rather than libssh2_knownhost_readfile: that stops at the first line it cannot
    // parse and keeps a carriage return in the key, which then never matches.
    for (const std::string& file : filesToCheck()) {
        const std::optional<std::string> text = readFileBytes(file, maxBytesOf(file));
        if (!text)
            continue;
        for (const KnownHostsLine& line : knownHostsLines(*text)) {
            if (line.text.empty() || line.text.front() == '#' || damageOf(line.text))
                continue;
            // The library reads past the length it is given (strchr): a string of its own ends it.
            const std::string record(line.text);
            (void)libssh2_knownhost_readline(hosts.get(), record.c_str(), record.size(),
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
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
            const auto where = disagreeingRecord(key, recorded).value_or(std::pair<std::string, int>{});
            return HostKeyStatus::mismatch(expected, key.fingerprint(), where.first, where.second);
        }
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        case LIBSSH2_KNOWNHOST_CHECK_FAILURE:
            return fallbackStatus(key);
        default:
            return HostKeyStatus::failure("known_hosts 校验返回 " + std::to_string(result));
    }
}

HostKeyStatus HostKeyStore::fallbackStatus(const HostKeyInfo& key) const {
    bool any = false;
    for (const FileEntry& entry : fileEntries()) {
        if (!hostMatches(entry.name, key))
            continue;
        if (entry.key != key.keyData) {
            const auto where = disagreeingRecord(key, entry.key).value_or(std::pair<std::string, int>{});
            return HostKeyStatus::mismatch(HostKeyInfo::fingerprint(entry.key), key.fingerprint(),
                                           where.first, where.second);
        }
        any = true;
    }
    return any ? HostKeyStatus::trusted() : HostKeyStatus::unknown(key.fingerprint());
}

std::vector<HostKeyStore::FileEntry> HostKeyStore::fileEntries() const {
    std::vector<FileEntry> entries;
    for (const std::string& file : filesToCheck()) {
        const std::optional<std::string> text = readFileBytes(file, maxBytesOf(file));
        if (!text)
            continue;
        for (const KnownHostsLine& line : knownHostsLines(*text)) {
            if (line.text.empty() || line.text.front() == '#' || line.text.front() == '@')
                continue;
            const std::vector<std::string_view> fields = BlankFields::split(line.text);
            if (fields.size() < 3)
                continue;
            const auto blob = Base64::decode(fields[2]);
            if (!blob)
                continue;
            for (const std::string_view name : split(fields[0], ',', true))
                entries.push_back({std::string(name), *blob});
        }
    }
    if (keepsKeysInMemory()) {
        const std::lock_guard lock(acceptedThisRun_->mutex);
        for (const auto& [name, key] : acceptedThisRun_->keys)
            entries.push_back({name, key});
    }
    return entries;
}

std::optional<std::string> HostKeyStore::unusableFile(const HostKeyInfo& key) const {
    const std::string name = key.knownHostsHost();
    for (const std::string& file : filesToCheck()) {
        const StoredFileRead read = readStoredFile(file, maxBytesOf(file));
        if (read.outcome == StoredFileRead::Outcome::missing)
            continue;
        const std::string prefix = "known_hosts 文件无法读取：" + file + "（";
        if (read.outcome != StoredFileRead::Outcome::read)
            return prefix + read.problem + "）";
        const std::string& text = read.bytes;
        for (const KnownHostsLine& line : knownHostsLines(text)) {
            if (line.text.empty() || line.text.front() == '#')
                continue;
            std::vector<std::string_view> fields = BlankFields::split(line.text);
            if (!fields.empty() && fields.front().starts_with('@'))
                fields.erase(fields.begin());
            const bool namesEndpoint = !fields.empty() && hostFieldMatches(fields.front(), name);
            const std::string where = "第 " + std::to_string(line.number) + " 行";
            // A record of this server in bytes we cannot show is no record to trust or to reject.
            if (namesEndpoint && !Utf8::isValid(line.text))
                return prefix + where + "不是 UTF-8 文本）";
            // As OpenSSH, a damaged line of another host is skipped; one of this host might have
            // held its key or its revocation.
            if (namesEndpoint && !recordIsWhole(line.text))
                return prefix + where + "已损坏）";
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, int>> HostKeyStore::disagreeingRecord(
    const HostKeyInfo& key, const std::vector<std::uint8_t>& recorded) const {
    const std::string name = key.knownHostsHost();
    std::optional<std::pair<std::string, int>> first;
    for (const std::string& file : filesToCheck()) {
        const std::optional<std::string> text = readFileBytes(file, maxBytesOf(file));
        if (!text)
            continue;
        for (const KnownHostsLine& line : knownHostsLines(*text)) {
            const std::vector<std::string_view> fields = BlankFields::split(line.text);
            if (fields.size() < 3 || fields[0].starts_with('#') || fields[0].starts_with('@') ||
                !hostFieldMatches(fields[0], name))
                continue;
            const auto blob = Base64::decode(fields[2]);
            if (!blob || *blob == key.keyData)
                continue;
            const std::pair<std::string, int> here{file, line.number};
            if (*blob == recorded)
                return here;
            if (!first)
                first = here;
        }
    }
    return first;
}

std::optional<std::string> HostKeyStore::revokingFile(const HostKeyInfo& key) const {
    const std::string name = key.knownHostsHost();
    for (const std::string& file : filesToCheck()) {
        const std::optional<std::string> text = readFileBytes(file, maxBytesOf(file));
        if (!text)
            continue;
        for (const KnownHostsLine& line : knownHostsLines(*text)) {
            const std::vector<std::string_view> fields = BlankFields::split(line.text);
            if (fields.size() < 4 || fields[0] != "@revoked" || !hostFieldMatches(fields[1], name))
                continue;
            if (const auto blob = Base64::decode(fields[3]); blob && *blob == key.keyData)
                return file;
        }
    }
    return std::nullopt;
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
    StoredFileRead read = readStoredFile(knownHostsPath_);
    if (read.outcome == StoredFileRead::Outcome::missing)
        return std::nullopt;
    // A folder, an unreadable file or one far too large is never replaced by what we would write.
    if (read.outcome != StoredFileRead::Outcome::read)
        throw SSHError(SSHError::Kind::hostKey, -1, "读取 known_hosts",
                       read.problem + "：" + knownHostsPath_);
    return std::move(read.bytes);
}

void HostKeyStore::writeOwnFile(const std::string& contents, const std::string& original,
                                bool holdsDamage) const {
    // Damaged lines are carried over as they are, but the file as the user last had it is kept
    // whole beside it first: the rewrite is ours, the damage may be a half-finished edit.
    if (holdsDamage) {
        std::error_code error;
        if (!keepCopyAside(original,
                           setAsideName(knownHostsPath_, "corrupt", std::chrono::system_clock::now()), error))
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
    if (keepsKeysInMemory()) {
        if (revokingFile(key))
            throw SSHError(SSHError::Kind::hostKey, -1, "写入 known_hosts",
                           "该服务器密钥已被标记为吊销，不能信任");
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
    if (revokingFile(key))
        throw SSHError(SSHError::Kind::hostKey, -1, "写入 known_hosts",
                       "该服务器密钥已被标记为吊销，不能信任");
    const std::string pattern = key.knownHostsHost();
    const std::string text = readOwnFile().value_or("");

    bool damaged = false;
    std::vector<std::string_view> kept;
    for (const std::string_view line : ownFileLines(text, damaged)) {
        const std::string_view trimmed = BlankFields::trimmed(line);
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
    writeOwnFile(out, text, damaged);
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
    for (const std::string_view line : ownFileLines(*text, damaged)) {
        const std::string_view trimmed = BlankFields::trimmed(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '@') {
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
    writeOwnFile(out, *text, damaged);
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
