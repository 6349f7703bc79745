/*
 * Fills a temporary beside the target and renames it into place, so the old contents stay until
 * the new bytes are synced. The string overload of write forwards to the byte one, which prepares
 * the folder first and syncs it last. Both write and removeStaleTemporaries build on
 * temporaryPrefix, so a change to the naming must keep the two in step.
 */
#include "VelmoraCore/Support/AtomicFileWriter.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/FileDescriptor.hpp"

namespace velmora::AtomicFileWriter {

namespace fs = std::filesystem;

namespace {

// Temporaries are hidden and carry the target's name, so a stale one can be found and removed.
std::string temporaryPrefix(const fs::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

// The error code arrives as a value, so nothing done while building the exception can change what
// is reported.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void writeAll(int fd, const std::byte* data, std::size_t size, const fs::path& path) {
    // A write may take fewer bytes than asked, so the loop resumes at the offset reached: with 10
    // bytes and a first write of 4, the next asks for 6 from offset 4.
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            // Interrupted before any byte was taken, so the same range is tried again.
            if (errno == EINTR)
                continue;
            fail("write", path, errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void ensurePrivateFolder(const fs::path& folder) {
    if (folder.empty())
        return;
    std::error_code error;
    if (fs::is_directory(folder, error))
        return;
    // mkdir makes one level only, so parents come first. The recursion ends at an existing folder
    // or at the empty parent of a relative path: "a/b" leads to "a", then to "".
    ensurePrivateFolder(folder.parent_path());
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail("mkdir", folder, errno);
}

void write(const fs::path& path, std::span<const std::byte> contents, mode_t mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    ensurePrivateFolder(folder);

    std::string pattern = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkostemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer; the real name is read back from it below.
    buffer.push_back('\0');
    // mkostemp creates the file 0600 with O_EXCL, so nobody else can open it first.
    FileDescriptor file(::mkostemp(buffer.data(), O_CLOEXEC));
    if (file.get() < 0)
        fail("create temporary file", path, errno);
    const fs::path temporary(buffer.data());

    try {
        writeAll(file.get(), contents.data(), contents.size(), temporary);
        // Sets the mode exactly, without the creation mask, and before the rename, so the target
        // never appears with the temporary's mode.
        if (::fchmod(file.get(), mode) != 0)
            fail("chmod", temporary, errno);
        if (::fsync(file.get()) != 0)
            fail("fsync", temporary, errno);
        // Closed by hand so that a close error still prevents the rename; release gives up
        // ownership first, so the descriptor is not closed twice.
        if (::close(file.release()) != 0)
            fail("close", temporary, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail("rename", path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

void write(const fs::path& path, std::string_view contents, mode_t mode) {
    write(path, std::as_bytes(std::span(contents.data(), contents.size())), mode);
}

void removeStaleTemporaries(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = temporaryPrefix(path);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The 6 stands for the characters mkostemp fills in, so it must match the X count in
        // write. For "a.json" the prefix has 12 characters and only names of 18 qualify.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            fs::remove(it->path(), error);
        }
    }
}

}  // namespace velmora::AtomicFileWriter
