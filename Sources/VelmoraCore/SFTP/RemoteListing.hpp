#pragma once

// A remote folder as one listing read it: the entries, and those left out for their names. A plain
// value.

#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"

namespace velmora {

struct RemoteListing {
    std::vector<RemoteEntry> entries;
    SkippedRemoteEntries skipped;
};

}  // namespace velmora
