#pragma once

// One open file descriptor of the process, closed when its owner ends (a failed close is not
// reported: the file was only read, or its writer already waited for the disk). Move-only; used
// by one thread at a time.

#include <utility>

#include <unistd.h>

namespace velmora {

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    /// The descriptor, -1 when none is open.
    [[nodiscard]] int get() const { return fd_; }
    /// Gives the descriptor up to a caller who closes it.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace velmora
