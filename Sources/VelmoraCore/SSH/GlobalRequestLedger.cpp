// Global requests sent with want-reply (keepalives and server-side listeners) and their answers.
// The server answers them one by one in the order they were sent: SSH_MSG_REQUEST_SUCCESS or
// _FAILURE, or SSH_MSG_UNIMPLEMENTED naming the request's packet (tinysshd answers every global
// request this way). libssh2 1.11.1 queues every answer with the channel data, and only its own
// listen call ever takes one back out: the first success or failure it finds, whoever it was for;
// a keepalive's answer left queued also makes libssh2_poll_channel_read fail for every channel.
// So the session sends listen requests itself, keeps every request owed an answer in order, and
// takes each answer out, in the order they came, as soon as a holder of the lock read it in. A
// listen request waits for its answer with the lock given back and is given up alone when none
// comes: its late answer still finds it, and a late grant is cancelled again.

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "VelmoraCore/SSH/GlobalRequestLedger.hpp"

// libssh2 has no public call that only reads the socket into its queue, or that sends a packet as it
// is; the static library built for the project exports these two.
extern "C" {
int _libssh2_transport_read(LIBSSH2_SESSION* session);
int _libssh2_transport_send(LIBSSH2_SESSION* session, const unsigned char* data, size_t data_len,
                            const unsigned char* data2, size_t data2_len);
}

namespace velmora {

namespace {

constexpr unsigned char kUnimplemented = 3;    // SSH_MSG_UNIMPLEMENTED
constexpr unsigned char kGlobalRequest = 80;   // SSH_MSG_GLOBAL_REQUEST
constexpr unsigned char kRequestSuccess = 81;  // SSH_MSG_REQUEST_SUCCESS
constexpr unsigned char kRequestFailure = 82;  // SSH_MSG_REQUEST_FAILURE
// A server that answers none of its keepalives would otherwise have them pile up for as long as the
// connection lasts; past this many, the oldest is no longer waited for.
constexpr std::size_t kMostRequestsOwed = 512;

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void appendUint32(std::vector<unsigned char>& packet, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.push_back(static_cast<unsigned char>(value >> shift));
}

void appendString(std::vector<unsigned char>& packet, const std::string& text) {
    appendUint32(packet, static_cast<std::uint32_t>(text.size()));
    packet.insert(packet.end(), text.begin(), text.end());
}

// The sequence number of the packet just sent: the last one out.
std::uint32_t lastSentSequence(LIBSSH2_SESSION* session) {
    return static_cast<std::uint32_t>(libssh2_session_next_sent_sequence(session) - 1);
}

}  // namespace

unsigned GlobalRequestLedger::libraryKeepaliveSeconds(double interval) {
    if (!(interval > 0))
        return 0;
    const auto whole =
        static_cast<unsigned>(std::min(interval, static_cast<double>(std::numeric_limits<unsigned>::max())));
    // libssh2 1.11.1 turns an interval of 1 into 2.
    return whole == 1 ? 2 : whole;
}

void GlobalRequestLedger::noteKeepaliveSent() {
    if (owed_.size() >= kMostRequestsOwed) {
        const auto oldestKeepalive =
            std::find_if(owed_.begin(), owed_.end(), [](const auto& owed) { return !owed.listen; });
        if (oldestKeepalive != owed_.end())
            owed_.erase(oldestKeepalive);
    }
    owed_.push_back({lastSentSequence(host_.libraryLocked()), nullptr});
}

std::shared_ptr<ListenRequest> GlobalRequestLedger::sendListenRequest(const std::string& host,
                                                                      std::uint16_t port,
                                                                      const std::string& context) {
    LIBSSH2_SESSION* session = host_.libraryLocked();
    std::vector<unsigned char> packet{kGlobalRequest};
    appendString(packet, "tcpip-forward");
    packet.push_back(1);  // want reply
    appendString(packet, host);
    appendUint32(packet, port);
    int rc = 0;
    // Offered again as the same bytes until they are out: only this call can finish the packet.
    while ((rc = _libssh2_transport_send(session, packet.data(), packet.size(), nullptr, 0)) ==
           LIBSSH2_ERROR_EAGAIN)
        host_.waitLocked(SSHChannelHost::socketWaitSeconds);
    if (rc != 0)
        throw SSHError(SSHError::Kind::channel, rc, context, "监听请求未能发出");
    auto request = std::make_shared<ListenRequest>();
    request->host = host;
    request->port = port;
    owed_.push_back({lastSentSequence(session), request});
    return request;
}

void GlobalRequestLedger::settleReplies() noexcept {
    LIBSSH2_SESSION* session = host_.libraryLocked();
    if (!session)
        return;
    static constexpr unsigned char answers[] = {kRequestSuccess, kRequestFailure, kUnimplemented, 0};
    unsigned char* data = nullptr;
    size_t length = 0;
    // In the order they came: the server answers in the order the requests went out.
    while (libssh2_session_packet_take(session, answers, &data, &length) == 0) {
        std::shared_ptr<ListenRequest> listen;
        bool granted = false;
        if (length >= 1 && data[0] == kUnimplemented) {
            // Answers the oldest request too, when it names that request's packet (tinysshd 20230101
            // names the one after it); one about another packet of ours (or too short) is dropped.
            const std::uint32_t named = length >= 5 ? bigEndian32(data + 1) : 0;
            if (length >= 5 && !owed_.empty() &&
                (owed_.front().sequence == named || owed_.front().sequence + 1 == named)) {
                listen = owed_.front().listen;
                owed_.pop_front();
                if (listen)
                    listen->outcome = ListenRequest::Outcome::unimplemented;
            }
        } else if (!owed_.empty()) {
            // An answer nobody is owed (a misbehaving server) is dropped like a keepalive's.
            listen = owed_.front().listen;
            owed_.pop_front();
            granted = length >= 1 && data[0] == kRequestSuccess;
            if (listen && !granted)
                listen->outcome = ListenRequest::Outcome::refused;
        }
        if (listen && granted) {
            // The port the server chose when 0 was asked for comes with the answer.
            listen->boundPort =
                listen->port == 0 && length >= 5
                    ? static_cast<std::uint16_t>(std::min<std::uint32_t>(bigEndian32(data + 1), 65535))
                    : listen->port;
            // Registered at once, so that connections the server forwards from now on queue on it.
            listen->listener =
                libssh2_channel_forward_listener(session, listen->host.c_str(), listen->boundPort, 16);
            listen->outcome =
                listen->listener ? ListenRequest::Outcome::granted : ListenRequest::Outcome::refused;
            if (listen->listener && listen->abandoned)
                orphanListeners_.push_back(listen->listener);
        }
        libssh2_free(session, data);
    }
}

void GlobalRequestLedger::readReplies(const std::string& context) {
    int rc = 0;
    do {
        rc = _libssh2_transport_read(host_.libraryLocked());
    } while (rc > 0);
    if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN)
        throw host_.lastError(context, SSHError::Kind::channel);
    settleReplies();
}

std::vector<LIBSSH2_LISTENER*> GlobalRequestLedger::takeOrphanListeners() {
    return std::exchange(orphanListeners_, {});
}

void GlobalRequestLedger::forgetAll() noexcept {
    // Their waiters see the connection gone; libssh2 freed the listeners with the session.
    for (const Owed& owed : owed_)
        if (owed.listen && owed.listen->outcome == ListenRequest::Outcome::pending)
            owed.listen->outcome = ListenRequest::Outcome::lost;
    owed_.clear();
    orphanListeners_.clear();
}

}  // namespace velmora
