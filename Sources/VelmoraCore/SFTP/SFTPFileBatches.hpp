#pragma once

// Small files in flight together on one SFTP channel. libssh2 keeps one open and one rename in
// flight per SFTP session but any number of writes, reads and closes (one per handle), so a batch
// moves each file through its steps (open, write or read, close, rename) as a small state machine
// and drives them all from one turn of the channel: while one file waits for its open, others wait
// for their writes, closes and renames, and the server answers them in one stream. A large batch
// spreads its opens and renames over several SFTP sessions of the channel (each a server process),
// so that a tree of small files does not move one round trip per file.
//
// Threads: as the channel's steps, any worker thread (never the GUI thread). A batch holds the
// channel's lane for its whole run; its waits give the session's operation lock back as every step
// does. A short-lived view of the channel, made for each batch.

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPFileBatch.hpp"

namespace velmora {

class SFTPChannel;
class SSHChannelHost;

class SFTPFileBatches final {
public:
    /// SFTP sessions a large batch spreads over at most, the channel's own included: as many opens
    /// and renames are in flight at once.
    static constexpr std::size_t sessionsAtMost = 4;

    /// With `spread`, a large batch may start more SFTP sessions of `channel` (see
    /// SFTPChannelRoute::BatchLease::spread); without, it runs on the channel's own.
    explicit SFTPFileBatches(SFTPChannel& channel, bool spread = true) : channel_(channel), spread_(spread) {}

    /// The files of `batch` with their requests in flight together, within one turn; the outcome
    /// of each is in its entry. A requested stop ends the batch (its files not done are left
    /// without an outcome) and throws cancelled; a lost connection throws.
    void put(std::span<SFTPSmallUpload> batch, std::stop_token stop);
    /// `arrived` (may be empty) runs for each file whose bytes are in, where the batch would
    /// otherwise wait for the server.
    void get(std::span<SFTPSmallDownload> batch, std::stop_token stop, const SFTPDownloadArrival& arrived);

private:
    /// One file of a batch on its way.
    struct File;
    /// Asks (again) for `file`'s open; true once answered, with its handle registered or its
    /// failure set.
    [[nodiscard]] bool openLocked(SSHChannelHost& host, LIBSSH2_SFTP* sftp, const RemotePath& path,
                                  unsigned long flags, long mode, File& file);
    /// Asks (again) for the close of a file in its closing step; once answered, its code, with the
    /// handle forgotten.
    [[nodiscard]] std::optional<int> closeLocked(SSHChannelHost& host, File& file);
    /// Calls `call` again while it would block with its request half sent: only that call may
    /// finish the packet, and no other request may start before it is out.
    template <typename Call>
    auto sendFullyLocked(SSHChannelHost& host, Call&& call) -> decltype(call());

    SFTPChannel& channel_;
    const bool spread_;
};

}  // namespace velmora
