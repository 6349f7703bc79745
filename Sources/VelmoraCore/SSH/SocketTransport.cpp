#include "VelmoraCore/SSH/SocketTransport.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

int pollMilliseconds(double timeout) {
    if (std::isnan(timeout))
        return 1000;
    if (timeout > 3600)
        return 3'600'000;
    return static_cast<int>(std::max(timeout, 1.0) * 1000);
}

}  // namespace

void SocketTransport::prepareDescriptor(int fd) {
    (void)fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void SocketTransport::ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { (void)signal(SIGPIPE, SIG_IGN); });
}

std::shared_ptr<SocketTransport> SocketTransport::connect(const std::string& host, std::uint16_t port,
                                                          double timeout) {
    ignoreBrokenPipeSignal();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
    const std::unique_ptr<addrinfo, AddressListDeleter> list(raw);
    if (resolved != 0)
        throw SSHError(SSHError::Kind::dns, resolved, "解析主机名",
                       SystemErrorText::describeResolver(resolved, errno));
    if (!list)
        throw SSHError(SSHError::Kind::dns, 0, "解析主机名", "getaddrinfo 返回成功但没有候选地址");

    int lastError = 0;
    for (const addrinfo* address = list.get(); address; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        prepareDescriptor(fd);
        auto transport = std::make_shared<SocketTransport>(fd);
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0)
            return transport;
        if (errno != EINPROGRESS) {
            lastError = errno;
            continue;  // the transport closes the descriptor
        }
        try {
            transport->wait(POLLOUT, timeout);
        } catch (const SSHError& error) {
            lastError =
                error.kind() == SSHError::Kind::timeout || error.code() < 1 ? ETIMEDOUT : error.code();
            continue;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
            lastError = errno < 1 ? ECONNREFUSED : errno;
            continue;
        }
        if (soError != 0) {
            lastError = soError < 1 ? ECONNREFUSED : soError;
            continue;
        }
        return transport;
    }
    const int code = lastError < 1 ? ECONNREFUSED : lastError;
    throw SSHError(SSHError::Kind::socket, code, "TCP 连接", systemErrorText(code));
}

void SocketTransport::wait(short events, double timeout) const {
    pollfd entry{fileDescriptor_, events, 0};
    const int milliseconds = pollMilliseconds(timeout);
    int result = 0;
    do {
        result = poll(&entry, 1, milliseconds);
        // A signal that interrupts the poll is not the peer's doing; poll again (rare, so the
        // full timeout restarting is acceptable).
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        throw SSHError::timeout("等待 socket 就绪");
    if (result < 0) {
        const int code = errno;
        throw SSHError(SSHError::Kind::socket, code, "等待 socket 就绪", systemErrorText(code));
    }
}

void SocketTransport::sendWithoutDelay() const {
    const int on = 1;
    (void)::setsockopt(fileDescriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SocketTransport::shutdown() {
    const std::lock_guard lock(closeLock_);
    if (!closed_)
        ::shutdown(fileDescriptor_, SHUT_RDWR);
}

void SocketTransport::close() {
    const std::lock_guard lock(closeLock_);
    if (closed_)
        return;
    closed_ = true;
    ::close(fileDescriptor_);
}

}  // namespace velmora
