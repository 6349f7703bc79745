#pragma once

// A watch on one folder through inotify: entries added, removed, renamed or given new attributes,
// and files inside it written to. The kernel queues the events and merges a run of identical ones
// (a file written chunk by chunk) while nobody reads them, so an owner that reads only now and
// then sees a busy folder as a few changes. Owns its inotify descriptor; one thread at a time.

#include <filesystem>

namespace velmora {

class DirectoryWatch final {
public:
    /// What the events read so far said about the watched folder.
    struct Changes {
        /// An entry came, went, was renamed or changed attributes (or the queue overflowed).
        bool entries = false;
        /// A file in the folder was written to.
        bool contents = false;

        [[nodiscard]] bool any() const { return entries || contents; }
    };

    /// Throws std::system_error when the system gives no inotify descriptor.
    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    /// Readable (poll, a socket notifier) while events wait to be taken.
    [[nodiscard]] int descriptor() const { return descriptor_; }

    /// Watches `folder` instead of the folder watched so far; false (and nothing watched) when it
    /// cannot be watched: missing, not a folder, no permission, the user's watch limit reached.
    bool watch(const std::filesystem::path& folder);
    /// Watches nothing.
    void stop();

    /// Reads every event waiting, without blocking; events of a folder no longer watched are
    /// dropped.
    [[nodiscard]] Changes takeChanges();

private:
    int descriptor_ = -1;
    int watched_ = -1;
};

}  // namespace velmora
