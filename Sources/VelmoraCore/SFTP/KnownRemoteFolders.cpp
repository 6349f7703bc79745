/*
 * Remembers remote folders as a set of raw path strings, which one mutex guards. Each method takes
 * the lock itself and calls no other method of the class, as the mutex is not recursive. An answer
 * holds only for the moment of the call: another thread may forget the folder right after.
 */
#include "VelmoraCore/SFTP/KnownRemoteFolders.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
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
    // Climbs one parent at a time: with only /a known, /a/b/c is tried, then /a/b, then /a. The
    // root is looked up too before the search gives up.
    for (;;) {
        if (folders_.contains(current.raw()))
            return current;
        if (current.isRoot())
            return std::nullopt;
        current = current.parent();
    }
}

void KnownRemoteFolders::forgetUnder(const RemotePath& folder) {
    // The slash keeps /ab when /a is forgotten; the root's path serves as the prefix without
    // another one.
    const std::string prefix = folder.isRoot() ? folder.raw() : folder.raw() + "/";
    const std::lock_guard lock(mutex_);
    std::erase_if(folders_, [&](const std::string& known) {
        return known == folder.raw() || known.starts_with(prefix);
    });
}

void KnownRemoteFolders::forgetUnlisted(const RemotePath& folder, const std::vector<RemoteEntry>& entries,
                                        bool includesHidden) {
    std::unordered_set<std::string> shown;
    for (const RemoteEntry& entry : entries) {
        // A link counts as shown because it may lead to a folder.
        if (entry.isDirectory() || entry.isSymlink())
            shown.insert(entry.path.raw());
    }
    const std::string prefix = folder.isRoot() ? folder.raw() : folder.raw() + "/";
    const std::lock_guard lock(mutex_);
    std::vector<std::string> gone;
    for (const std::string& known : folders_) {
        // Skips the listed folder itself and whatever lies outside it.
        if (known.size() <= prefix.size() || !known.starts_with(prefix))
            continue;
        const std::string_view name = std::string_view(known).substr(prefix.size());
        // A slash in the rest means a deeper folder, which this listing says nothing about. A
        // hidden name missing from a listing without hidden names proves nothing either.
        if (name.find('/') != std::string_view::npos || (!includesHidden && name.starts_with('.')))
            continue;
        // Collected first and erased later, since erasing inside this loop would invalidate its
        // iterator.
        if (!shown.contains(known))
            gone.push_back(known + "/");
    }
    // A child known to be gone takes everything known below it along.
    std::erase_if(folders_, [&](const std::string& known) {
        // With slashes on both sides, a missing /a/b takes /a/b and /a/b/c along but leaves /a/bc.
        const std::string withSlash = known + "/";
        return std::any_of(gone.begin(), gone.end(),
                           [&](const std::string& each) { return withSlash.starts_with(each); });
    });
}

void KnownRemoteFolders::forgetAll() {
    const std::lock_guard lock(mutex_);
    folders_.clear();
}

}  // namespace velmora
