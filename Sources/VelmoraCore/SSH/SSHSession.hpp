#pragma once

// One SSH connection, to a target host or to one jump host: its socket, one libssh2 session in
// non-blocking mode, the server's host key and its check, the keepalive loop and the fair
// operation lock that every user of the libssh2 session takes around each step.
//
// Threads: public operations are blocking calls for worker threads (never the GUI thread). Those
// that touch libssh2 take the operation lock on entry and give it back on every way out; members
// whose names end in `Locked` run only while their caller holds it. `mutex_` guards the
// bookkeeping readable from outside (state, host key, observers) and is never held across I/O.
// Topics add members in `SSHSession+Topic.cpp` files; forwarding (SSHForwarding) and the global
// requests owed an answer (GlobalRequestLedger) are parts of their own, owned by the session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libssh2.h>

#include "VelmoraCore/SSH/ChannelPump.hpp"
#include "VelmoraCore/SSH/FIFOLock.hpp"
#include "VelmoraCore/SSH/GlobalRequestLedger.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/SSH/InboundNotice.hpp"
#include "VelmoraCore/SSH/KeyboardInteractive.hpp"
#include "VelmoraCore/SSH/LoginShellAnswer.hpp"
#include "VelmoraCore/SSH/SSHChannelHost.hpp"
#include "VelmoraCore/SSH/SSHCredential.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SSHForwarding.hpp"
#include "VelmoraCore/SSH/SocketTransport.hpp"
#include "VelmoraCore/Support/Stream.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class ProxyTunnel;
class PTYChannel;

struct SSHCommandResult {
    std::string stdout;  // decoded as UTF-8, ill-formed bytes replaced
    std::string stderr;
    std::int32_t exitStatus = 0;
};

/// One read of the pseudo-terminal: 1 to 65,536 bytes, the end of the stream, or nothing yet.
struct PTYReadResult {
    enum class Kind { data, eof, wouldBlock };
    Kind kind = Kind::wouldBlock;
    std::vector<std::uint8_t> bytes;
};

enum class SessionState { idle, connecting, awaitingHostKeyTrust, connected, authenticating, ready, closed };

[[nodiscard]] std::string_view toString(SessionState state);

/// The one scratch buffer of a session, reused by every read made under the operation lock; the
/// bytes are copied out before the lock is given back.
class SSHReadBuffer final {
public:
    explicit SSHReadBuffer(std::size_t capacity)
        : pointer_(new std::uint8_t[capacity]()), byteCapacity_(capacity) {}
    [[nodiscard]] std::uint8_t* data() { return pointer_.get(); }
    [[nodiscard]] char* chars() { return reinterpret_cast<char*>(pointer_.get()); }
    [[nodiscard]] std::size_t capacity() const { return byteCapacity_; }

private:
    std::unique_ptr<std::uint8_t[]> pointer_;
    std::size_t byteCapacity_;
};

/// State shared with the libssh2 callbacks of one connection attempt (its address is the session's
/// abstract pointer). The callbacks run inside a libssh2 call on the thread holding the operation
/// lock; `lock` guards the fields below it because the keepalive also reads the timestamp.
class SSHSessionContext final {
public:
    /// The socket is TCP; set before the session exists, read only afterwards.
    bool tcp = false;
    std::mutex lock;
    std::chrono::steady_clock::time_point inboundTimestamp = std::chrono::steady_clock::now();
    /// Bytes read from the socket (SSHChannelHost::bytesReceivedLocked).
    std::uint64_t receivedBytes = 0;
    /// Bytes came in since the operation lock was last given back.
    bool received = false;
    std::shared_ptr<KeyboardInteractiveBridge> bridge;
    /// The server's SSH_MSG_DISCONNECT, once one came: its reason code and its words.
    std::optional<std::pair<int, std::string>> serverDisconnect;
    /// How the receive callback reads the socket (SSHChannelHost::readSocketOnceLocked): always,
    /// until a read finds it empty, or not (would-block). Only the holder of the operation lock
    /// sets it or reads, so `lock` does not guard it.
    enum class Reads { always, untilEmpty, never };
    Reads reads = Reads::always;
};

/// Initialises libssh2 once per process; a failure is remembered and never retried.
namespace Libssh2Runtime {
[[nodiscard]] bool initialize();
}

class SSHSession final : public SSHChannelHost, public std::enable_shared_from_this<SSHSession> {
    struct Token {};
    friend class SSHForwarding;

public:
    static constexpr std::size_t readBufferBytes = 65'536;

    /// A negative or NaN `keepaliveInterval` is stored as 0, which means no keepalive.
    [[nodiscard]] static std::shared_ptr<SSHSession> make(
        std::string host, std::uint16_t port, std::string username, HostKeyStore hostKeyStore,
        double keepaliveInterval, KeyboardInteractiveResponder keyboardInteractiveResponder = {});
    SSHSession(Token, std::string host, std::uint16_t port, std::string username, HostKeyStore hostKeyStore,
               double keepaliveInterval, KeyboardInteractiveResponder keyboardInteractiveResponder);
    SSHSession(const SSHSession&) = delete;
    SSHSession& operator=(const SSHSession&) = delete;
    /// Frees whatever is still open and stops the keepalive; owners should `disconnect()` first.
    ~SSHSession();

    [[nodiscard]] const std::string& host() const { return host_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const HostKeyStore& hostKeyStore() const { return hostKeyStore_; }
    [[nodiscard]] double keepaliveInterval() const { return keepaliveInterval_; }
    [[nodiscard]] SessionState state() const;
    [[nodiscard]] std::optional<HostKeyInfo> hostKey() const;
    /// Why the connection was given up on (the keepalive found it dead or silent), until the next
    /// connect; empty for a connection closed on request.
    [[nodiscard]] std::optional<std::string> abandonReason() const;

    /// The current state at once, then every state set (repeats included) until the consumer
    /// drops the stream.
    [[nodiscard]] Stream<SessionState> stateUpdates();

    /// Opens the socket (TCP, or `via` a tunnel), the libssh2 session and the handshake, and checks
    /// the host key. Ends `connected`; an unknown key throws and leaves the session open in
    /// `awaitingHostKeyTrust`; any other failure throws and leaves it `closed`. Returns at once
    /// when already `connected` or `ready`.
    void connect(double timeout, std::shared_ptr<ProxyTunnel> via = {});
    /// Records the key read by the last connect as trusted and moves to `connected`.
    void trustHostKey();
    /// Frees everything; `closed`. Never fails; harmless when repeated.
    void disconnect();
    /// Any thread, without the operation lock: shuts the socket under whatever call waits on it
    /// (a server that never sends its banner), which then fails at once; a connect that has not
    /// opened its socket yet fails as soon as it has. The caller tears down as after any failure.
    void interrupt();

    /// Listeners and direct TCP/IP channels on this session.
    [[nodiscard]] SSHForwarding& forwarding() { return forwarding_; }

    /// Holds the operation lock from construction to destruction (or `unlock()`), giving it back
    /// through releaseOperation() on every way out.
    using OperationGuard = SSHOperationHold;

    /// The fair operation lock (not re-entrant).
    void acquireOperation() override { operationLock.acquire(); }
    /// Gives the lock back. A connection whose last holder left a packet half sent can never send
    /// again (only the call that started a packet may finish it), so it is ended here with a
    /// reason instead of being handed to the next holder to stall on.
    void releaseOperation() noexcept override;
    [[nodiscard]] OperationGuard operation() { return OperationGuard(*this); }
    [[nodiscard]] bool isOperationLocked() const { return operationLock.isLocked(); }
    /// A notice for one waiting thread, signalled while armed when a holder of the lock took in
    /// something for it; the session forgets it once its owner drops it.
    [[nodiscard]] std::shared_ptr<InboundNotice> makeInboundNotice();
    [[nodiscard]] std::uint64_t operationWaiterCount() const { return operationLock.waiterCount(); }

    /// The attachment under `key`, made by `make` on first use: one per session object, kept until
    /// the session goes, and released at every clean-up (the SFTP channel lives here).
    [[nodiscard]] std::shared_ptr<SSHSessionAttachment> attachment(
        const std::string& key, const std::function<std::shared_ptr<SSHSessionAttachment>()>& make);

    /// How long a request waits for the server's answer before it is given up alone (the connection
    /// stays): 30 s, or whole seconds from 1 to 300 in VELMORA_SSH_ANSWER_SECONDS (read when a
    /// session signs in and at every listen request).
    [[nodiscard]] static int answerSeconds();

    // What a channel on this session reaches (SSHChannelHost).
    [[nodiscard]] LIBSSH2_SESSION* libraryLocked() const override { return session; }
    [[nodiscard]] bool isReadyLocked() const override { return state() == SessionState::ready; }
    void waitGivingLockBackLocked(std::function<bool()> arrived, double seconds) override;
    void readSocketOnceLocked() override;
    void beginChannelOpenLocked() override;
    void endChannelOpenLocked() noexcept override;

    /// An SSHError of `kind` from libssh2's last error ("未知错误" when it has no text).
    [[nodiscard]] SSHError lastError(const std::string& context, SSHError::Kind kind) const override;

    // Sign-in (SSHSession+Authentication.cpp). From `connected`; ends `ready` with the keepalive
    // running, or back in `connected` (still open, may be asked again) and throws.
    void authenticate(const SSHCredential& credential);
    void authenticate(const std::string& password);

    // A second connection (SSHSession+SecondConnection.cpp), for servers that take one session
    // channel per connection. The credential of the last sign-in stays in memory for it until
    // disconnect() or the session's end, which overwrite it.
    /// A new session to the same endpoint, through the same jump host, signed in with this one's
    /// credential without asking the user anything; its host key must pass the same store and be
    /// the key this session was trusted with. Needs `ready`; throws SSHError.
    [[nodiscard]] std::shared_ptr<SSHSession> openSecondConnection(double timeout);

    // Commands and the pseudo-terminal (SSHSession+Commands.cpp); need `ready`.
    /// `answerSeconds` above 0 gives the command up (a timeout, its channel closed) once it printed
    /// nothing for that long; otherwise only a silent connection ends the wait.
    [[nodiscard]] SSHCommandResult execute(const std::string& command, int answerSeconds = 0);
    /// The login shell's name from the answer to "echo $SHELL": none unless the answer is an
    /// absolute path (a server that refuses commands may still print its refusal and exit 0).
    [[nodiscard]] static std::optional<std::string> loginShellName(const SSHCommandResult& result);
    /// The lower-cased name of the remote login shell ("zsh"); nullopt on any failure. Asked on a
    /// second connection when the server refuses another session channel beside the terminal, and
    /// given up after answerSeconds().
    [[nodiscard]] LoginShellAnswer detectLoginShell();
    /// Opens the session's one pseudo-terminal with the remote shell; its reader starts at once.
    [[nodiscard]] std::shared_ptr<PTYChannel> openPTY(const std::string& term, int cols, int rows);
    // The calls below act on pseudo-terminal number `pty` (counted by openPTY on this session
    // object, across reconnects). Once another one was opened they act on nothing: a read is the
    // end of stream, a write fails as closed, a resize or close does nothing.
    /// One read that never waits for the socket; `maxLength` is clamped to 1…65,536.
    [[nodiscard]] PTYReadResult readPTY(std::uint64_t pty, int maxLength);
    /// Waits, with the lock given back, until a read of the pseudo-terminal may find something:
    /// the socket is readable, another reader took in its data or its end (through `notice`),
    /// `wakeFD` turns readable, or `timeout` seconds passed. Returns at once when something is
    /// there already or the pseudo-terminal is gone. `socketWasOthers`: the last wait ended by the
    /// socket and the read after it found nothing; while other operations queue for the lock
    /// (a transfer), the socket's data is then theirs, so this wait leaves the socket to them for
    /// a moment and relies on `notice`. True when the socket ended the wait.
    bool waitPTY(std::uint64_t pty, InboundNotice& notice, int wakeFD, double timeout, bool socketWasOthers);
    void writePTY(std::uint64_t pty, std::span<const std::uint8_t> data);
    void resizePTY(std::uint64_t pty, int cols, int rows);
    void closePTY(std::uint64_t pty);

private:
    // Connection steps (this file's topic).
    void setState(SessionState state);
    void handshakeLocked(std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] HostKeyInfo readHostKeyLocked();
    void resolveHostKeyStatusLocked(const HostKeyStatus& status, const HostKeyInfo& info);
    void startKeepaliveLocked();
    void sendKeepaliveLocked();
    void cleanupLocked();
    /// Overwrites and drops the kept sign-in credential.
    void forgetSignInCredential() noexcept;
    /// Signals the armed notices whose probe finds something, when this hold took bytes in or
    /// ended the connection.
    void checkNoticesLocked() noexcept;
    /// Stops the keepalive thread without joining it (it may be waiting for the lock we hold, or be
    /// the calling thread); `joinRetiredThreads()` joins it later.
    void retireKeepaliveLocked();
    void joinRetiredThreads();
    /// Ends the connection from inside an operation: `reason` is what the terminal's reader reports.
    void abandonConnectionLocked(std::string reason);
    /// Reads what the server sent into the library's queue; when that found the connection ended,
    /// why: the server's own words when it said goodbye with a reason.
    [[nodiscard]] std::optional<std::string> takeInPendingLocked();
    /// "服务器已关闭连接", with the server's words, once it sent its goodbye; nullopt before.
    [[nodiscard]] std::optional<std::string> goodbyeText() const;

    static ssize_t inboundRecvCallback(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                                       void** abstract);

    // Sign-in steps.
    void authenticateWithPasswordLocked(LIBSSH2_SESSION* handle, const std::string& password);
    void interactiveFallbackLocked(LIBSSH2_SESSION* handle, const SSHError& original);
    [[nodiscard]] std::set<std::string> serverAuthMethodsLocked(LIBSSH2_SESSION* handle);
    void keyboardInteractiveLocked(LIBSSH2_SESSION* handle, const std::optional<std::string>& autoPassword,
                                   const std::optional<SSHError>& original);
    void retryAuthenticationLocked(const std::string& context, const std::function<int()>& operation);
    [[nodiscard]] int publicKeyAuthenticationResult(LIBSSH2_SESSION* handle,
                                                    const std::string& privateKeyPath,
                                                    const std::optional<std::string>& publicKeyPath,
                                                    const std::optional<std::string>& passphrase) const;
    void agentAuthenticateLocked(LIBSSH2_SESSION* handle);
    [[nodiscard]] static std::string validatePrivateKeyFile(const std::string& path);
    [[nodiscard]] static std::optional<std::string> validatePublicKeyFile(
        const std::optional<std::string>& path);

    // Channel steps.
    [[nodiscard]] LIBSSH2_CHANNEL* openChannelLocked();
    void retryChannelRequestLocked(const std::string& context, const std::function<int()>& operation);
    /// Closes and frees `channel`, repeating each step from this one frame while the library would
    /// block (it finishes a half-sent end of stream only for the call that started it). Never
    /// throws: when the session fails meanwhile, its teardown frees the channel.
    void closeChannelLocked(LIBSSH2_CHANNEL* channel) noexcept;
    /// Sends the end of stream and the close of `channel` whole but does not wait for the server's
    /// close: a server that left a command unanswered leaves its close so too. The channel is freed
    /// once that close has come (reapClosingChannelsLocked) or by the session's clean-up.
    void letGoOfChannelLocked(LIBSSH2_CHANNEL* channel) noexcept;
    /// Frees the channels let go of whose close the server has answered since.
    void reapClosingChannelsLocked() noexcept;
    [[nodiscard]] std::pair<std::string, std::string> drainOutputLocked(LIBSSH2_CHANNEL* channel,
                                                                        int answerSeconds = 0);

    // Shared by every topic.
    [[nodiscard]] std::optional<int> socketFileDescriptor() const;
    /// Waits until the socket is ready in the directions libssh2 is blocked on.
    void waitLocked(double timeout = socketWaitSeconds) override;
    /// True while libssh2 holds a partly sent packet. Only the call that started it can finish it
    /// (any other send answers would-block until then), so an operation must not give the lock
    /// back in that state.
    [[nodiscard]] bool outboundPendingLocked() const override;
    [[nodiscard]] std::uint64_t bytesReceivedLocked() const override;
    /// True when the session's socket would take a small write without blocking.
    [[nodiscard]] bool socketHasRoomNow() const;
    /// Whether the server closed its end of the socket (what it sent before may still be unread).
    [[nodiscard]] bool peerHungUpNow() const;
    /// Calls `call` until it answers something other than LIBSSH2_ERROR_EAGAIN, waiting for the
    /// socket in between; returns that answer.
    template <typename Call>
    int retryingEAGAINLocked(Call&& call) {
        while (true) {
            const int rc = static_cast<int>(call());
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            waitLocked();
        }
    }
    /// Runs a channel open (`call`: one library call that answers a channel or nullptr) in its
    /// turn, giving the lock back while the server is asked. Ends when the library has the answer,
    /// or nullptr once the library gave up by itself (its read time-out), which leaves it ready for
    /// the next open. Throws SSHError when the connection ends meanwhile.
    template <typename Call>
    LIBSSH2_CHANNEL* openChannelInTurnLocked(Call&& call) {
        const SSHChannelOpenTurn turn(*this);
        const std::uint64_t made = generation;
        while (true) {
            LIBSSH2_CHANNEL* channel = call();
            if (channel || !session || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN)
                return channel;
            if (outboundPendingLocked())
                waitLocked();  // only this call can finish its packet
            else
                // Woken by whoever reads something in; the library looks at its clock every time.
                waitGivingLockBackLocked([] { return true; }, 1);
            if (generation != made || !session)
                throw SSHError(SSHError::Kind::socket, -1, "等待 socket", "连接已关闭");
        }
    }

    /// Lets every attachment go of the libssh2 session, shutting the socket when one would block.
    void releaseAttachmentsLocked(const std::function<void()>& shutSocket);

    const std::string host_;
    const std::uint16_t port_;
    const std::string username_;
    const HostKeyStore hostKeyStore_;
    const double keepaliveInterval_;
    const KeyboardInteractiveResponder keyboardResponder;

    mutable std::mutex mutex_;  // guards state_, hostKey_, abandonReason_, signInCredential_,
                                // stateObservers, retiredThreads, interrupt*
    SessionState state_ = SessionState::idle;
    std::optional<HostKeyInfo> hostKey_;
    std::optional<std::string> abandonReason_;
    // What the last sign-in succeeded with, for openSecondConnection(); secrets, never logged.
    std::optional<SSHCredential> signInCredential_;
    std::unordered_map<Uuid, StreamContinuation<SessionState>> stateObservers;
    std::vector<std::jthread> retiredThreads;

    // Guarded by the operation lock. Raw libssh2 handles: teardown is their one owner, because
    // freeing them in non-blocking mode needs the ordering in cleanupLocked(), not a deleter.
    std::shared_ptr<SocketTransport> socket;
    // The socket as interrupt() reaches it, under mutex_.
    std::shared_ptr<SocketTransport> interruptibleSocket_;
    bool interrupted_ = false;
    std::shared_ptr<ProxyTunnel> tunnel;
    std::unique_ptr<SSHSessionContext> context;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_CHANNEL* ptyChannel = nullptr;
    /// Channels closed on our side whose close the server has not answered yet.
    std::vector<LIBSSH2_CHANNEL*> closingChannels;
    /// The number of the last pseudo-terminal opened; 0 before the first.
    std::uint64_t ptyNumber = 0;
    std::optional<std::string> ptyAbortReason;
    /// Global requests sent on this libssh2 session still owed an answer.
    GlobalRequestLedger globalRequests{*this};
    SSHForwarding forwarding_{*this};
    /// A channel open (or SFTP start) is under way: libssh2 keeps its state in the session.
    bool channelOpenBusy = false;
    /// Armed notices are checked at the next release even when nothing came in.
    bool noticesDue = false;
    SSHReadBuffer readBuffer{readBufferBytes};
    /// Counts libssh2 sessions made by connect, so that a handle made in an earlier one is
    /// recognised as stale.
    std::uint64_t generation = 0;
    /// The server's sign-in methods, asked once per libssh2 session: libssh2 1.11.1 leaks the
    /// previous answer on every further libssh2_userauth_list call on the same session.
    std::optional<std::set<std::string>> authMethods;

    std::mutex attachmentsMutex;  // guards attachments
    std::vector<std::pair<std::string, std::shared_ptr<SSHSessionAttachment>>> attachments;

    std::mutex noticesMutex;  // guards notices
    std::vector<std::weak_ptr<InboundNotice>> notices;

    FIFOLock operationLock;
    std::jthread keepaliveTask;  // last: stops before the fields it uses go
};

}  // namespace velmora
