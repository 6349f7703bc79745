// The SFTP channel's files in chunks: opening, reads with a doubling read-ahead, writes kept in
// flight behind the caller (write-behind) within a shared budget, both held to about a second of
// the link's pace (SFTPLinkPace), and closes that finish them.

#include <algorithm>
#include <cstring>
#include <optional>

#include "VelmoraCore/SFTP/SFTPChannel.hpp"

namespace velmora {

namespace {

// The most one read chunk can carry.
constexpr int kReadChunkBytes = 65'536;
// libssh2 keeps this many times the buffer a read gives it in requests in flight.
constexpr std::size_t kLibraryReadsAhead = 4;
// What a file read asks libssh2 for at once at most: 512 KiB keeps 2 MiB in flight (as much as
// OpenSSH's client does), where a 64 KiB buffer left downloads waiting on round trips at a quarter
// of its speed.
constexpr std::size_t kReadAheadBytes = 512 * 1024;
// At least, however slow the link: 64 KiB in flight outlast the round trip of a link that slow.
constexpr std::size_t kLeastReadAheadBytes = 16 * 1024;
// Unacknowledged writes a file keeps at least, however slow the link.
constexpr std::size_t kLeastWriteBehindBytes = 16 * 1024;
// Written bytes on their way to the server, unacknowledged, when a write step returns, shared among
// the handles writing: the next chunk joins them instead of waiting for the pipeline to drain. Kept
// within the server's channel window (2 MiB for OpenSSH): handles that together want more than it
// takes wait on window adjustments in turn and the pipeline runs dry between them.
constexpr std::size_t kWriteBehindBytes = 1024 * 1024;
// The most the cut after a failed write may wait for its answer.
constexpr auto kCutAnswerWait = std::chrono::seconds(5);

// The end of the answer limit kept for that cut when the writes go unanswered: a server that held
// one write answers the cut at once, a silent one does not, and the step fails when the limit
// ends, not a cut's wait later.
[[nodiscard]] std::chrono::steady_clock::duration cutReserve() {
    return std::min<std::chrono::steady_clock::duration>(
        kCutAnswerWait, std::chrono::seconds(SFTPChannel::answerSeconds()) / 6);
}

// One handle's part of a budget shared by `handles` handles, never below one chunk.
[[nodiscard]] std::size_t shareOf(std::size_t budget, std::size_t handles) {
    return std::max<std::size_t>(budget / std::max<std::size_t>(handles, 1), kReadChunkBytes);
}

}  // namespace

// MARK: - Files in chunks

Uuid SFTPChannel::openFile(const RemotePath& path, unsigned long flags, std::uint64_t offset, long mode) {
    if (const auto second = route_.elsewhere(*this))
        return second->openFile(path, flags, offset, mode);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP* sftp = ensureStartedLocked(host);
    const std::string& text = path.raw();
    LIBSSH2_SFTP_HANDLE* handle = retryHandleLocked(host, [&] {
        return libssh2_sftp_open_ex(sftp, text.data(), static_cast<unsigned>(text.size()), flags, mode,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    if (!handle)
        throw failureLocked(host, "打开远端文件", text);
    if (offset != 0)
        libssh2_sftp_seek64(handle, offset);
    const Uuid id = Uuid::random();
    handles_.emplace(id, handle);
    if ((flags & LIBSSH2_FXF_WRITE) != 0)
        writeBehind_[id].acknowledged = offset;
    return id;
}

Uuid SFTPChannel::openRead(const RemotePath& path, std::uint64_t offset) {
    if (const auto second = route_.elsewhere(*this))
        return second->openRead(path, offset);
    return openFile(path, LIBSSH2_FXF_READ, offset, 0644);
}

std::optional<std::vector<std::uint8_t>> SFTPChannel::readChunk(const Uuid& handle, int maxBytes) {
    if (const auto second = route_.elsewhere(*this))
        return second->readChunk(handle, maxBytes);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP_HANDLE* library = handleLocked(handle, "文件句柄已失效");
    const auto count = static_cast<std::size_t>(std::clamp(maxBytes, 1, kReadChunkBytes));
    HandleBuffer& ahead = readAhead_[handle];
    if (ahead.next == ahead.end) {
        // Start at one chunk and double with each refill: a small file costs no more requests
        // than a plain read, a large one soon has the whole read-ahead, as much as the link's pace
        // allows.
        const std::size_t most = ahead.pace.inFlight(kLeastReadAheadBytes * kLibraryReadsAhead,
                                                     kReadAheadBytes * kLibraryReadsAhead) /
                                 kLibraryReadsAhead;
        ahead.bytes.resize(std::clamp<std::size_t>(ahead.bytes.size() * 2,
                                                   std::min<std::size_t>(kReadChunkBytes, most), most));
        const auto asked = now();
        for (;;) {
            const ssize_t rc =
                libssh2_sftp_read(library, reinterpret_cast<char*>(ahead.bytes.data()), ahead.bytes.size());
            if (rc != LIBSSH2_ERROR_EAGAIN)
                heardLocked();
            if (rc > 0) {
                ahead.next = 0;
                ahead.end = static_cast<std::size_t>(rc);
                finishPendingReadLocked(host, library, ahead);
                ahead.pace.count(ahead.end, now() - asked);
                break;
            }
            if (rc == 0)
                return std::nullopt;
            if (rc != LIBSSH2_ERROR_EAGAIN)
                throw failureLocked(host, "读取远端文件", std::nullopt, static_cast<int>(rc));
            waitLocked(host);
        }
    }
    const std::size_t n = std::min(count, ahead.end - ahead.next);
    std::vector<std::uint8_t> chunk(ahead.bytes.data() + ahead.next, ahead.bytes.data() + ahead.next + n);
    ahead.next += n;
    return chunk;
}

void SFTPChannel::finishPendingReadLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library,
                                          HandleBuffer& ahead) {
    // The read may have returned data while one of its pipelined requests is still half on the
    // wire. Every handle shares the SFTP channel, so another handle's send would complete that
    // packet in place of its own and lose it; read on (keeping what arrives) until it is out.
    const auto deadline = now() + std::chrono::seconds(answerSeconds());
    while (host.outboundPendingLocked()) {
        if (now() > deadline)
            throw giveUpLocked(FileTransferError::sftpUnavailable("连接已断开"));
        if (ahead.bytes.size() - ahead.end < static_cast<std::size_t>(kReadChunkBytes))
            ahead.bytes.resize(ahead.end + kReadAheadBytes);
        const ssize_t rc = libssh2_sftp_read(library, reinterpret_cast<char*>(ahead.bytes.data() + ahead.end),
                                             ahead.bytes.size() - ahead.end);
        if (rc > 0) {
            ahead.end += static_cast<std::size_t>(rc);
        } else if (rc == LIBSSH2_ERROR_EAGAIN) {
            host.waitLocked(SSHChannelHost::socketWaitSeconds);
        } else if (rc == 0) {
            return;
        } else {
            throw failureLocked(host, "读取远端文件", std::nullopt, static_cast<int>(rc));
        }
    }
}

std::uint64_t SFTPChannel::writeChunk(const Uuid& handle, std::span<const std::uint8_t> data) {
    if (const auto second = route_.elsewhere(*this))
        return second->writeChunk(handle, data);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    LIBSSH2_SFTP_HANDLE* library = handleLocked(handle, "文件句柄已失效");
    if (data.empty()) {
        const auto found = writeBehind_.find(handle);
        return found == writeBehind_.end() ? 0 : found->second.acknowledged;
    }
    HandleBuffer& pending = writeBehind_[handle];
    if (pending.next > 0 && pending.next >= pending.end / 2) {
        std::memmove(pending.bytes.data(), pending.bytes.data() + pending.next, pending.end - pending.next);
        pending.end -= pending.next;
        pending.next = 0;
    }
    if (pending.bytes.size() < pending.end + data.size())
        pending.bytes.resize(pending.end + data.size());
    std::memcpy(pending.bytes.data() + pending.end, data.data(), data.size());
    pending.end += data.size();
    pushWritesLocked(
        host, library, pending,
        pending.pace.inFlight(kLeastWriteBehindBytes, shareOf(kWriteBehindBytes, writeBehind_.size())));
    return pending.acknowledged;
}

void SFTPChannel::pushWritesLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library, HandleBuffer& pending,
                                   std::size_t keep) {
    // libssh2 acknowledges written bytes from the front and wants the unacknowledged rest handed
    // in again on the next call (it skips what it has already sent). The bytes acknowledged once
    // this call had to wait, over the time it waited, are the link's pace.
    std::optional<std::uint64_t> acknowledgedBeforeWaits;
    auto waited = std::chrono::steady_clock::duration::zero();
    const auto measure = [&] {
        if (acknowledgedBeforeWaits)
            pending.pace.count(pending.acknowledged - *acknowledgedBeforeWaits, waited);
    };
    while (pending.next < pending.end) {
        const ssize_t rc =
            libssh2_sftp_write(library, reinterpret_cast<const char*>(pending.bytes.data() + pending.next),
                               pending.end - pending.next);
        if (rc > 0) {
            pending.next += static_cast<std::size_t>(rc);
            pending.acknowledged += static_cast<std::uint64_t>(rc);
            heardLocked();
            continue;
        }
        if (rc != LIBSSH2_ERROR_EAGAIN && rc != 0)
            failWritesLocked(host, library, pending,
                             failureLocked(host, "写入远端文件", std::nullopt, static_cast<int>(rc)));
        if (pending.end - pending.next <= keep && !host.outboundPendingLocked()) {
            measure();
            return;
        }
        if (!acknowledgedBeforeWaits)
            acknowledgedBeforeWaits = pending.acknowledged;
        const auto waitFrom = now();
        try {
            waitLocked(host, answerDeadlineLocked() - cutReserve());
        } catch (const FileTransferError& error) {
            // After a clean-up the buffer is gone with the connection.
            if (error.kind() != FileTransferError::Kind::noAnswer)
                throw;
            failWritesLocked(host, library, pending, error);
        }
        waited += now() - waitFrom;
    }
    measure();
    pending.next = 0;
    pending.end = 0;
}

void SFTPChannel::failWritesLocked(SSHChannelHost& host, LIBSSH2_SFTP_HANDLE* library, HandleBuffer& pending,
                                   const FileTransferError& failure) {
    // Reported once, here: the bytes are not offered again (a resumed upload measures what
    // reached the server), so the close does not fail a second time for them.
    pending.next = 0;
    pending.end = 0;
    // Writes sent after the failed one may have landed beyond it, leaving a hole that a resume
    // measuring the file's size would skip: cut the file back to what the server acknowledged in
    // order. Best effort; a failed cut leaves the original error. The session may be given up on
    // for the write, but a server that held one request may answer this one, and no other
    // request of its kind is waiting for an answer: the cut gets the rest of the answer limit,
    // which unanswered writes leave for it. Reporting the failure before the answer would let the
    // caller measure the file before the cut.
    LIBSSH2_SFTP_ATTRIBUTES size{};
    size.flags = LIBSSH2_SFTP_ATTR_SIZE;
    size.filesize = pending.acknowledged;
    const auto deadline = std::max(answerDeadlineLocked(), now() + cutReserve());
    try {
        while (libssh2_sftp_fsetstat(library, &size) == LIBSSH2_ERROR_EAGAIN)
            waitLocked(host, deadline);
        heardLocked();
    } catch (const std::exception&) {
    }
    throw failure;
}

void SFTPChannel::closeHandle(const Uuid& handle) {
    if (const auto second = route_.elsewhere(*this))
        return second->closeHandle(handle);
    const Turn current = turn();
    SSHChannelHost& host = *current.host;
    const auto found = handles_.find(handle);
    if (found == handles_.end())
        return;
    LIBSSH2_SFTP_HANDLE* const library = found->second;
    // Writes still waiting for the server's answer are finished first: their failure is the
    // close's failure, and a close must not overtake them.
    std::optional<FileTransferError> writeFailure;
    if (const auto pending = writeBehind_.find(handle); pending != writeBehind_.end()) {
        try {
            pushWritesLocked(host, library, pending->second, 0);
        } catch (const FileTransferError& error) {
            writeFailure = error;
        }
    }
    // The waits gave the lock back: the connection may have been cleaned up meanwhile, and with
    // it every handle.
    if (!handles_.contains(handle))
        throw writeFailure.value_or(FileTransferError::sftpUnavailable("连接已断开"));
    readAhead_.erase(handle);
    writeBehind_.erase(handle);
    if (writeFailure && writeFailure->kind() == FileTransferError::Kind::noAnswer) {
        // A server that left the writes unanswered would leave the close so too: the library
        // handle stays listed under a name no one knows, for the connection's clean-up to free.
        handles_.erase(handle);
        handles_.emplace(Uuid::random(), library);
        throw *writeFailure;
    }
    int rc = 0;
    try {
        rc = retryLocked(host, [&] { return libssh2_sftp_close_handle(library); });
    } catch (const FileTransferError& error) {
        if (handles_.erase(handle) != 0)
            handles_.emplace(Uuid::random(), library);
        throw writeFailure.value_or(error);
    }
    handles_.erase(handle);
    if (writeFailure)
        throw *writeFailure;
    if (rc != 0)
        throw failureLocked(host, "关闭远端文件", std::nullopt, rc);
}

}  // namespace velmora
