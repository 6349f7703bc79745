#pragma once

// One batch of a remote folder listing, as the session reads it. A plain value.

#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"

namespace velmora {

struct SFTPDirectoryBatch {
    /// In the server's order, without "." and "..".
    std::vector<RemoteEntry> entries;
    /// The server reported the end of the folder during this batch.
    bool reachedEnd = false;
};

}  // namespace velmora
