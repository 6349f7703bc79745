#pragma once

// An eventfd that turns readable once a stop is requested, so that a thread waiting in poll(2)
// with it in its set wakes at once instead of at its time-out. Owned by the waiting thread.

#include <functional>
#include <stop_token>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora {

class StopWake final {
public:
    explicit StopWake(std::stop_token stop)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), callback_(std::move(stop), [this] { signal(); }) {}
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    /// -1 when no eventfd could be made; poll(2) ignores it and waits run to their time-out.
    [[nodiscard]] int fd() const { return fd_.value; }

private:
    void signal() const {
        if (fd_.value >= 0)
            (void)::eventfd_write(fd_.value, 1);
    }

    struct Descriptor {
        explicit Descriptor(int fd) : value(fd) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor() {
            if (value >= 0)
                ::close(value);
        }
        int value;
    };

    Descriptor fd_;
    // Declared after the descriptor: it is unregistered before the descriptor closes.
    std::stop_callback<std::function<void()>> callback_;
};

}  // namespace velmora
