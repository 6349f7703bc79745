#include "VelmoraCore/Forwarding/LocalForwardListener.hpp"

#include <cerrno>
#include <exception>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

// Clients waiting to be accepted; the accept thread drains them all on every wake-up.
constexpr int kListenBacklog = 16;
constexpr int kBackoffMilliseconds = 100;

std::string systemText(int error) {
    return SystemErrorText::describe(error);
}

}  // namespace

// What the accept thread uses. The thread holds it too, so the listener may be destroyed from
// inside the callback without pulling the descriptors from under the loop.
struct LocalForwardListener::State {
    int listenFD = -1;
    int wakeFD = -1;
    std::mutex lock;  // guards stopped
    bool stopped = false;
    AcceptHandler onAccept;
    FailureHandler onFailure;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (listenFD >= 0)
            ::close(listenFD);
        if (wakeFD >= 0)
            ::close(wakeFD);
    }
    [[nodiscard]] bool isStopped() {
        const std::lock_guard guard(lock);
        return stopped;
    }
    void report(const std::string& text) const {
        if (!onFailure)
            return;
        try {
            onFailure(text);
        } catch (...) {
            // Nowhere left to tell.
        }
    }
};

LocalForwardListener::LocalForwardListener(const std::string& requestedHost, std::uint16_t port,
                                           AcceptHandler onAccept, FailureHandler onFailure)
    : port_(port), state_(std::make_shared<State>()) {
    const std::string host = requestedHost.empty() || requestedHost == "*" ? "0.0.0.0" : requestedHost;
    const std::string portText = std::to_string(port);
    state_->onAccept = std::move(onAccept);
    state_->onFailure = std::move(onFailure);
    state_->listenFD = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (state_->listenFD < 0)
        throw PortForwardSpecError("创建监听 socket 失败：" + systemText(errno));
    const int on = 1;
    (void)::setsockopt(state_->listenFD, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw PortForwardSpecError(
            "监听地址 " + host +
            " 不是合法的 IPv4 地址；只支持 127.0.0.1 / 0.0.0.0（IPv6 请改用主机名对应的 IPv4 地址）");
    if (::bind(state_->listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        const std::string reason = error == EADDRINUSE ? "端口 " + portText + " 已被占用" : systemText(error);
        throw PortForwardSpecError("无法监听 " + host + ":" + portText + "：" + reason);
    }
    if (::listen(state_->listenFD, kListenBacklog) != 0)
        throw PortForwardSpecError("监听 " + host + ":" + portText + " 失败：" + systemText(errno));
    socklen_t length = sizeof address;
    if (::getsockname(state_->listenFD, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        boundPort_ = ntohs(address.sin_port);
    state_->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wakeFD < 0)
        throw PortForwardSpecError("创建监听 socket 失败：" + systemText(errno));
}

LocalForwardListener::~LocalForwardListener() {
    stop();
}

void LocalForwardListener::start() {
    const std::lock_guard guard(lock_);
    if (started_ || stopped_)
        return;
    started_ = true;
    thread_ = std::jthread([state = state_] { acceptLoop(state); });
}

void LocalForwardListener::stop() {
    std::shared_ptr<State> state;
    std::jthread thread;
    {
        const std::lock_guard guard(lock_);
        if (stopped_)
            return;
        stopped_ = true;
        state = std::move(state_);
        thread = std::move(thread_);
    }
    {
        const std::lock_guard guard(state->lock);
        state->stopped = true;
    }
    (void)::eventfd_write(state->wakeFD, 1);
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // stopped from inside the callback: the loop ends when it returns
        else
            thread.join();
    }
    // The descriptors close with the last holder of the state: here, or in the loop's last
    // moments when it stopped itself.
}

void LocalForwardListener::acceptLoop(const std::shared_ptr<State>& state) {
    const auto fail = [&](int error) {
        if (!state->isStopped())
            state->report("本地监听已中止：" + systemText(error));
    };
    while (!state->isStopped()) {
        pollfd entries[2] = {{state->listenFD, POLLIN, 0}, {state->wakeFD, POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return;
        }
        if (entries[1].revents != 0)
            return;
        if ((entries[0].revents & POLLNVAL) != 0) {
            fail(EBADF);
            return;
        }
        // Drain the backlog; a failure other than "nothing left" just ends this pass.
        while (!state->isStopped()) {
            const int client = ::accept4(state->listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                const int error = errno;
                // Out of descriptors or memory: the client stays queued and poll would report it
                // again at once, so back off a little instead of spinning.
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    pollfd wake{state->wakeFD, POLLIN, 0};
                    (void)::poll(&wake, 1, kBackoffMilliseconds);
                } else if (error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP) {
                    // The socket no longer listens: poll would report it again at once, forever.
                    fail(error);
                    return;
                }
                break;
            }
            try {
                state->onAccept(client);
            } catch (const std::exception& failure) {
                // The callback owns the client; a failure in it must not end the listener.
                state->report(failure.what());
            } catch (...) {
                state->report("接受连接时发生未知错误");
            }
        }
    }
}

}  // namespace velmora
