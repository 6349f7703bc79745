#include "VelmoraCore/Stores/OperationLog.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"
#include "VelmoraCore/Support/VisibleText.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::string_view toString(OperationCategory category) {
    switch (category) {
        case OperationCategory::app:
            return "app";
        case OperationCategory::connection:
            return "connection";
        case OperationCategory::session:
            return "session";
        case OperationCategory::transfer:
            return "transfer";
        case OperationCategory::file:
            return "file";
        case OperationCategory::forwarding:
            return "forwarding";
    }
    return "app";
}

std::optional<OperationCategory> operationCategoryFromString(std::string_view text) {
    for (const auto category :
         {OperationCategory::app, OperationCategory::connection, OperationCategory::session,
          OperationCategory::transfer, OperationCategory::file, OperationCategory::forwarding}) {
        if (toString(category) == text)
            return category;
    }
    return std::nullopt;
}

std::string_view label(OperationCategory category) {
    switch (category) {
        case OperationCategory::app:
            return "应用";
        case OperationCategory::connection:
            return "连接";
        case OperationCategory::session:
            return "会话";
        case OperationCategory::transfer:
            return "传输";
        case OperationCategory::file:
            return "文件";
        case OperationCategory::forwarding:
            return "端口转发";
    }
    return "应用";
}

OperationLogConfiguration::OperationLogConfiguration(long long maxBytes, int maxArchives)
    : maxBytes(std::max(maxBytes, 1LL)), maxArchives(std::max(maxArchives, 0)) {}

namespace {

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone.
std::string timestamp(OperationLog::Time at) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - seconds).count();
    const std::time_t clock = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&clock, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The first n code points of a UTF-8 text (fewer when it is shorter).
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

std::size_t countCharacters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The day ("yyyy-MM-dd") that an existing log holds, from its first line.
std::optional<std::string> dayOfExistingLog(const fs::path& path) {
    // O_NONBLOCK: a pipe in the log's place must not hold start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::array<char, 64> buffer{};
    ssize_t length = 0;
    do {
        length = ::read(fd, buffer.data(), buffer.size());
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    // A character cut off by the 64-byte limit is disregarded.
    std::size_t lead = text.size();
    for (int back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80)
            break;
    }
    const auto first = static_cast<unsigned char>(text[lead]);
    const std::size_t needed = first >= 0xF0 ? 4 : (first >= 0xE0 ? 3 : (first >= 0xC0 ? 2 : 1));
    if (text.size() - lead < needed)
        text = text.substr(0, lead);
    if (!UnicodeText::isValidUTF8(text))
        return std::nullopt;
    std::size_t start = 0;
    while (start < text.size() && text[start] == '\n')
        ++start;
    const std::string_view line = text.substr(start, text.find('\n', start) - start);
    if (countCharacters(line) < 10)
        return std::nullopt;
    const std::string_view day = firstCharacters(line, 10);
    if (std::count(day.begin(), day.end(), '-') != 2)
        return std::nullopt;
    return std::string(day);
}

// Something other than a file stands in the log's place (a folder, a pipe): the log never writes
// there nor removes it.
std::optional<LeftAloneFile> notAFile(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status) || fs::is_regular_file(status))
        return std::nullopt;
    return LeftAloneFile{path, fs::is_directory(status) ? "这里是一个文件夹，不是文件" : "这里不是普通文件"};
}

// Why an existing log cannot be opened for reading; nothing when it can or is missing.
std::optional<std::string> openProblem(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    return SystemErrorText::describe(errno);
}

// Removes a file of the log's, never a folder or anything else in its place.
void removeFile(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (!error && (fs::is_regular_file(status) || fs::is_symlink(status)))
        fs::remove(path, error);
}

// Whether a regular file is there with something in it.
bool holdsBytes(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error)) && fs::file_size(path, error) > 0 && !error;
}

// The first bytes of a file, cut at a whole UTF-8 character where the text is UTF-8.
std::string firstBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(64, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0x80) != 0 &&
           !UnicodeText::isValidUTF8(bytes))
        bytes.pop_back();
    return bytes;
}

// Whether the open file's last byte is something other than a line break.
bool endsMidLine(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size == 0)
        return false;
    char last = '\n';
    ssize_t n = 0;
    do {
        n = ::pread(fd, &last, 1, status.st_size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

// Owned by the caller.
const icu::RegexPattern* compiled(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> result(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status))
        return nullptr;
    return result.release();
}

// Compiled once per process and kept for its life; a pattern that fails to compile skips its step.
const icu::RegexPattern* keywordPattern() {
    static const std::unique_ptr<const icu::RegexPattern> pattern(compiled(
        R"((?i)(password|passwd|passphrase|secret|token|api[_-]?key|private[_-]?key|口令|密码|密钥)\s*[:=]\s*([^\s,;]+))"));
    return pattern.get();
}

const icu::RegexPattern* urlPattern() {
    static const std::unique_ptr<const icu::RegexPattern> pattern(
        compiled(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^:/\s]+):([^@\s/]+)@)"));
    return pattern.get();
}

void replaceAll(icu::UnicodeString& text, const icu::RegexPattern* pattern, const char* replacement) {
    if (pattern == nullptr)
        return;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return;
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    if (U_SUCCESS(status))
        text = result;
}

}  // namespace

std::shared_ptr<OperationLog> OperationLog::shared() {
    static const auto log =
        std::make_shared<OperationLog>(defaultFileURL(), OperationLogConfiguration::defaults(), true);
    return log;
}

fs::path OperationLog::defaultFileURL() {
    return UserHome::folder() / ".velmora" / "operations.log";
}

OperationLog::OperationLog(fs::path fileURL, OperationLogConfiguration configuration, bool initiallyEnabled)
    : fileURL_(std::move(fileURL)),
      configuration_(configuration),
      enabled_(initiallyEnabled),
      currentDay_(dayOfExistingLog(fileURL_)),
      unreadable_(!currentDay_ && holdsBytes(fileURL_)),
      leftAlone_(notAFile(fileURL_)) {}

std::optional<LeftAloneFile> OperationLog::unreadableFile() const {
    const std::lock_guard guard(lock_);
    return leftAlone_ ? leftAlone_ : keptInPlace_;
}

std::optional<SetAsideFile> OperationLog::setAsideFile() const {
    const std::lock_guard guard(lock_);
    return setAside_;
}

bool OperationLog::isEnabled() const {
    const std::lock_guard guard(lock_);
    return enabled_;
}

void OperationLog::setEnabled(bool enabled) {
    const std::lock_guard guard(lock_);
    enabled_ = enabled;
}

std::string OperationLog::sanitize(std::string_view text) {
    if (text.empty())
        return {};
    std::string flat(text);
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\t', ' ');
    // Names from a server may hold escape sequences that `cat` or `tail` would run, or bidirectional
    // controls that reorder the line: they get the marks the file panels show.
    const std::string shown = VisibleText::marked(flat);
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(shown.data(), static_cast<int32_t>(shown.size())));
    replaceAll(value, keywordPattern(), "$1=[已隐藏]");
    replaceAll(value, urlPattern(), "$1:[已隐藏]@");
    std::string result;
    value.toUTF8String(result);
    return result;
}

void OperationLog::record(OperationCategory category, std::string_view message, std::string_view detail,
                          Time at) noexcept {
    try {
        const std::lock_guard guard(lock_);
        if (!enabled_ || keptInPlace_)
            return;
        const std::string stamp = timestamp(at);
        const std::string cleanMessage = sanitize(message);
        const std::string cleanDetail = sanitize(detail);
        const std::string day = stamp.substr(0, 10);
        if (currentDay_ != day) {
            // A log without a day of its own is no earlier day's log: it is kept, not deleted;
            // one that cannot be moved aside is left exactly as it is, and nothing is added to it.
            if (unreadable_ && !keepUnreadableLocked(at))
                return;
            deleteAllLogsLocked();
            unreadable_ = false;
            currentDay_ = day;
        }
        std::string line = stamp + " [" + std::string(label(category)) + "] " + cleanMessage;
        if (!cleanDetail.empty())
            line += " | " + cleanDetail;
        appendLocked(line);
    } catch (...) {
        // Logging never fails its caller; at worst the line is lost.
    }
}

void OperationLog::clear() noexcept {
    try {
        const std::lock_guard guard(lock_);
        deleteAllLogsLocked();
        currentDay_.reset();
    } catch (...) {
    }
}

fs::path OperationLog::archiveURL(int number) const {
    return fileURL_.parent_path() / (fileURL_.stem().string() + "." + std::to_string(number) + ".log");
}

bool OperationLog::keepUnreadableLocked(Time at) {
    const std::string head = firstBytes(fileURL_);
    const std::optional<std::string> problem = openProblem(fileURL_);
    try {
        // A file gone meanwhile needs no copy.
        setAside_ = setFileAside(fileURL_, setAsideName(fileURL_, "unreadable", at),
                                 problem                          ? "无法读取：" + *problem
                                 : UnicodeText::isValidUTF8(head) ? "第一行不是带日期的日志行"
                                                                  : "不是文本");
        return true;
    } catch (const SetAsideFileError& failure) {
        keptInPlace_ = failure.leftAlone();
        return false;
    }
}

void OperationLog::deleteAllLogsLocked() const {
    std::error_code error;
    removeFile(fileURL_);
    const std::string prefix = fileURL_.stem().string() + ".";
    const fs::path folder = fileURL_.has_parent_path() ? fileURL_.parent_path() : fs::path(".");
    std::vector<fs::path> archives;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log") &&
            it->path() != fileURL_)
            archives.push_back(it->path());
    }
    for (const auto& archive : archives)
        removeFile(archive);
}

void OperationLog::rotateLocked() const {
    std::error_code error;
    if (configuration_.maxArchives < 1) {
        removeFile(fileURL_);
        return;
    }
    removeFile(archiveURL(configuration_.maxArchives));
    for (int n = configuration_.maxArchives - 1; n >= 1; --n) {
        if (fs::exists(archiveURL(n), error))
            fs::rename(archiveURL(n), archiveURL(n + 1), error);
    }
    fs::rename(fileURL_, archiveURL(1), error);
}

void OperationLog::appendLocked(const std::string& line) const {
    std::error_code error;
    const auto size = fs::file_size(fileURL_, error);
    if (!error && size >= static_cast<std::uintmax_t>(configuration_.maxBytes))
        rotateLocked();
    if (!fs::exists(fileURL_, error)) {
        try {
            // The log is often the first file of ~/.velmora, so it makes the folder private.
            AtomicFileWriter::ensurePrivateFolder(fileURL_.parent_path());
        } catch (const fs::filesystem_error&) {
            return;
        }
        const int created = ::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created >= 0) {
            // The creation mask could take bits away; the log is the user's alone.
            ::fchmod(created, 0600);
            ::close(created);
        }
    }
    int fd = ::open(fileURL_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)  // not readable: no look back
        fd = ::open(fileURL_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);  // a pipe or a device in the log's place is not the log
        return;
    }
    // A file cut off mid-line (a crash, a full disk, bytes that are not ours) keeps what it holds;
    // the record starts on a line of its own after it.
    std::string bytes = endsMidLine(fd) ? "\n" : "";
    bytes += line + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace velmora
