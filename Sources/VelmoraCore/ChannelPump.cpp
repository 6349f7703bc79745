/*
 * Moves bytes both ways between a local descriptor and a remote channel until the remote ends, the
 * local side fails or a stop is requested. Each direction holds one chunk at a time and reads no
 * more until it is gone, so a slow receiver holds back its sender. A round tries both directions
 * and waits only if neither moved. The local end of input is passed on while the remote may keep
 * sending; the remote's end finishes the pump once its last bytes are written.
 */
#include "VelmoraCore/ChannelPump.hpp"

#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "VelmoraCore/StopWake.hpp"

namespace velmora::ChannelPump {

namespace {

// Bytes waiting for one side, consumed from the front.
struct Pending {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;

    [[nodiscard]] bool empty() const { return offset >= bytes.size(); }
    [[nodiscard]] std::span<const std::uint8_t> rest() const { return std::span(bytes).subspan(offset); }
    void consume(std::size_t count) {
        offset += count;
        // A refill replaces only the bytes, so the offset must be back at 0 by then. Taking 6 of
        // 10 bytes moves it to 6; taking the other 4 resets both.
        if (empty()) {
            bytes.clear();
            offset = 0;
        }
    }
};

ssize_t writeLocal(int fd, std::span<const std::uint8_t> bytes) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE here instead of a SIGPIPE, which by default ends
    // the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send() works on sockets only; other descriptors, such as pipes, take a plain write.
    if (n < 0 && errno == ENOTSOCK)
        return ::write(fd, bytes.data(), bytes.size());
    return n;
}

bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

// localFD should be non-blocking, or a read without input would stall the other direction and the
// stop check. It is not closed here.
void run(int localFD, const Operations& operations, std::stop_token stop) {
    if (stop.stop_requested())
        return;
    const auto log = [&](const std::string& line) {
        if (operations.log)
            operations.log(line);
    };
    const StopWake wake(stop);
    std::vector<std::uint8_t> buffer(chunkBytes);
    Pending toLocal;
    Pending toRemote;
    bool localEnded = false;
    bool remoteEnded = false;
    bool eofSent = false;

    while (true) {
        bool progress = false;

        // Channel to local socket.
        if (toLocal.empty() && !remoteEnded) {
            auto result = operations.readRemote();
            if (result.kind == ForwardReadResult::Kind::data) {
                log("remote -> " + std::to_string(result.bytes.size()) + "B");
                toLocal.bytes = std::move(result.bytes);
                progress = true;
            } else if (result.kind == ForwardReadResult::Kind::eof) {
                log("remote eof");
                remoteEnded = true;
            }
        }
        if (!toLocal.empty()) {
            const ssize_t n = writeLocal(localFD, toLocal.rest());
            if (n > 0) {
                log("local <- " + std::to_string(n) + "B");
                toLocal.consume(static_cast<std::size_t>(n));
                progress = true;
            } else if (n < 0 && !isWouldBlock(errno)) {
                log("local write failed errno=" + std::to_string(errno));
                return;
            }
        }
        if (remoteEnded && toLocal.empty())
            return;

        // Local socket to channel: whatever the window does not take stays pending.
        if (!toRemote.empty()) {
            const std::size_t n = operations.writeRemote(toRemote.rest());
            if (n > 0) {
                toRemote.consume(n);
                progress = true;
            }
        }
        if (localEnded && toRemote.empty() && !eofSent) {
            operations.sendEOFToRemote();
            eofSent = true;
        }
        if (!localEnded && toRemote.empty()) {
            const ssize_t n = ::read(localFD, buffer.data(), buffer.size());
            if (n > 0) {
                log("local -> " + std::to_string(n) + "B");
                toRemote.bytes.assign(buffer.begin(), buffer.begin() + n);
                // If the channel takes 400 of 1000 bytes, the other 600 stay pending and are
                // offered again next round before anything new is read.
                toRemote.consume(operations.writeRemote(toRemote.rest()));
                progress = true;
            } else if (n == 0) {
                log("local eof");
                localEnded = true;
                operations.sendEOFToRemote();
                eofSent = true;
            } else if (errno == EBADF) {
                return;
            } else if (!isWouldBlock(errno)) {
                log("local read failed errno=" + std::to_string(errno));
                return;
            }
        }

        if (!progress) {
            // Local input is waited for only when there is room for it; otherwise unread bytes
            // could end each wait at once and keep the loop spinning.
            operations.waitForActivity(Wait{.localReadable = !localEnded && toRemote.empty(),
                                            .localWritable = !toLocal.empty(),
                                            .remoteWritable = !toRemote.empty(),
                                            .wakeFD = wake.fd()});
        }
        if (stop.stop_requested())
            return;
    }
}

}  // namespace velmora::ChannelPump
