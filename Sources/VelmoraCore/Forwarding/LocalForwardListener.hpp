#pragma once

// One listening IPv4 TCP socket of a local or dynamic forwarding rule and the thread that accepts
// on it. Every accepted client (non-blocking, close-on-exec) is handed to the accept callback,
// which owns it from then on and must return quickly. What goes wrong is told to the failure
// callback as the user's text: an exception out of the accept callback (accepting goes on), and
// a listening socket that failed for good (accepting ends). `stop()` wakes the accept thread, joins it
// and then closes the listening socket; it may be called from any thread, repeatedly, and also
// from inside the callback. The destructor stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class LocalForwardListener final {
public:
    using AcceptHandler = std::function<void(int clientFD)>;
    using FailureHandler = std::function<void(const std::string& text)>;

    /// Opens, binds (an empty host and "*" mean 0.0.0.0) and listens; does not accept yet.
    /// Throws PortForwardSpecError with the user's text.
    LocalForwardListener(const std::string& host, std::uint16_t port, AcceptHandler onAccept,
                         FailureHandler onFailure = {});
    LocalForwardListener(const LocalForwardListener&) = delete;
    LocalForwardListener& operator=(const LocalForwardListener&) = delete;
    ~LocalForwardListener();

    /// Begins accepting; does nothing when already started or stopped.
    void start();
    void stop();

    /// The port as asked.
    [[nodiscard]] std::uint16_t port() const { return port_; }
    /// The port the socket is bound to (differs when 0 was asked).
    [[nodiscard]] std::uint16_t boundPort() const { return boundPort_; }

private:
    struct State;
    static void acceptLoop(const std::shared_ptr<State>& state);

    const std::uint16_t port_;
    std::uint16_t boundPort_ = 0;
    std::mutex lock_;  // guards started_, stopped_, state_ and thread_
    bool started_ = false;
    bool stopped_ = false;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

}  // namespace velmora
