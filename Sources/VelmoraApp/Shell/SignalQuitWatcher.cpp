/*
 * Hands SIGTERM and SIGINT to the event loop through a socket pair: the handler writes one byte to
 * a process-wide descriptor, and a notifier on the other end drains the socket and runs the
 * callback.
 */
#include "VelmoraApp/Shell/SignalQuitWatcher.hpp"

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace velmora {

namespace {

// A signal handler can reach nothing but a plain descriptor; this one is written only while a
// watcher exists.
volatile std::sig_atomic_t signalWriteFD = -1;

void handleSignal(int) {
    const int fd = signalWriteFD;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
}

}  // namespace

SignalQuitWatcher::SignalQuitWatcher(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    // Without a pair the constructor stops before sigaction, so both signals keep the action they
    // had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    readFD_ = fds[0];
    signalWriteFD = fds[1];
    notifier_ = new QSocketNotifier(readFD_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // The socket is non-blocking, so the loop ends once it is empty. Three signals that arrive
        // before this runs leave three bytes and give one callback.
        while (::read(readFD_, buffer, sizeof buffer) > 0) {
        }
        if (onSignal_)
            onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalQuitWatcher::~SignalQuitWatcher() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    const int writeFD = signalWriteFD;
    signalWriteFD = -1;
    if (writeFD >= 0)
        ::close(writeFD);
    if (readFD_ >= 0)
        ::close(readFD_);
}

}  // namespace velmora
