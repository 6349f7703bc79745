/*
 * Forks a child that gives up root, runs the body there and sends the resulting string back
 * through a pipe. The parent reads until the pipe closes, then reaps the child, both under one
 * 60-second deadline. Failures travel as text too, so a caller compares one string whatever
 * happened.
 */
#include "Support/Unprivileged.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

namespace {

constexpr uid_t nobody = 65534;

void writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A signal before any byte was written is retried; other errors end the writing, as the
        // child has nowhere to report them.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string runUnprivileged(const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "child failed: no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return "child failed: no fork";
    }
    if (child == 0) {
        ::close(pipe[0]);
        std::string result;
        // Groups and gid go first: once the uid is no longer 0, the process may not change them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                                 ::setresuid(nobody, nobody, nobody) != 0)) {
            result = "child failed: cannot become nobody";
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("threw: ") + error.what();
            } catch (...) {
                result = "threw: something";
            }
        }
        // The child leaves by _exit, so exit handlers and buffered output copied from the parent
        // do not run twice.
        writeAll(pipe[1], result);
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string output;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd ready{pipe[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline)
            break;
        // Waking every 100 ms lets the deadline end the wait on a silent child.
        if (::poll(&ready, 1, 100) == 0)
            continue;
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return "child failed: still running after 60 seconds";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A crash or abort in the body lands here, and any partial output is dropped.
    if (!WIFEXITED(status))
        return "child failed: ended by a signal";
    return output;
}

}  // namespace velmora::test
