/*
 * Records what identified a transferred file's source and copy, and later decides whether both
 * still match, so that the transfer can be skipped.
 */
#include "VelmoraCore/Transfers/FinishedFile.hpp"

#include "VelmoraCore/SFTP/FileTransferError.hpp"

namespace velmora {

std::optional<FinishedFile> FinishedFile::downloaded(const SourceIdentity& source,
                                                     const std::filesystem::path& local) {
    // Looks at the file as it is now, so call this once the copy is in its final place.
    auto copy = SourceIdentity::ofLocalFile(local);
    if (!copy)
        return std::nullopt;
    return FinishedFile{source, std::move(*copy)};
}

FinishedFile FinishedFile::uploaded(const SourceIdentity& source) {
    SourceIdentity copy;
    // Just the size is filled in, and stillInPlace() compares no more than that for an upload.
    copy.size = source.size;
    return FinishedFile{source, copy};
}

bool FinishedFile::stillInPlace(SFTPTransferring& client, const TransferWalk::Item& item,
                                TransferDirection direction) const {
    if (!item.localURL || !item.remotePath || !target.size)
        return false;
    if (direction == TransferDirection::download) {
        // The walk saw the server's file just now; the copy is ours while nothing has written,
        // replaced or truncated it since.
        return item.source == source && SourceIdentity::ofLocalFile(*item.localURL) == target;
    }
    // A missing local file gives an empty optional, which differs from source. Checking this first
    // saves a request to the server.
    if (SourceIdentity::ofLocalFile(*item.localURL) != source)
        return false;
    try {
        const FileAttributes copy = client.attributes(*item.remotePath);
        return !copy.isDirectory && !copy.isSymlink && !copy.isSpecial && copy.size == target.size;
    } catch (const FileTransferError& error) {
        // A missing copy is an answer; another error, such as a lost connection, says nothing
        // about the copy and goes to the caller.
        if (error.kind() == FileTransferError::Kind::notFound)
            return false;
        throw;
    }
}

}  // namespace velmora
