// Answers to the session's global requests (keepalives and server-side listeners). The server
// answers them one by one in the order they were sent. libssh2 1.11.1 queues every answer with the
// channel data, and only a listen request ever takes one back out, the oldest, whoever it was for;
// a keepalive's answer left queued also makes libssh2_poll_channel_read fail for every channel.
// So the session counts the keepalive answers it is owed, takes each out as soon as it is queued,
// and lets a listen request go out only once every earlier answer is in: the answer libssh2 takes
// for it is then its own. A listen request keeps the operation lock until it has its answer (or
// ends the connection), so only keepalives are ever owed an answer between two holders.

#include <algorithm>
#include <limits>

#include "VelmoraCore/SSH/SSHSession.hpp"

// libssh2 has no public call that takes a global request's answer out of its queue, nor one that
// only reads the socket into it; the static library built for the project exports these two.
extern "C" {
int _libssh2_packet_askv(LIBSSH2_SESSION* session, const unsigned char* packet_types, unsigned char** data,
                         size_t* data_len, int match_ofs, const unsigned char* match_buf, size_t match_len);
int _libssh2_transport_read(LIBSSH2_SESSION* session);
}

namespace velmora {

namespace {

constexpr unsigned char kRequestSuccess = 81;  // SSH_MSG_REQUEST_SUCCESS
constexpr unsigned char kRequestFailure = 82;  // SSH_MSG_REQUEST_FAILURE

}  // namespace

unsigned SSHSession::libraryKeepaliveSeconds(double interval) {
    if (!(interval > 0))
        return 0;
    const auto whole =
        static_cast<unsigned>(std::min(interval, static_cast<double>(std::numeric_limits<unsigned>::max())));
    // libssh2 1.11.1 turns an interval of 1 into 2.
    return whole == 1 ? 2 : whole;
}

void SSHSession::settleGlobalRepliesLocked() noexcept {
    if (!session)
        return;
    static constexpr unsigned char answers[] = {kRequestSuccess, kRequestFailure, 0};
    unsigned char* data = nullptr;
    size_t length = 0;
    while (_libssh2_packet_askv(session, answers, &data, &length, 0, nullptr, 0) == 0) {
        libssh2_free(session, data);
        // An answer nobody is owed (a misbehaving server) is dropped like a keepalive's.
        if (keepaliveRepliesOwed > 0)
            --keepaliveRepliesOwed;
    }
}

void SSHSession::awaitGlobalRepliesLocked() {
    settleGlobalRepliesLocked();
    while (keepaliveRepliesOwed > 0) {
        int rc = 0;
        do {
            rc = _libssh2_transport_read(session);
        } while (rc > 0);
        if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN)
            throw lastError("等待服务器应答", SSHError::Kind::channel);
        settleGlobalRepliesLocked();
        if (keepaliveRepliesOwed > 0)
            waitLocked();
    }
}

}  // namespace velmora
