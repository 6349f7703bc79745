#include "VelmoraCore/Support/DirectoryWatch.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <sys/inotify.h>
#include <unistd.h>

namespace velmora {

namespace {

// What changes the listing: entries that come, go or are renamed, and attributes (a chmod, a
// touch). IN_MODIFY is a write into a file, the size and time the panel shows.
constexpr std::uint32_t entryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t contentEvents = IN_MODIFY | IN_CLOSE_WRITE;

}  // namespace

DirectoryWatch::DirectoryWatch() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

DirectoryWatch::~DirectoryWatch() {
    ::close(descriptor_);
}

bool DirectoryWatch::watch(const std::filesystem::path& folder) {
    stop();
    // IN_ONLYDIR: a path that turned into a file meanwhile is refused rather than watched.
    const int watched =
        ::inotify_add_watch(descriptor_, folder.c_str(), entryEvents | contentEvents | IN_ONLYDIR);
    if (watched < 0)
        return false;
    watched_ = watched;
    return true;
}

void DirectoryWatch::stop() {
    if (watched_ >= 0)
        ::inotify_rm_watch(descriptor_, watched_);
    watched_ = -1;
}

DirectoryWatch::Changes DirectoryWatch::takeChanges() {
    Changes changes;
    alignas(inotify_event) char buffer[16 * 1024];
    // Bounded: a folder written to faster than this reads is read again at the next wake-up.
    for (int round = 0; round < 64; ++round) {
        const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(length);) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            at += sizeof event + event.len;
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: anything may have changed.
                changes.entries = true;
                continue;
            }
            if (event.wd != watched_ || watched_ < 0)
                continue;
            if ((event.mask & entryEvents) != 0)
                changes.entries = true;
            if ((event.mask & contentEvents) != 0)
                changes.contents = true;
        }
    }
    return changes;
}

}  // namespace velmora
