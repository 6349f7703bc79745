#pragma once

// Puts a finished local partial file in the place of its target in one step, and the local-file
// steps that downloads share: sizes and modes of local files, and the safe opening of partial
// files in a folder the user chose (never through a link planted at the partial file's name).
// Stateless; any thread may call it.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora {

/// Owns one open file descriptor and closes it once.
class FileDescriptorHandle final {
public:
    FileDescriptorHandle() = default;
    explicit FileDescriptorHandle(int fd) : fd_(fd) {}
    FileDescriptorHandle(FileDescriptorHandle&& other) noexcept;
    FileDescriptorHandle& operator=(FileDescriptorHandle&& other) noexcept;
    FileDescriptorHandle(const FileDescriptorHandle&) = delete;
    FileDescriptorHandle& operator=(const FileDescriptorHandle&) = delete;
    ~FileDescriptorHandle() { close(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    /// Closes now; a failed close is ignored (nothing more can be done with the descriptor).
    void close() noexcept;

private:
    int fd_ = -1;
};

namespace LocalFileReplacement {

class Error final : public std::exception {
public:
    enum class Kind { targetIsDirectory };

    [[nodiscard]] static Error targetIsDirectory(std::string path) { return Error(std::move(path)); }

    [[nodiscard]] Kind kind() const { return Kind::targetIsDirectory; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& description() const { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const Error& other) const { return path_ == other.path_; }

private:
    explicit Error(std::string path) : path_(std::move(path)), description_("本地已存在同名目录：" + path_) {}

    std::string path_;
    std::string description_;
};

/// Renames `temporary` over `target`. A real folder at the target throws Error and touches
/// nothing; a file or a link there is replaced (a link itself, never what it points to). Other
/// failures throw std::filesystem::filesystem_error.
void commit(const std::filesystem::path& temporary, const std::filesystem::path& target);
/// Puts the folder entry of `file` on disk, so a file counted as done survives a crash under its
/// own name rather than its partial one. Best effort: a folder that cannot be synced is left.
void syncFolderOf(const std::filesystem::path& file);

}  // namespace LocalFileReplacement

namespace LocalFiles {

/// Size of the file `path` names (links followed); 0 when it is missing or unreadable.
[[nodiscard]] std::uint64_t fileSize(const std::filesystem::path& path);
/// Size of a partial file: only a regular file counts (a link or a folder there reads as 0, so the
/// transfer starts afresh and replaces it).
[[nodiscard]] std::uint64_t partialFileSize(const std::filesystem::path& path);
/// Permission bits (& 07777) of the file `path` names; 0644 when they cannot be read.
[[nodiscard]] mode_t modeOfFile(const std::filesystem::path& path);
/// The process's file-creation mask, read without changing it.
[[nodiscard]] mode_t currentUmask();

/// Removes whatever file or link is at `path`, then creates a new empty regular file there, mode
/// 0600, refusing to follow or reuse anything (so a link planted there cannot redirect the write).
/// Throws std::filesystem::filesystem_error.
[[nodiscard]] FileDescriptorHandle createPartialFile(const std::filesystem::path& path);
/// Opens an existing partial file for writing without following a link, checks it is a regular
/// file, cuts it to `start` bytes and positions it there. Throws std::filesystem::filesystem_error.
[[nodiscard]] FileDescriptorHandle openPartialFile(const std::filesystem::path& path, std::uint64_t start);

/// Up to `count` bytes of the open file `fd` from `offset` on, fewer where it ends first; `path`
/// names it in a failure. Throws std::filesystem::filesystem_error.
[[nodiscard]] std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::uint64_t count,
                                               const std::filesystem::path& path);
/// The same of an existing partial file, opened as openPartialFile does (never through a link).
[[nodiscard]] std::vector<std::uint8_t> readPartialFile(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::uint64_t count);

/// Writes all of `bytes`, retrying short writes. Throws std::filesystem::filesystem_error.
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count, const std::filesystem::path& path);

}  // namespace LocalFiles

}  // namespace velmora
