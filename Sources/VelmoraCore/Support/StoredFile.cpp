#include "VelmoraCore/Support/StoredFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

class Descriptor final {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

std::string megabytes(std::uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

StoredFileRead failed(StoredFileRead::Outcome outcome, std::string problem) {
    StoredFileRead result;
    result.outcome = outcome;
    result.problem = std::move(problem);
    return result;
}

}  // namespace

std::string tooLargeText(std::uintmax_t size, std::uintmax_t maxBytes) {
    return "文件过大（" + megabytes(size) + "，超过上限 " + std::to_string(maxBytes / (1024 * 1024)) +
           " MB）";
}

std::string undecodableText(const StoredFileRead& read, bool parses, std::string_view format) {
    if (read.outcome != StoredFileRead::Outcome::read)
        return read.problem;
    if (read.bytes.empty())
        return "文件是空的";
    return parses ? "内容不是" + std::string(format) + "的格式" : "不是完整的 JSON";
}

StoredFileRead readStoredFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    using Outcome = StoredFileRead::Outcome;
    // O_NONBLOCK: a pipe at the path must not hold start-up until someone writes to it.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return {};
        return failed(Outcome::unreadable, SystemErrorText::describe(code));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return failed(Outcome::unreadable, SystemErrorText::describe(errno));
    if (S_ISDIR(status.st_mode))
        return failed(Outcome::notAFile, "这里是一个文件夹，不是文件");
    if (!S_ISREG(status.st_mode))
        return failed(Outcome::notAFile, "这里不是普通文件");
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > maxBytes) {
        StoredFileRead result = failed(Outcome::tooLarge, tooLargeText(size, maxBytes));
        result.size = size;
        return result;
    }
    StoredFileRead result;
    result.outcome = Outcome::read;
    result.bytes.resize(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    // One byte past the size seen tells a file that grew meanwhile; the cap still holds.
    for (;;) {
        if (filled == result.bytes.size()) {
            if (result.bytes.size() > maxBytes) {
                StoredFileRead large = failed(Outcome::tooLarge, tooLargeText(result.bytes.size(), maxBytes));
                large.size = result.bytes.size();
                return large;
            }
            result.bytes.resize(std::min<std::uintmax_t>(result.bytes.size() * 2 + 4096, maxBytes + 1));
        }
        const ssize_t n = ::read(file.get(), result.bytes.data() + filled, result.bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(Outcome::unreadable, SystemErrorText::describe(errno));
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    result.bytes.resize(filled);
    return result;
}

}  // namespace velmora
