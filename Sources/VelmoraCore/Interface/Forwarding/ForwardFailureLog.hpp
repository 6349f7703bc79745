#pragma once

// The operation-log lines of a connection's forwarding failures: every refused or failed
// connection of a rule is written with the server's answer, but a rule that fails on every client
// writes at most one line per `interval`; the next line it writes counts those left out. Any
// thread; one mutex guards the per-rule record, the log has its own.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"

namespace velmora {

class OperationLog;

class ForwardFailureLog final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Long enough that a client retrying in a loop cannot fill the day's log, short enough that a
    /// user who tries again sees a fresh line.
    static constexpr std::chrono::seconds interval{10};

    ForwardFailureLog(std::shared_ptr<OperationLog> log, std::string endpointKey,
                      Clock clock = std::chrono::steady_clock::now);

    /// "端口转发失败" | endpoint｜rule｜failure, or nothing while the rule's last line is recent.
    void record(const PortForwardSpec& spec, const std::string& failure);

private:
    struct Recent {
        std::chrono::steady_clock::time_point written;
        int leftOut = 0;
    };

    const std::shared_ptr<OperationLog> log_;
    const std::string endpointKey_;
    const Clock clock_;
    std::mutex mutex_;
    // By the rule's canonical line.
    std::map<std::string, Recent> recent_;
};

}  // namespace velmora
