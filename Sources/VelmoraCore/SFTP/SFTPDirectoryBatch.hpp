#pragma once

// One batch of a remote folder listing, as the session reads it. A plain value.

#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"

namespace velmora {

struct SFTPDirectoryBatch {
    /// In the server's order, without "." and "..".
    std::vector<RemoteEntry> entries;
    /// Entries whose names cannot name a file.
    SkippedRemoteEntries skipped;
    /// Every name the server listed in this batch, "." and ".." included.
    int namesRead = 0;
    /// The server reported the end of the folder during this batch.
    bool reachedEnd = false;
};

}  // namespace velmora
