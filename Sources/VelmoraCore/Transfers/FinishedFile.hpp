#pragma once

// A file a transfer put in place whole, and what identified its source and its copy at that
// moment. A later run of the same request (a retry after a failure, a run after a restart) counts
// such a file as already there, without moving it again, only while both still stand as they
// were: the source unchanged and the copy still whole at its destination.

#include <filesystem>
#include <optional>

#include "VelmoraCore/SFTP/PartialFileResume.hpp"
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"
#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

struct FinishedFile {
    SourceIdentity source;
    /// The copy as written: a download's local file (size, times, inode); an upload's size, all
    /// that is known of the server's file without asking it once more.
    SourceIdentity target;

    bool operator==(const FinishedFile&) const = default;

    /// A download just put in place at `local`; nullopt when the copy cannot be looked at.
    [[nodiscard]] static std::optional<FinishedFile> downloaded(const SourceIdentity& source,
                                                                const std::filesystem::path& local);
    /// An upload of the local file identified as `source` (read whole at that size).
    [[nodiscard]] static FinishedFile uploaded(const SourceIdentity& source);

    /// Whether `item` still stands as this file was left: the source as the walk (download) or a
    /// look now (upload) finds it, and the copy, asked of `client` for an upload. Throws the
    /// client's errors other than a missing file.
    [[nodiscard]] bool stillInPlace(SFTPTransferring& client, const TransferWalk::Item& item,
                                    TransferDirection direction) const;
};

}  // namespace velmora
