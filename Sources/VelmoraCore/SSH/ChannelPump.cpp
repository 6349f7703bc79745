/*
 * Relays bytes in repeated passes: each serves channel to local first, then local to channel, and
 * calls waitForActivity only when neither moved a byte. Each direction holds one pending chunk,
 * and its source is read again only once that chunk is gone, so a slow receiver holds back its
 * sender instead of growing memory. The loop runs until a pass reports the end or the stop token
 * is set.
 */
#include "VelmoraCore/SSH/ChannelPump.hpp"

#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/Support/StopWake.hpp"

namespace velmora::ChannelPump {

namespace {

// Bytes waiting for one side, consumed from the front.
struct Pending {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;

    [[nodiscard]] bool empty() const { return offset >= bytes.size(); }
    [[nodiscard]] std::span<const std::uint8_t> rest() const { return std::span(bytes).subspan(offset); }
    // With 32,768 bytes held and 20,000 taken, offset becomes 20,000 and rest() yields the
    // remaining 12,768.
    void consume(std::size_t count) {
        offset += count;
        // The offset must return to 0 here, because a refill replaces bytes without touching it; a
        // stale offset would skip the start of the next chunk.
        if (empty()) {
            bytes.clear();
            offset = 0;
        }
    }
};

ssize_t writeLocal(int fd, std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process. A descriptor that is no socket falls back to write.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK)
        return ::write(fd, bytes.data(), bytes.size());
    return n;
}

// EINTR counts too: nothing was moved, and a later pass simply tries again.
bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}


// The state of one run; each pass moves at most one chunk each way.
class Run final {
public:
    Run(int localFD, const Operations& operations, int wakeFD)
        : localFD_(localFD), operations_(operations), wakeFD_(wakeFD), buffer_(chunkBytes) {}

    /// One pass; false once the exchange has ended.
    bool pass() {
        progress_ = false;
        if (!channelToLocal())
            return false;
        // Both sides have ended and everything was delivered.
        if (remoteEnded_ && toLocal_.empty() && localEnded_ && toRemote_.empty())
            return false;
        if (!localToChannel())
            return false;
        if (!progress_) {
            // A side is watched for reading only while its pending chunk is empty. Otherwise
            // unread input would end each wait at once and the loop would spin while the receiver
            // is full.
            operations_.waitForActivity(Wait{.localReadable = !localEnded_ && toRemote_.empty(),
                                             .localWritable = !toLocal_.empty(),
                                             .remoteReadable = !remoteEnded_ && toLocal_.empty(),
                                             .remoteWritable = !toRemote_.empty(),
                                             .wakeFD = wakeFD_});
        }
        return true;
    }

private:
    void log(const std::string& line) const {
        if (operations_.log)
            operations_.log(line);
    }

    bool channelToLocal() {
        if (toLocal_.empty() && !remoteEnded_) {
            auto result = operations_.readRemote();
            if (result.kind == ForwardReadResult::Kind::data) {
                log("remote -> " + std::to_string(result.bytes.size()) + "B");
                toLocal_.bytes = std::move(result.bytes);
                progress_ = true;
            } else if (result.kind == ForwardReadResult::Kind::eof) {
                log("remote eof");
                remoteEnded_ = true;
            }
        }
        if (!toLocal_.empty()) {
            const ssize_t n = writeLocal(localFD_, toLocal_.rest());
            if (n > 0) {
                log("local <- " + std::to_string(n) + "B");
                toLocal_.consume(static_cast<std::size_t>(n));
                progress_ = true;
            } else if (n < 0 && !isWouldBlock(errno)) {
                log("local write failed errno=" + std::to_string(errno));
                return false;
            }
        }
        // Waits for the last pending byte, since nothing can be sent after SHUT_WR; the flag keeps
        // later passes from repeating it.
        if (remoteEnded_ && toLocal_.empty() && !localShutDown_) {
            // A half-close: the local peer hears the end of stream and may still answer, as a
            // client that shuts down its sending side expects.
            (void)::shutdown(localFD_, SHUT_WR);
            localShutDown_ = true;
        }
        return true;
    }

    bool localToChannel() {
        if (!toRemote_.empty() && !writeRemote())
            return false;
        if (localEnded_ && toRemote_.empty() && !eofSent_) {
            operations_.sendEOFToRemote();
            eofSent_ = true;
        }
        // Bytes the channel has not taken yet block the next read, which would overwrite them in
        // toRemote_.
        if (localEnded_ || !toRemote_.empty())
            return true;
        const ssize_t n = ::read(localFD_, buffer_.data(), buffer_.size());
        if (n > 0) {
            log("local -> " + std::to_string(n) + "B");
            toRemote_.bytes.assign(buffer_.begin(), buffer_.begin() + n);
            progress_ = true;
            // Offered in the same pass, so a chunk the window has room for needs no extra round.
            return writeRemote();
        }
        if (n == 0) {
            log("local eof");
            localEnded_ = true;
            operations_.sendEOFToRemote();
            eofSent_ = true;
            return true;
        }
        if (errno == EBADF)
            return false;
        if (!isWouldBlock(errno)) {
            log("local read failed errno=" + std::to_string(errno));
            return false;
        }
        return true;
    }

    // Whatever the window does not take stays pending. Once the remote side has ended, a channel
    // that no longer takes bytes just ends the run: nobody is left to read them.
    bool writeRemote() {
        std::size_t n = 0;
        try {
            n = operations_.writeRemote(toRemote_.rest());
        } catch (...) {
            if (remoteEnded_)
                return false;
            throw;
        }
        if (n > 0) {
            toRemote_.consume(n);
            progress_ = true;
        }
        return true;
    }

    const int localFD_;
    // Held by reference, so the caller's operations must outlive the run.
    const Operations& operations_;
    const int wakeFD_;
    std::vector<std::uint8_t> buffer_;
    Pending toLocal_;
    Pending toRemote_;
    bool localEnded_ = false;
    bool remoteEnded_ = false;
    bool eofSent_ = false;
    bool localShutDown_ = false;
    bool progress_ = false;
};

}  // namespace

void run(int localFD, const Operations& operations, std::stop_token stop) {
    if (stop.stop_requested())
        return;
    // Declared before the Run and alive for the whole loop, because its descriptor is handed to
    // every wait.
    const StopWake wake(stop);
    Run run(localFD, operations, wake.fd());
    while (run.pass()) {
        // A stop ends the run between passes, leaving pending bytes undelivered.
        if (stop.stop_requested())
            return;
    }
}

}  // namespace velmora::ChannelPump
