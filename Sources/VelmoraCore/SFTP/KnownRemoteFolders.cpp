#include "VelmoraCore/SFTP/KnownRemoteFolders.hpp"

#include <vector>

namespace velmora {

void KnownRemoteFolders::remember(const RemotePath& folder) {
    const std::lock_guard lock(mutex_);
    folders_.insert(folder.raw());
}

bool KnownRemoteFolders::knows(const RemotePath& folder) const {
    const std::lock_guard lock(mutex_);
    return folders_.contains(folder.raw());
}

std::optional<RemotePath> KnownRemoteFolders::deepestKnown(const RemotePath& folder) const {
    const std::lock_guard lock(mutex_);
    RemotePath current = folder;
    for (;;) {
        if (folders_.contains(current.raw()))
            return current;
        if (current.isRoot())
            return std::nullopt;
        current = current.parent();
    }
}

void KnownRemoteFolders::forgetUnder(const RemotePath& folder) {
    const std::string prefix = folder.isRoot() ? folder.raw() : folder.raw() + "/";
    const std::lock_guard lock(mutex_);
    std::erase_if(folders_, [&](const std::string& known) {
        return known == folder.raw() || known.starts_with(prefix);
    });
}

void KnownRemoteFolders::forgetAll() {
    const std::lock_guard lock(mutex_);
    folders_.clear();
}

}  // namespace velmora
