#pragma once

// What a channel built on a session's libssh2 handle (the SFTP channel) may ask of that session: its
// fair operation lock, the library handle while it holds the lock, and waits for the server. The
// session implements it; a channel reaches nothing else of the session.
//
// `SSHSessionAttachment` is the other direction: the session lets go of the channel's library
// state at every clean-up, before it frees the handle that state points into.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <libssh2.h>

#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

class SSHChannelHost {
public:
    /// Socket waits of every libssh2 call site last at most this long.
    static constexpr double socketWaitSeconds = 30;

    /// The fair FIFO operation lock (not re-entrant); every libssh2 call runs under it.
    virtual void acquireOperation() = 0;
    virtual void releaseOperation() noexcept = 0;

    // The calls below need the operation lock held.
    /// The libssh2 session; nullptr once the connection was cleaned up.
    [[nodiscard]] virtual LIBSSH2_SESSION* libraryLocked() const = 0;
    /// Signed in, so that channels may be opened.
    [[nodiscard]] virtual bool isReadyLocked() const = 0;
    /// True while libssh2 holds a partly sent packet: only the call that started it can finish it.
    [[nodiscard]] virtual bool outboundPendingLocked() const = 0;
    /// Bytes read from the connection so far, for every channel of it alike (and the connection's
    /// own messages); counted afresh by each connect.
    [[nodiscard]] virtual std::uint64_t bytesReceivedLocked() const = 0;
    /// Waits until the socket is ready in the directions libssh2 is blocked on, lock kept.
    virtual void waitLocked(double timeout) = 0;
    /// Waits for the server with the lock given back (kept while a packet is half sent), until the
    /// socket is ready, `seconds` passed, or another holder of the lock, reading for someone else,
    /// finds `arrived` true. `arrived` runs under the lock; the connection may be gone meanwhile.
    virtual void waitGivingLockBackLocked(std::function<bool()> arrived, double seconds) = 0;
    /// For a loop that asks libssh2 for many answers in turn: until the next wait or the lock goes
    /// back, once a read of the socket finds it empty, later reads answer would-block without the
    /// kernel. What came before the empty read is in the library's queues, where the answers are
    /// found without reading; what comes after wakes the next wait at once.
    virtual void readSocketOnceLocked() = 0;
    /// An SSHError of `kind` from libssh2's last error ("未知错误" when it has no text).
    [[nodiscard]] virtual SSHError lastError(const std::string& context, SSHError::Kind kind) const = 0;
    /// Opening a channel (starting SFTP opens one) is one at a time per connection: libssh2 keeps
    /// the open under way in the session, and another open would take over its answer. Waits, the
    /// lock given back, for the turn; throws SSHError when the connection ends meanwhile.
    virtual void beginChannelOpenLocked() = 0;
    virtual void endChannelOpenLocked() noexcept = 0;

protected:
    ~SSHChannelHost() = default;
};

/// A channel open's turn, from construction to destruction; the operation lock is held throughout
/// (given back only inside waits).
class SSHChannelOpenTurn final {
public:
    explicit SSHChannelOpenTurn(SSHChannelHost& host) : host_(host) { host.beginChannelOpenLocked(); }
    SSHChannelOpenTurn(const SSHChannelOpenTurn&) = delete;
    SSHChannelOpenTurn& operator=(const SSHChannelOpenTurn&) = delete;
    ~SSHChannelOpenTurn() { host_.endChannelOpenLocked(); }

private:
    SSHChannelHost& host_;
};

/// Holds a host's operation lock from construction to destruction (or `unlock()`).
class SSHOperationHold final {
public:
    explicit SSHOperationHold(SSHChannelHost& host) : host_(&host) { host.acquireOperation(); }
    SSHOperationHold(SSHOperationHold&& other) noexcept : host_(std::exchange(other.host_, nullptr)) {}
    SSHOperationHold& operator=(SSHOperationHold&&) = delete;
    SSHOperationHold(const SSHOperationHold&) = delete;
    SSHOperationHold& operator=(const SSHOperationHold&) = delete;
    ~SSHOperationHold() { unlock(); }
    void unlock() noexcept {
        if (host_)
            std::exchange(host_, nullptr)->releaseOperation();
    }

private:
    SSHChannelHost* host_;
};

class SSHSessionAttachment {
public:
    virtual ~SSHSessionAttachment() = default;
    /// Under the operation lock: frees what it holds of the libssh2 session. True when the library
    /// would block; the session then shuts its socket and asks again.
    [[nodiscard]] virtual bool releaseLocked() noexcept = 0;
    /// Drops every pointer into the libssh2 session without freeing (the second release failed too).
    virtual void forgetLocked() noexcept = 0;
};

}  // namespace velmora
