#pragma once

// The folders one connection's clients have made or seen listed, so that making sure a file's
// folder exists asks the server only about what lies below the deepest folder known. A folder
// removed behind our back is found by the next call that uses it, or by a listing of its parent
// that no longer shows it; whoever finds that forgets it. Any thread.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

class KnownRemoteFolders final {
public:
    void remember(const RemotePath& folder);
    [[nodiscard]] bool knows(const RemotePath& folder) const;
    /// The deepest known folder that is `folder` or lies above it; none when none is known.
    [[nodiscard]] std::optional<RemotePath> deepestKnown(const RemotePath& folder) const;
    /// `folder` and everything under it (a removal or a rename of it).
    void forgetUnder(const RemotePath& folder);
    /// A fresh listing of `folder`: the folders known right below it that it no longer shows (as a
    /// folder or a link) are forgotten; hidden ones only when the listing includes hidden names.
    void forgetUnlisted(const RemotePath& folder, const std::vector<RemoteEntry>& entries,
                        bool includesHidden);
    void forgetAll();

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> folders_;
};

}  // namespace velmora
