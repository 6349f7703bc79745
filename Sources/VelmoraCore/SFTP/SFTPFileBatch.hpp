#pragma once

// Small files moved together: their requests are in flight at once on one SFTP channel, so a batch
// costs about one round trip per file instead of one per step. Each entry carries its own outcome;
// a file that failed leaves the others going. Plain values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

/// One whole file from memory: written into `part` (created or cut to nothing), closed, then renamed
/// onto `target`, replacing what is there.
struct SFTPSmallUpload {
    RemotePath part;
    RemotePath target;
    std::vector<std::uint8_t> bytes;
    long mode = 0644;

    bool done = false;
    std::optional<FileTransferError> failure;
};

/// One whole remote file into memory, read to its end.
struct SFTPSmallDownload {
    RemotePath source;
    /// The size the plan saw; the buffer starts at it.
    std::uint64_t expectedSize = 0;

    std::vector<std::uint8_t> bytes;
    bool done = false;
    std::optional<FileTransferError> failure;
};

/// Told the index of a download whose bytes are all in (its end seen), once, at the first moment
/// the batch would wait for the server, so that the caller can write it out while the closes are
/// answered. Runs on the batch's thread with the connection's lock given back; the batch goes on
/// when it returns. The entry's outcome may be set already or only later; a file read whole
/// fails no more, but a stop may still leave it without an outcome.
using SFTPDownloadArrival = std::function<void(std::size_t)>;

}  // namespace velmora
