#pragma once

// Wakes a thread that waits for one channel of a session. Another holder of the session's
// operation lock may take in that channel's data from the socket; it then sits inside libssh2,
// where polling the socket no longer shows it. So a waiter arms its notice with a probe of its
// channel while it holds the lock, then polls the notice's descriptor beside the socket. Whoever
// gives the lock back after taking in bytes runs the armed probes and signals the ones that find
// something. Owned by the waiting thread; the session keeps only a weak reference.

#include <functional>
#include <mutex>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora {

class InboundNotice final {
public:
    /// Answers, under the operation lock, whether the waiter has something to do now.
    using Probe = std::function<bool()>;

    InboundNotice() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    InboundNotice(const InboundNotice&) = delete;
    InboundNotice& operator=(const InboundNotice&) = delete;
    ~InboundNotice() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    /// -1 when no eventfd could be made; poll(2) ignores it and waits run to their time-out.
    [[nodiscard]] int fd() const { return fd_; }

    /// Under the operation lock: forgets an earlier signal and watches with `probe`.
    void arm(Probe probe) {
        if (fd_ >= 0) {
            eventfd_t ignored = 0;
            (void)::eventfd_read(fd_, &ignored);
        }
        const std::lock_guard lock(mutex_);
        probe_ = std::move(probe);
    }

    /// After the wait, without the operation lock: the probe may refer to the waiter's frame.
    void disarm() {
        const std::lock_guard lock(mutex_);
        probe_ = nullptr;
    }

    /// Under the operation lock: signals (once) when the armed probe finds something.
    void check() {
        const std::lock_guard lock(mutex_);
        if (!probe_ || !probe_())
            return;
        probe_ = nullptr;
        if (fd_ >= 0)
            (void)::eventfd_write(fd_, 1);
    }

private:
    int fd_;
    std::mutex mutex_;
    Probe probe_;
};

}  // namespace velmora
