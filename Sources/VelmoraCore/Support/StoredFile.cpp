/*
 * Both readers open through openStored, which sorts what stands at the path and hands back an
 * outcome together with the descriptor and the size seen. readStoredFile then fills one buffer up
 * to a cap, while readStoredFileLines walks fixed blocks and passes lines to a callback. Failures
 * travel as a StoredFileRead value carrying its own text, which undecodableText passes on when a
 * store has to explain itself.
 */
#include "VelmoraCore/Support/StoredFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/FileDescriptor.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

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

/// A stored file opened for reading, or what stands at its path instead (`read` says which).
struct OpenedFile {
    // Starts as `missing`, the outcome openStored leaves untouched when nothing is there.
    StoredFileRead read;
    FileDescriptor file;
    std::uintmax_t size = 0;
};

OpenedFile openStored(const std::filesystem::path& path) {
    using Outcome = StoredFileRead::Outcome;
    OpenedFile opened;
    // O_NONBLOCK: a pipe at the path must not hold start-up until someone writes to it.
    opened.file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (opened.file.get() < 0) {
        // Kept at once, before another call can change errno. ENOENT and ENOTDIR both mean no file
        // can be at this path, so neither is a problem to report.
        const int code = errno;
        if (code != ENOENT && code != ENOTDIR)
            opened.read = failed(Outcome::unreadable, SystemErrorText::describe(code));
    } else if (::fstat(opened.file.get(), &status) != 0) {
        // The descriptor is examined, not the path, so the type and size belong to the very file
        // that is read, even if the path is renamed over meanwhile.
        opened.read = failed(Outcome::unreadable, SystemErrorText::describe(errno));
    } else if (S_ISDIR(status.st_mode)) {
        opened.read = failed(Outcome::notAFile, "这里是一个文件夹，不是文件");
    } else if (!S_ISREG(status.st_mode)) {
        opened.read = failed(Outcome::notAFile, "这里不是普通文件");
    } else {
        opened.read.outcome = Outcome::read;
        opened.size = static_cast<std::uintmax_t>(status.st_size);
    }
    return opened;
}

/// One read(2), tried again when a signal interrupted it; -1 with errno set on failure.
ssize_t readSome(const FileDescriptor& file, char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(file.get(), into, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

}  // namespace

std::string tooLargeText(std::uintmax_t size, std::uintmax_t maxBytes) {
    // The cap is cut to whole megabytes while the size keeps one decimal: 52428800 bytes against
    // 16777216 reads 50.0 MB and 16 MB.
    return "文件过大（" + megabytes(size) + "，超过上限 " + std::to_string(maxBytes / (1024 * 1024)) +
           " MB）";
}

std::string undecodableText(const StoredFileRead& read, bool parses, std::string_view format) {
    if (read.outcome != StoredFileRead::Outcome::read)
        return read.problem;
    // Tested before `parses`, since an empty file does not parse either and would be called
    // incomplete JSON.
    if (read.bytes.empty())
        return "文件是空的";
    return parses ? "内容不是" + std::string(format) + "的格式" : "不是完整的 JSON";
}

StoredFileRead readStoredFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    using Outcome = StoredFileRead::Outcome;
    const OpenedFile opened = openStored(path);
    if (opened.read.outcome != Outcome::read)
        return opened.read;
    const FileDescriptor& file = opened.file;
    const std::uintmax_t size = opened.size;
    // Refused on the size fstat gave, before any memory is taken for the contents.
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
        // Also true at the first pass for an empty file. A 10-byte file fills its 10 bytes, grows
        // the buffer to 4116, reads 0 and is trimmed back to 10.
        if (filled == result.bytes.size()) {
            if (result.bytes.size() > maxBytes) {
                StoredFileRead large = failed(Outcome::tooLarge, tooLargeText(result.bytes.size(), maxBytes));
                large.size = result.bytes.size();
                return large;
            }
            // Growth stops one byte over the cap: a file of exactly `maxBytes` still ends with a
            // read of 0, while one more byte fills the buffer and is refused above.
            result.bytes.resize(std::min<std::uintmax_t>(result.bytes.size() * 2 + 4096, maxBytes + 1));
        }
        const ssize_t n = readSome(file, result.bytes.data() + filled, result.bytes.size() - filled);
        if (n < 0)
            return failed(Outcome::unreadable, SystemErrorText::describe(errno));
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    result.bytes.resize(filled);
    return result;
}

StoredFileRead readStoredFileLines(const std::filesystem::path& path, std::size_t maxLineBytes,
                                   const std::function<bool(const StoredFileLine&)>& onLine) {
    using Outcome = StoredFileRead::Outcome;
    const OpenedFile opened = openStored(path);
    if (opened.read.outcome != Outcome::read)
        return opened.read;
    // Reads in blocks; a line is gathered in `line` only up to its cap, the rest skipped.
    constexpr std::size_t blockBytes = 64 * 1024;
    std::string block(blockBytes, '\0');
    std::string line;
    bool tooLong = false;
    int number = 0;
    bool more = true;
    const auto deliver = [&] {
        // `text` views `line`, which is cleared right after the call, so `onLine` must copy what
        // it wants to keep.
        more = onLine(StoredFileLine{++number, line, tooLong});
        line.clear();
        tooLong = false;
    };
    while (more) {
        const ssize_t n = readSome(opened.file, block.data(), block.size());
        // Lines already delivered stand; the one being gathered is dropped.
        if (n < 0)
            return failed(Outcome::unreadable, SystemErrorText::describe(errno));
        if (n == 0)
            break;
        std::string_view rest(block.data(), static_cast<std::size_t>(n));
        while (more && !rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            // With a cap of 10 and 8 bytes gathered, a piece of 5 has room for 2: those are kept
            // and the line is marked too long. A line of exactly 10 is not.
            const std::size_t room = maxLineBytes - std::min(maxLineBytes, line.size());
            line.append(piece.substr(0, room));
            tooLong = tooLong || piece.size() > room;
            // The line goes on in the next block, so `line` and `tooLong` carry over.
            if (end == std::string_view::npos)
                break;
            deliver();
            rest.remove_prefix(end + 1);
        }
    }
    // The text after the last line feed is a line of its own, also when empty, as a split at
    // line feeds gives it.
    if (more)
        deliver();
    // The outcome is `read` also when `onLine` stopped early. An empty file has delivered one
    // empty line, number 1.
    return opened.read;
}

}  // namespace velmora
