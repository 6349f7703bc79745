#include "VelmoraCore/SFTP/SFTPFileBatches.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "VelmoraCore/SFTP/SFTPChannel.hpp"

namespace velmora {

namespace {

// SFTP open flags of a fresh remote partial file.
constexpr unsigned long kFreshWriteFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
// Files open at once in a batch; servers cap their open handles (OpenSSH at 512 by default).
constexpr std::size_t kOpenAtOnce = 32;
// Bytes written and not yet acknowledged in a batch, as the write-behind of a single file.
constexpr std::size_t kBatchBytesInFlight = 1024 * 1024;
// Added to a small read's buffer when the file turns out larger than planned.
constexpr std::size_t kGrowReadBytes = 32 * 1024;
// Smaller files are read the plain way: two requests of their size would leave libssh2 room to
// ask for a third once the bytes are in.
constexpr std::uint64_t kTogetherReadFloor = 8;
// No file in that step.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class Step { waiting, opening, moving, closing, renaming, finished };

// Where a batch stands, kept alike in both directions: each file's step, the open in flight on
// each SFTP session, the handles open and the files finished.
template <typename Run>
struct BatchState {
    BatchState(std::size_t count, std::size_t sessions) : runs(count), opening(sessions, kNone) {}

    // Starts the next file's open on `session` when none is in flight there and there is room
    // (`room`: the direction's own limit).
    void openNext(std::size_t session, bool stopping, bool room) {
        if (!stopping && opening[session] == kNone && nextToOpen < runs.size() &&
            openHandles + opensInFlight() < kOpenAtOnce && room) {
            opening[session] = nextToOpen++;
            runs[opening[session]].step = Step::opening;
            runs[opening[session]].session = session;
        }
    }
    [[nodiscard]] std::size_t opensInFlight() const {
        return static_cast<std::size_t>(
            std::count_if(opening.begin(), opening.end(), [](std::size_t index) { return index != kNone; }));
    }
    template <typename File>
    void finish(std::size_t index, File& file, std::optional<FileTransferError> failure) {
        runs[index].step = Step::finished;
        file.failure = std::move(failure);
        file.done = !file.failure;
        ++finished;
    }

    std::vector<Run> runs;
    std::size_t nextToOpen = 0;
    std::vector<std::size_t> opening;
    std::size_t openHandles = 0;
    std::size_t finished = 0;
};

}  // namespace

struct SFTPFileBatches::File {
    Step step = Step::waiting;
    // The batch's SFTP session the file was opened on; its handle belongs to it.
    std::size_t session = 0;
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    Uuid id;
    std::size_t moved = 0;
    // Set when the file failed; a file whose handle is open closes it first.
    std::optional<FileTransferError> failure;
};

bool SFTPFileBatches::openLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp, const RemotePath& path,
                                 unsigned long flags, long mode, File& file) {
    const std::string& text = path.raw();
    LIBSSH2_SFTP_HANDLE* const handle = sendFullyLocked(host, [&] {
        return libssh2_sftp_open_ex(sftp, text.data(), static_cast<unsigned>(text.size()), flags, mode,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    if (handle) {
        file.handle = handle;
        file.id = Uuid::random();
        channel_.handles_.emplace(file.id, handle);
        return true;
    }
    if (channel_.wouldBlockLocked(host))
        return false;
    file.failure = channel_.failureLocked(host, "打开远端文件", text, 0, sftp);
    return true;
}

std::optional<int> SFTPFileBatches::closeLocked(SSHChannelHost& host, File& file) {
    if (file.step != Step::closing)
        return std::nullopt;
    const int rc = sendFullyLocked(host, [&] { return libssh2_sftp_close_handle(file.handle); });
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return std::nullopt;
    channel_.handles_.erase(file.id);
    file.handle = nullptr;
    return rc;
}

template <typename Call>
auto SFTPFileBatches::sendFullyLocked(SSHChannelHost& host, Call&& call) -> decltype(call()) {
    auto result = call();
    for (int round = 0; channel_.wouldBlockLocked(host) && host.outboundPendingLocked(); ++round) {
        if (round * 0.1 > SFTPChannel::answerSeconds())
            throw channel_.giveUpLocked(FileTransferError::sftpUnavailable("连接已断开"));
        host.waitLocked(0.1);
        result = call();
    }
    return result;
}

void SFTPFileBatches::put(std::span<SFTPSmallUpload> batch, std::stop_token stop) {
    if (const auto second = channel_.route_.elsewhere(channel_))
        return SFTPFileBatches(*second, spread_).put(batch, std::move(stop));
    const SFTPChannel::Turn current = channel_.turn();
    SSHChannelHost& host = *current.host;
    const std::vector<LIBSSH2_SFTP*> sessions =
        channel_.batchSessionsLocked(host, spread_ ? batch.size() : 1);
    BatchState<File> state(batch.size(), sessions.size());
    auto& [runs, nextToOpen, opening, openHandles, finished] = state;
    // The rename in flight on each session; any session renames any closed file.
    std::vector<std::size_t> renaming(sessions.size(), kNone);
    std::deque<std::size_t> closed;
    const auto busy = [&] {
        return state.opensInFlight() > 0 || openHandles > 0 ||
               std::any_of(renaming.begin(), renaming.end(),
                           [](std::size_t index) { return index != kNone; });
    };

    const auto finish = [&](std::size_t index, std::optional<FileTransferError> failure) {
        state.finish(index, batch[index], std::move(failure));
    };
    const auto closeNext = [&](std::size_t index) { runs[index].step = Step::closing; };

    while (finished < batch.size()) {
        const bool stopping = stop.stop_requested();
        if (stopping && !busy())
            throw FileTransferError::cancelled();
        bool moved = false;
        // A pass asks for every file's answer, most of them not in yet: one empty read of the
        // socket per pass, not one per file.
        host.readSocketOnceLocked();

        // One open at a time per session.
        for (std::size_t session = 0; session < sessions.size(); ++session) {
            state.openNext(session, stopping, true);
            const std::size_t index = opening[session];
            if (index == kNone || !openLocked(host, sessions[session], batch[index].part, kFreshWriteFlags,
                                              batch[index].mode, runs[index]))
                continue;
            opening[session] = kNone;
            moved = true;
            if (runs[index].failure) {
                finish(index, std::move(runs[index].failure));
            } else {
                ++openHandles;
                runs[index].step = stopping ? Step::closing : Step::moving;
            }
        }

        // Writes, within the bytes a single file's write-behind may have in flight.
        std::size_t inFlight = 0;
        for (std::size_t index = 0; index < batch.size(); ++index) {
            File& run = runs[index];
            if (run.step != Step::moving)
                continue;
            const std::vector<std::uint8_t>& bytes = batch[index].bytes;
            if (stopping || run.moved == bytes.size()) {
                closeNext(index);
                moved = true;
                continue;
            }
            if (inFlight >= kBatchBytesInFlight)
                continue;
            const ssize_t rc = sendFullyLocked(host, [&] {
                return libssh2_sftp_write(run.handle, reinterpret_cast<const char*>(bytes.data() + run.moved),
                                          bytes.size() - run.moved);
            });
            if (rc > 0) {
                run.moved += static_cast<std::size_t>(rc);
                moved = true;
            } else if (rc != LIBSSH2_ERROR_EAGAIN && rc != 0) {
                run.failure = channel_.failureLocked(host, "写入远端文件", batch[index].target.raw(), 0,
                                                     sessions[run.session]);
                closeNext(index);
                moved = true;
            }
            inFlight += bytes.size() - run.moved;
        }

        // Closes finish the writes on the server; a failed close fails the file.
        for (std::size_t index = 0; index < batch.size(); ++index) {
            File& run = runs[index];
            const std::optional<int> rc = closeLocked(host, run);
            if (!rc)
                continue;
            --openHandles;
            moved = true;
            if (run.failure)
                finish(index, std::move(run.failure));
            else if (*rc != 0)
                finish(index, channel_.failureLocked(host, "关闭远端文件", batch[index].target.raw(), 0,
                                                     sessions[run.session]));
            else if (stopping)
                run.step = Step::waiting;  // written but not renamed: the partial file stays
            else {
                run.step = Step::renaming;
                closed.push_back(index);
            }
        }

        // One rename at a time per session: the file is whole on the server once its close was
        // answered, whichever session wrote it.
        for (std::size_t session = 0; session < sessions.size(); ++session) {
            if (!stopping && renaming[session] == kNone && !closed.empty()) {
                renaming[session] = closed.front();
                closed.pop_front();
            }
            const std::size_t index = renaming[session];
            if (index == kNone)
                continue;
            const std::string& from = batch[index].part.raw();
            const std::string& to = batch[index].target.raw();
            const int rc = sendFullyLocked(host, [&] {
                return libssh2_sftp_posix_rename_ex(sessions[session], from.data(), from.size(), to.data(),
                                                    to.size());
            });
            if (rc == LIBSSH2_ERROR_EAGAIN)
                continue;
            renaming[session] = kNone;
            moved = true;
            if (rc == 0)
                finish(index, std::nullopt);
            else if (rc == static_cast<int>(LIBSSH2_FX_OP_UNSUPPORTED))
                // No replacing rename on this server: the caller renames it the long way.
                finish(index, FileTransferError::remote(LIBSSH2_FX_OP_UNSUPPORTED, "重命名远端文件",
                                                        SFTPChannel::message(LIBSSH2_FX_OP_UNSUPPORTED)));
            else
                finish(index, channel_.failureLocked(host, "重命名远端文件", to, 0, sessions[session]));
        }

        if (moved) {
            channel_.heardLocked();
        } else {
            channel_.waitLocked(host);
            if (stopping && !busy())
                throw FileTransferError::cancelled();
        }
    }
}

void SFTPFileBatches::get(std::span<SFTPSmallDownload> batch, std::stop_token stop,
                          const SFTPDownloadArrival& arrived) {
    if (const auto second = channel_.route_.elsewhere(channel_))
        return SFTPFileBatches(*second, spread_).get(batch, std::move(stop), arrived);
    const SFTPChannel::Turn current = channel_.turn();
    SSHChannelHost& host = *current.host;
    const std::vector<LIBSSH2_SFTP*> sessions =
        channel_.batchSessionsLocked(host, spread_ ? batch.size() : 1);
    BatchState<File> state(batch.size(), sessions.size());
    auto& [runs, nextToOpen, opening, openHandles, finished] = state;
    const auto busy = [&] { return state.opensInFlight() > 0 || openHandles > 0; };
    // Read to their end, not yet told to `arrived`.
    std::vector<std::size_t> whole;

    const auto finish = [&](std::size_t index, std::optional<FileTransferError> failure) {
        state.finish(index, batch[index], std::move(failure));
        if (!batch[index].done)
            batch[index].bytes = {};
    };

    while (finished < batch.size()) {
        const bool stopping = stop.stop_requested();
        if (stopping && !busy())
            throw FileTransferError::cancelled();
        bool moved = false;
        host.readSocketOnceLocked();  // as in put()

        std::size_t buffered = 0;
        for (const File& run : runs)
            buffered += run.step == Step::moving ? run.moved : 0;
        for (std::size_t session = 0; session < sessions.size(); ++session) {
            state.openNext(session, stopping, buffered < kBatchBytesInFlight);
            const std::size_t index = opening[session];
            if (index == kNone ||
                !openLocked(host, sessions[session], batch[index].source, LIBSSH2_FXF_READ, 0, runs[index]))
                continue;
            opening[session] = kNone;
            moved = true;
            if (runs[index].failure) {
                finish(index, std::move(runs[index].failure));
            } else {
                ++openHandles;
                runs[index].step = stopping ? Step::closing : Step::moving;
                // One byte more than planned, so that a file read to its planned end costs one
                // read more, the one that says it ended.
                batch[index].bytes.resize(
                    std::min<std::uint64_t>(batch[index].expectedSize + 1, kBatchBytesInFlight));
            }
        }

        for (std::size_t index = 0; index < batch.size(); ++index) {
            File& run = runs[index];
            if (run.step != Step::moving)
                continue;
            if (stopping) {
                run.step = Step::closing;
                continue;
            }
            LIBSSH2_SFTP* const sftp = sessions[run.session];
            std::vector<std::uint8_t>& bytes = batch[index].bytes;
            if (run.moved > batch[index].expectedSize + kBatchBytesInFlight) {
                // Far larger than planned: not a small file any more; the caller moves it alone.
                run.failure = FileTransferError::io("远端文件在计划后变大：" + batch[index].source.raw());
                run.step = Step::closing;
                moved = true;
                continue;
            }
            // The read may hand back data while one of its read-ahead requests is still half on
            // the wire; it is called again (with room for what comes) until that is out.
            ssize_t rc = 0;
            const auto sendDeadline = channel_.now() + std::chrono::seconds(SFTPChannel::answerSeconds());
            do {
                if (channel_.now() > sendDeadline)
                    throw channel_.giveUpLocked(FileTransferError::sftpUnavailable("连接已断开"));
                if (bytes.size() == run.moved)
                    bytes.resize(bytes.size() * 2 + kGrowReadBytes);
                // libssh2 keeps four times the buffer it is given asked for ahead of what it handed
                // out: a quarter of the room left asks for the planned bytes and the one past them,
                // and once they are in, one read past the end, which tells whether the file grew.
                const std::size_t room = bytes.size() - run.moved;
                std::size_t asked = (room + 3) / 4;
                // Where one request can carry the planned bytes, requests of exactly that size ask
                // for them and for the read past the end together, a round trip less; half of it as
                // the buffer makes libssh2 ask for two.
                const std::uint64_t planned = batch[index].expectedSize;
                const bool together = planned >= kTogetherReadFloor &&
                                      planned <= channel_.readRequestBytes_ && run.moved < planned;
                if (together) {
                    libssh2_sftp_set_max_read(sftp, static_cast<std::size_t>(planned));
                    asked = std::min(static_cast<std::size_t>(planned / 2), room);
                }
                rc = libssh2_sftp_read(run.handle, reinterpret_cast<char*>(bytes.data() + run.moved), asked);
                if (together)
                    libssh2_sftp_set_max_read(sftp, channel_.readRequestBytes_);
                if (rc > 0) {
                    run.moved += static_cast<std::size_t>(rc);
                    moved = true;
                }
                if (rc == LIBSSH2_ERROR_EAGAIN && host.outboundPendingLocked())
                    host.waitLocked(0.1);
            } while (host.outboundPendingLocked() && (rc > 0 || rc == LIBSSH2_ERROR_EAGAIN));
            if (rc == 0) {
                bytes.resize(run.moved);
                run.step = Step::closing;
                moved = true;
                if (arrived)
                    whole.push_back(index);
            } else if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
                run.failure =
                    channel_.failureLocked(host, "读取远端文件", batch[index].source.raw(), 0, sftp);
                run.step = Step::closing;
                moved = true;
            }
        }

        for (std::size_t index = 0; index < batch.size(); ++index) {
            File& run = runs[index];
            const std::optional<int> rc = closeLocked(host, run);
            if (!rc)
                continue;
            --openHandles;
            moved = true;
            if (run.failure)
                finish(index, std::move(run.failure));
            else if (stopping)
                run.step = Step::waiting;
            else
                // The bytes are all here; a failed close of a read handle loses nothing.
                finish(index, std::nullopt);
        }

        if (moved) {
            channel_.heardLocked();
        } else if (!whole.empty() && !stopping && !host.outboundPendingLocked()) {
            // The files read whole are the caller's to write out while the closes are answered.
            channel_.runGivingLockBackLocked(host, [&] {
                for (const std::size_t index : whole)
                    arrived(index);
            });
            whole.clear();
        } else {
            channel_.waitLocked(host);
            if (stopping && !busy())
                throw FileTransferError::cancelled();
        }
    }
}

}  // namespace velmora
