#pragma once

// The folders one connection's clients have made or seen listed, so that making sure a folder
// exists asks the server only about what lies below the deepest folder known. A folder removed
// behind our back is found by the next call that uses it; whoever finds that forgets what is
// known. Any thread.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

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
    void forgetAll();

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> folders_;
};

}  // namespace velmora
