#pragma once

// The global requests a session sent with want-reply (keepalives and tcpip-forward requests) that
// are still owed an answer, oldest first, and the listeners the server granted after their askers
// gave up. Answers are taken out of libssh2's queue and matched to the requests here.
//
// Threads: no lock of its own; every call runs on a thread holding the operation lock of the
// session it was made for, which it reaches only through SSHChannelHost.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <libssh2.h>

#include "VelmoraCore/SSH/SSHChannelHost.hpp"

namespace velmora {

/// A tcpip-forward request and what became of it; written and read under the lock.
struct ListenRequest {
    enum class Outcome { pending, granted, refused, unimplemented, lost };
    std::string host;
    std::uint16_t port = 0;
    Outcome outcome = Outcome::pending;
    /// Registered with the libssh2 session when the server granted the request.
    LIBSSH2_LISTENER* listener = nullptr;
    std::uint16_t boundPort = 0;
    /// Its asker gave up waiting: a late grant is cancelled again.
    bool abandoned = false;
};

class GlobalRequestLedger final {
public:
    explicit GlobalRequestLedger(SSHChannelHost& host) : host_(host) {}
    GlobalRequestLedger(const GlobalRequestLedger&) = delete;
    GlobalRequestLedger& operator=(const GlobalRequestLedger&) = delete;

    /// The keepalive interval libssh2 works with for `interval` seconds; 0 means none.
    [[nodiscard]] static unsigned libraryKeepaliveSeconds(double interval);
    /// Records a keepalive just sent (the last packet out) as owed an answer.
    void noteKeepaliveSent();
    /// Sends a tcpip-forward request for host:port without waiting for its answer.
    [[nodiscard]] std::shared_ptr<ListenRequest> sendListenRequest(const std::string& host,
                                                                   std::uint16_t port,
                                                                   const std::string& context);
    /// Takes every answer to a global request out of libssh2's queue, in the order they came, and
    /// hands each to the oldest request owed one (SSH_MSG_UNIMPLEMENTED only when it names that
    /// request's packet).
    void settleReplies() noexcept;
    /// Reads what the socket holds into libssh2's queue and settles the answers; throws SSHError
    /// when the connection failed.
    void readReplies(const std::string& context);
    /// The listeners the server opened for requests given up on, to be cancelled by the caller.
    [[nodiscard]] std::vector<LIBSSH2_LISTENER*> takeOrphanListeners();
    /// The libssh2 session is going: pending listen requests become lost, everything is dropped
    /// (libssh2 frees the listeners with the session).
    void forgetAll() noexcept;

private:
    /// A global request sent with want-reply: a keepalive, or a listen request.
    struct Owed {
        std::uint32_t sequence = 0;
        std::shared_ptr<ListenRequest> listen;
    };

    SSHChannelHost& host_;
    /// Requests sent on this libssh2 session whose answers have not come yet, oldest first.
    std::deque<Owed> owed_;
    /// Listeners the server opened for requests given up on; cancelled at the next turn that can.
    std::vector<LIBSSH2_LISTENER*> orphanListeners_;
};

}  // namespace velmora
