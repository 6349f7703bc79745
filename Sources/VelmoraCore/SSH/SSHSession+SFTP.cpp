// The SFTP side of a session: one libssh2 SFTP channel per connection, started on first use, the
// table of open remote handles, and the folder, attribute and chunk steps. Every step holds the
// SFTP lane for one library exchange (one chunk, one batch of a listing); while the library would
// block it waits for the server without the operation lock, so the terminal of the same connection
// keeps flowing, and it gives up when the server leaves it without an answer.

#include "VelmoraCore/SSH/SSHSession.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <poll.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

// Entries asked for per locked turn: a big folder holds up the terminal for one batch at most.
constexpr int kListBatchEntries = 128;
// A listing bigger than this is refused rather than held in memory.
constexpr std::size_t kListEntryLimit = 50'000;
// The longest entry name the listing accepts (names on common servers stop at 255 bytes).
constexpr std::size_t kNameBufferBytes = 1024;
constexpr long kNewFolderMode = 0755;
// The most bytes of a resolved path that are asked for.
constexpr std::size_t kRealPathBytes = 4096;
// The most one read chunk can carry.
constexpr int kReadChunkBytes = 65'536;
// What a file read asks libssh2 for at once. libssh2 keeps four times the buffer it is given in
// requests in flight; 512 KiB keeps 2 MiB in flight (as much as OpenSSH's client does), where a
// 64 KiB buffer left downloads waiting on round trips at a quarter of its speed.
constexpr std::size_t kReadAheadBytes = 512 * 1024;
// Written bytes on their way to the server, unacknowledged, when a write step returns, shared among
// the handles writing: the next chunk joins them instead of waiting for the pipeline to drain. Kept
// within the server's channel window (2 MiB for OpenSSH): handles that together want more than it
// takes wait on window adjustments in turn and the pipeline runs dry between them.
constexpr std::size_t kWriteBehindBytes = 1024 * 1024;

// One handle's part of a budget shared by `handles` handles, never below one chunk.
[[nodiscard]] std::size_t shareOf(std::size_t budget, std::size_t handles) {
    return std::max<std::size_t>(budget / std::max<std::size_t>(handles, 1), kReadChunkBytes);
}

constexpr unsigned long kStatusUnsupported = LIBSSH2_FX_OP_UNSUPPORTED;

using Clock = std::chrono::steady_clock;

// The failure of a step the server left without an answer; the transfer fails and can resume.
const std::string kNoAnswerText =
    "服务器 " + std::to_string(static_cast<int>(SSHSession::sftpAnswerSeconds)) + " 秒没有回应，已中止";

[[nodiscard]] Clock::time_point answerDeadline() {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(SSHSession::sftpAnswerSeconds));
}

[[nodiscard]] bool isNoAnswer(const FileTransferError& error) {
    return error.kind() == FileTransferError::Kind::sftpUnavailable && error.text() == kNoAnswerText;
}

FileAttributes makeAttributes(const LIBSSH2_SFTP_ATTRIBUTES& record) {
    FileAttributes attributes;
    if (record.flags & LIBSSH2_SFTP_ATTR_SIZE)
        attributes.size = record.filesize;
    if (record.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        attributes.uid = static_cast<std::uint32_t>(record.uid);
        attributes.gid = static_cast<std::uint32_t>(record.gid);
    }
    if (record.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        attributes.permissions = static_cast<std::uint16_t>(record.permissions & 07777);
        attributes.isDirectory = (record.permissions & 0170000) == 0040000;
        attributes.isSymlink = (record.permissions & 0170000) == 0120000;
    }
    if (record.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        attributes.modifiedAt = std::chrono::system_clock::time_point(std::chrono::seconds(record.mtime));
    return attributes;
}

}  // namespace

// MARK: - Turns and waits

SSHSession::SFTPTurn SSHSession::sftpTurn() {
    return SFTPTurn{FIFOLock::Guard(sftpLane), operation()};
}

void SSHSession::sftpWaitLocked(Clock::time_point deadline) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0)
        throw FileTransferError::sftpUnavailable(kNoAnswerText);
    const double seconds = std::min(left, socketWaitSeconds);
    // Only the call that started a packet can finish it: wait for the socket with the lock kept.
    if (outboundPendingLocked() || !session || !socket) {
        waitLocked(seconds);
        return;
    }
    // Another holder of the lock may take in what this step waits for (its reply, or a window
    // adjustment) while reading for the terminal; the notice then ends the wait.
    const std::uint64_t made = generation;
    const LIBSSH2_SFTP* const sftp = sftpSession;
    LIBSSH2_CHANNEL* const channel = sftp ? libssh2_sftp_get_channel(sftpSession) : nullptr;
    const unsigned long window = channel ? libssh2_channel_window_write(channel) : 0;
    const auto notice = makeInboundNotice();
    notice->arm([this, made, channel, window] {
        return generation != made || !session || !channel || libssh2_poll_channel_read(channel, 0) != 0 ||
               libssh2_channel_window_write(channel) != window;
    });
    const int directions = libssh2_session_block_directions(session);
    short events = POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
        events = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 ? POLLIN | POLLOUT : POLLOUT;
    pollfd entries[2] = {{socket->fileDescriptor(), events, 0}, {notice->fd(), POLLIN, 0}};
    releaseOperation();
    (void)::poll(entries, 2, static_cast<int>(std::ceil(seconds * 1000)));
    notice->disarm();
    acquireOperation();
    if (generation != made || !session || sftpSession != sftp)
        throw FileTransferError::sftpUnavailable("连接已断开");
}

template <typename Call>
int SSHSession::sftpRetryLocked(Call&& call) {
    const auto deadline = answerDeadline();
    while (true) {
        const int rc = static_cast<int>(call());
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        sftpWaitLocked(deadline);
    }
}

template <typename Call>
auto SSHSession::sftpRetryHandleLocked(Call&& call) -> decltype(call()) {
    const auto deadline = answerDeadline();
    while (true) {
        auto handle = call();
        if (handle || !session || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN)
            return handle;
        sftpWaitLocked(deadline);
    }
}

// MARK: - Channel and handle table

LIBSSH2_SFTP* SSHSession::ensureSFTPLocked() {
    if (sftpSession)
        return sftpSession;
    if (state() != SessionState::ready || !session)
        throw FileTransferError::notConnected();
    LIBSSH2_SFTP* sftp = sftpRetryHandleLocked([&] { return libssh2_sftp_init(session); });
    if (!sftp)
        throw sftpFailure("初始化 SFTP 子系统", std::nullopt);
    sftpSession = sftp;
    return sftp;
}

FileTransferError SSHSession::sftpFailure(const std::string& context,
                                          const std::optional<std::string>& path) {
    if (!sftpSession)
        return FileTransferError::notConnected();
    // libssh2 keeps the status of the last reply it saw, so it means something only when this
    // failure was an SFTP status reply; a dropped connection would otherwise read as a stale
    // "no such file".
    unsigned long status = LIBSSH2_FX_OK;
    if (session && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL)
        status = libssh2_sftp_last_error(sftpSession);
    const std::string where = path.value_or("远端路径");
    switch (status) {
        case LIBSSH2_FX_OK:
            return FileTransferError::sftpUnavailable(lastError(context, SSHError::Kind::channel).message());
        case LIBSSH2_FX_NO_SUCH_FILE:
        case LIBSSH2_FX_NO_SUCH_PATH:
            return FileTransferError::notFound(where);
        case LIBSSH2_FX_PERMISSION_DENIED:
        case LIBSSH2_FX_WRITE_PROTECT:
            return FileTransferError::permissionDenied(where);
        case LIBSSH2_FX_FILE_ALREADY_EXISTS:
            return FileTransferError::alreadyExists(where);
        case LIBSSH2_FX_NO_CONNECTION:
        case LIBSSH2_FX_CONNECTION_LOST:
            return FileTransferError::sftpUnavailable("连接已断开");
        default:
            return FileTransferError::remote(static_cast<std::uint32_t>(status), context,
                                             sftpMessage(status));
    }
}

std::string SSHSession::sftpMessage(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "文件不存在";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "权限不足";
        case LIBSSH2_FX_FAILURE:
            return "远端操作失败";
        case LIBSSH2_FX_OP_UNSUPPORTED:
            return "服务端不支持该操作";
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
            return "远端磁盘空间不足";
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return "超出远端配额";
        case LIBSSH2_FX_DIR_NOT_EMPTY:
            return "目录不为空";
        case LIBSSH2_FX_NOT_A_DIRECTORY:
            return "目标不是目录";
        default:
            return "远端返回状态码 " + std::to_string(status);
    }
}

LIBSSH2_SFTP_HANDLE* SSHSession::sftpHandleLocked(const Uuid& handle, const char* goneText) {
    const auto found = sftpHandles.find(handle);
    if (found == sftpHandles.end())
        throw FileTransferError::sftpUnavailable(goneText);
    return found->second;
}

// MARK: - Folders and attributes

std::vector<RemoteEntry> SSHSession::sftpList(const RemotePath& folder, bool includeHidden,
                                              std::stop_token stop) {
    const Uuid handle = sftpOpenDirectory(folder);
    std::vector<RemoteEntry> entries;
    try {
        for (;;) {
            if (stop.stop_requested())
                throw FileTransferError::cancelled();
            SFTPDirectoryBatch batch = sftpReadDirectoryBatch(handle, folder, kListBatchEntries);
            if (entries.size() + batch.entries.size() > kListEntryLimit)
                throw FileTransferError::sftpUnavailable("目录条目超过 " + std::to_string(kListEntryLimit) +
                                                         " 上限，已中止列举");
            std::move(batch.entries.begin(), batch.entries.end(), std::back_inserter(entries));
            if (batch.reachedEnd)
                break;
        }
    } catch (...) {
        try {
            sftpCloseHandle(handle);
        } catch (...) {
            // The step's own failure is the one worth reporting.
        }
        throw;
    }
    sftpCloseHandle(handle);
    if (!includeHidden)
        std::erase_if(entries, [](const RemoteEntry& entry) { return entry.name.starts_with('.'); });
    return RemoteEntry::sorted(std::move(entries));
}

Uuid SSHSession::sftpOpenDirectory(const RemotePath& folder) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = folder.raw();
    LIBSSH2_SFTP_HANDLE* handle = sftpRetryHandleLocked([&] {
        return libssh2_sftp_open_ex(sftp, text.data(), static_cast<unsigned>(text.size()), 0, 0,
                                    LIBSSH2_SFTP_OPENDIR);
    });
    if (!handle)
        throw sftpFailure("打开远端目录", text);
    const Uuid id = Uuid::random();
    sftpHandles.emplace(id, handle);
    return id;
}

SFTPDirectoryBatch SSHSession::sftpReadDirectoryBatch(const Uuid& handle, const RemotePath& folder,
                                                      int maxEntries) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP_HANDLE* library = sftpHandleLocked(handle, "目录句柄已失效");
    SFTPDirectoryBatch batch;
    if (maxEntries <= 0)
        return batch;
    char name[kNameBufferBytes];
    auto deadline = answerDeadline();
    while (batch.entries.size() < static_cast<std::size_t>(maxEntries)) {
        LIBSSH2_SFTP_ATTRIBUTES record{};
        std::memset(name, 0, sizeof name);
        // No buffer for the long "ls -l" line: the library would fail the whole read when one of
        // those lines is longer than the buffer, and nothing here reads it.
        const int rc = libssh2_sftp_readdir_ex(library, name, sizeof name, nullptr, 0, &record);
        if (rc == 0) {
            batch.reachedEnd = true;
            return batch;
        }
        if (rc < 0) {
            if (session && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN) {
                sftpWaitLocked(deadline);
                continue;
            }
            throw sftpFailure("读取远端目录", std::nullopt);
        }
        deadline = answerDeadline();
        const std::string_view listed(name, static_cast<std::size_t>(rc));
        if (listed == "." || listed == "..")
            continue;
        // The path keeps the listed bytes: a cleaned name could reach another file ("x " and "x").
        std::optional<RemotePath> path = folder.exactChild(listed);
        if (!path) {
            std::fprintf(stderr,
                         "velmora: sftp: skipped an entry of %s whose name is not one path component\n",
                         folder.raw().c_str());
            continue;
        }
        batch.entries.push_back(
            RemoteEntry{Utf8::repairing(listed), std::move(*path), makeAttributes(record)});
    }
    return batch;
}

FileAttributes SSHSession::sftpAttributes(const RemotePath& path, bool followSymlink) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = path.raw();
    LIBSSH2_SFTP_ATTRIBUTES record{};
    const int rc = sftpRetryLocked([&] {
        return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                    followSymlink ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &record);
    });
    if (rc != 0)
        throw sftpFailure("读取远端属性", text);
    return makeAttributes(record);
}

void SSHSession::sftpCreateDirectory(const RemotePath& path) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = path.raw();
    const int rc = sftpRetryLocked([&] {
        return libssh2_sftp_mkdir_ex(sftp, text.data(), static_cast<unsigned>(text.size()), kNewFolderMode);
    });
    if (rc == 0)
        return;
    FileTransferError failure = sftpFailure("创建远端目录", text);
    if (failure.kind() == FileTransferError::Kind::alreadyExists)
        return;
    // OpenSSH answers a mkdir of an existing folder with a plain failure (4), not "already
    // exists" (11): look again, and a folder there now (ours or a concurrent creator's) is success.
    if (failure.kind() != FileTransferError::Kind::sftpUnavailable &&
        failure.kind() != FileTransferError::Kind::notConnected) {
        LIBSSH2_SFTP_ATTRIBUTES record{};
        const int statRC = sftpRetryLocked([&] {
            return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                        LIBSSH2_SFTP_STAT, &record);
        });
        if (statRC == 0 && makeAttributes(record).isDirectory)
            return;
    }
    throw failure;
}

void SSHSession::sftpRemove(const RemotePath& path, const char* context,
                            int (*call)(LIBSSH2_SFTP*, const char*, unsigned)) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = path.raw();
    const int rc =
        sftpRetryLocked([&] { return call(sftp, text.data(), static_cast<unsigned>(text.size())); });
    if (rc != 0)
        throw sftpFailure(context, text);
}

void SSHSession::sftpRemoveFile(const RemotePath& path) {
    sftpRemove(path, "删除远端文件", libssh2_sftp_unlink_ex);
}

void SSHSession::sftpRemoveDirectory(const RemotePath& path) {
    sftpRemove(path, "删除远端目录", libssh2_sftp_rmdir_ex);
}

void SSHSession::performRename(const RemotePath& source, const RemotePath& target, bool posix) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& from = source.raw();
    const std::string& to = target.raw();
    const int rc = sftpRetryLocked([&] {
        if (posix)
            return libssh2_sftp_posix_rename_ex(sftp, from.data(), from.size(), to.data(), to.size());
        return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                      static_cast<unsigned>(to.size()), 0);
    });
    if (rc == 0)
        return;
    // libssh2 refuses the extension itself when the server did not offer it, without asking
    // the server: it returns the protocol's "unsupported" status as its own error code.
    if (posix && rc == static_cast<int>(kStatusUnsupported))
        throw FileTransferError::remote(kStatusUnsupported, "重命名远端文件",
                                        sftpMessage(kStatusUnsupported));
    throw sftpFailure("重命名远端文件", to);
}

void SSHSession::sftpRename(const RemotePath& source, const RemotePath& target) {
    try {
        performRename(source, target, true);
        return;
    } catch (const FileTransferError& error) {
        if (error.kind() != FileTransferError::Kind::remote || error.code() != kStatusUnsupported)
            throw;
    }
    bool targetExists = true;
    try {
        (void)sftpAttributes(target, false);
    } catch (const FileTransferError& error) {
        if (error.kind() != FileTransferError::Kind::notFound)
            throw;
        targetExists = false;
    }
    if (targetExists) {
        try {
            sftpRemoveFile(target);
        } catch (const FileTransferError& error) {
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
        }
    }
    performRename(source, target, false);
}

void SSHSession::sftpRenameWithoutReplacing(const RemotePath& source, const RemotePath& target) {
    performRename(source, target, false);
}

void SSHSession::sftpSetPermissions(const RemotePath& path, std::uint16_t mode) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = path.raw();
    LIBSSH2_SFTP_ATTRIBUTES record{};
    record.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    record.permissions = mode & 07777;
    const int rc = sftpRetryLocked([&] {
        return libssh2_sftp_stat_ex(sftp, text.data(), static_cast<unsigned>(text.size()),
                                    LIBSSH2_SFTP_SETSTAT, &record);
    });
    if (rc != 0)
        throw sftpFailure("修改远端权限", text);
}

RemotePath SSHSession::realPathLocked(std::string_view path) {
    if (!sftpSession)
        throw FileTransferError::notConnected();
    char* buffer = readBuffer.chars();
    const std::string text(path);
    int rc = 0;
    const auto deadline = answerDeadline();
    for (;;) {
        rc = libssh2_sftp_symlink_ex(sftpSession, text.data(), static_cast<unsigned>(text.size()), buffer,
                                     kRealPathBytes, LIBSSH2_SFTP_REALPATH);
        if (rc < 0 && session && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN) {
            sftpWaitLocked(deadline);
            continue;
        }
        break;
    }
    if (rc <= 0)
        throw sftpFailure("解析远端路径", text);
    const std::string resolved = Utf8::repairing(std::string_view(buffer, static_cast<std::size_t>(rc)));
    try {
        return RemotePath(resolved);
    } catch (const RemotePathError&) {
        throw FileTransferError::invalidPath(resolved);
    }
}

RemotePath SSHSession::sftpHomeDirectory() {
    const auto turn = sftpTurn();
    ensureSFTPLocked();
    return realPathLocked(".");
}

// MARK: - Files in chunks

Uuid SSHSession::openFile(const RemotePath& path, unsigned long flags, std::uint64_t offset, long mode) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP* sftp = ensureSFTPLocked();
    const std::string& text = path.raw();
    LIBSSH2_SFTP_HANDLE* handle = sftpRetryHandleLocked([&] {
        return libssh2_sftp_open_ex(sftp, text.data(), static_cast<unsigned>(text.size()), flags, mode,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    if (!handle)
        throw sftpFailure("打开远端文件", text);
    if (offset != 0)
        libssh2_sftp_seek64(handle, offset);
    const Uuid id = Uuid::random();
    sftpHandles.emplace(id, handle);
    if ((flags & LIBSSH2_FXF_WRITE) != 0)
        sftpWriteBehind[id].acknowledged = offset;
    return id;
}

Uuid SSHSession::sftpOpenRead(const RemotePath& path, std::uint64_t offset) {
    return openFile(path, LIBSSH2_FXF_READ, offset, 0644);
}

std::optional<std::vector<std::uint8_t>> SSHSession::sftpReadChunk(const Uuid& handle, int maxBytes) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP_HANDLE* library = sftpHandleLocked(handle, "文件句柄已失效");
    const auto count = static_cast<std::size_t>(std::clamp(maxBytes, 1, kReadChunkBytes));
    SFTPHandleBuffer& ahead = sftpReadAhead[handle];
    if (ahead.next == ahead.end) {
        // Start at one chunk and double with each refill: a small file costs no more requests
        // than a plain read, a large one soon has the whole read-ahead.
        ahead.bytes.resize(std::clamp<std::size_t>(ahead.bytes.size() * 2, kReadChunkBytes, kReadAheadBytes));
        const auto deadline = answerDeadline();
        for (;;) {
            const ssize_t rc =
                libssh2_sftp_read(library, reinterpret_cast<char*>(ahead.bytes.data()), ahead.bytes.size());
            if (rc > 0) {
                ahead.next = 0;
                ahead.end = static_cast<std::size_t>(rc);
                finishPendingReadLocked(library, ahead);
                break;
            }
            if (rc == 0)
                return std::nullopt;
            if (rc != LIBSSH2_ERROR_EAGAIN)
                throw sftpFailure("读取远端文件", std::nullopt);
            sftpWaitLocked(deadline);
        }
    }
    const std::size_t n = std::min(count, ahead.end - ahead.next);
    std::vector<std::uint8_t> chunk(ahead.bytes.data() + ahead.next, ahead.bytes.data() + ahead.next + n);
    ahead.next += n;
    return chunk;
}

void SSHSession::finishPendingReadLocked(LIBSSH2_SFTP_HANDLE* library, SFTPHandleBuffer& ahead) {
    // The read may have returned data while one of its pipelined requests is still half on the
    // wire. Every handle shares the SFTP channel, so another handle's send would complete that
    // packet in place of its own and lose it; read on (keeping what arrives) until it is out.
    while (outboundPendingLocked()) {
        if (ahead.bytes.size() - ahead.end < static_cast<std::size_t>(kReadChunkBytes))
            ahead.bytes.resize(ahead.end + kReadAheadBytes);
        const ssize_t rc = libssh2_sftp_read(library, reinterpret_cast<char*>(ahead.bytes.data() + ahead.end),
                                             ahead.bytes.size() - ahead.end);
        if (rc > 0) {
            ahead.end += static_cast<std::size_t>(rc);
        } else if (rc == LIBSSH2_ERROR_EAGAIN) {
            waitLocked();
        } else if (rc == 0) {
            return;
        } else {
            throw sftpFailure("读取远端文件", std::nullopt);
        }
    }
}

void SSHSession::sftpWriteChunk(const Uuid& handle, std::span<const std::uint8_t> data) {
    const auto turn = sftpTurn();
    LIBSSH2_SFTP_HANDLE* library = sftpHandleLocked(handle, "文件句柄已失效");
    if (data.empty())
        return;
    SFTPHandleBuffer& pending = sftpWriteBehind[handle];
    if (pending.next > 0 && pending.next >= pending.end / 2) {
        std::memmove(pending.bytes.data(), pending.bytes.data() + pending.next, pending.end - pending.next);
        pending.end -= pending.next;
        pending.next = 0;
    }
    if (pending.bytes.size() < pending.end + data.size())
        pending.bytes.resize(pending.end + data.size());
    std::memcpy(pending.bytes.data() + pending.end, data.data(), data.size());
    pending.end += data.size();
    pushWritesLocked(library, pending, shareOf(kWriteBehindBytes, sftpWriteBehind.size()));
}

void SSHSession::pushWritesLocked(LIBSSH2_SFTP_HANDLE* library, SFTPHandleBuffer& pending, std::size_t keep) {
    // libssh2 acknowledges written bytes from the front and wants the unacknowledged rest handed
    // in again on the next call (it skips what it has already sent).
    auto deadline = answerDeadline();
    while (pending.next < pending.end) {
        const ssize_t rc =
            libssh2_sftp_write(library, reinterpret_cast<const char*>(pending.bytes.data() + pending.next),
                               pending.end - pending.next);
        if (rc > 0) {
            pending.next += static_cast<std::size_t>(rc);
            pending.acknowledged += static_cast<std::uint64_t>(rc);
            deadline = answerDeadline();
            continue;
        }
        if (rc != LIBSSH2_ERROR_EAGAIN && rc != 0)
            failWritesLocked(library, pending, sftpFailure("写入远端文件", std::nullopt));
        if (pending.end - pending.next <= keep && !outboundPendingLocked())
            return;
        try {
            sftpWaitLocked(deadline);
        } catch (const FileTransferError& error) {
            // After a clean-up the buffer is gone with the connection.
            if (!isNoAnswer(error))
                throw;
            failWritesLocked(library, pending, error);
        }
    }
    pending.next = 0;
    pending.end = 0;
}

void SSHSession::failWritesLocked(LIBSSH2_SFTP_HANDLE* library, SFTPHandleBuffer& pending,
                                  const FileTransferError& failure) {
    // Reported once, here: the bytes are not offered again (a resumed upload measures what
    // reached the server), so the close does not fail a second time for them.
    pending.next = 0;
    pending.end = 0;
    // Writes sent after the failed one may have landed beyond it, leaving a hole that a resume
    // measuring the file's size would skip: cut the file back to what the server acknowledged in
    // order. Best effort; a failed cut leaves the original error.
    LIBSSH2_SFTP_ATTRIBUTES size{};
    size.flags = LIBSSH2_SFTP_ATTR_SIZE;
    size.filesize = pending.acknowledged;
    try {
        (void)sftpRetryLocked([&] { return libssh2_sftp_fsetstat(library, &size); });
    } catch (const std::exception&) {
    }
    throw failure;
}

void SSHSession::sftpCloseHandle(const Uuid& handle) {
    const auto turn = sftpTurn();
    const auto found = sftpHandles.find(handle);
    if (found == sftpHandles.end())
        return;
    LIBSSH2_SFTP_HANDLE* const library = found->second;
    // Writes still waiting for the server's answer are finished first: their failure is the
    // close's failure, and a close must not overtake them.
    std::optional<FileTransferError> writeFailure;
    if (const auto pending = sftpWriteBehind.find(handle); pending != sftpWriteBehind.end()) {
        try {
            pushWritesLocked(library, pending->second, 0);
        } catch (const FileTransferError& error) {
            writeFailure = error;
        }
    }
    // The waits gave the lock back: the connection may have been cleaned up meanwhile, and with
    // it every handle.
    if (!sftpHandles.contains(handle))
        throw writeFailure.value_or(FileTransferError::sftpUnavailable("连接已断开"));
    sftpReadAhead.erase(handle);
    sftpWriteBehind.erase(handle);
    if (writeFailure && isNoAnswer(*writeFailure)) {
        // A server that left the writes unanswered would leave the close so too: the library
        // handle stays listed under a name no one knows, for the connection's clean-up to free.
        sftpHandles.erase(handle);
        sftpHandles.emplace(Uuid::random(), library);
        throw *writeFailure;
    }
    int rc = 0;
    try {
        rc = sftpRetryLocked([&] { return libssh2_sftp_close_handle(library); });
    } catch (const FileTransferError& error) {
        if (sftpHandles.erase(handle) != 0)
            sftpHandles.emplace(Uuid::random(), library);
        throw writeFailure.value_or(error);
    }
    sftpHandles.erase(handle);
    if (writeFailure)
        throw *writeFailure;
    if (rc != 0)
        throw sftpFailure("关闭远端文件", std::nullopt);
}

}  // namespace velmora
