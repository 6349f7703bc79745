/*
 * Tallies names a listing left out in one of two groups by reason, and merges one tally into
 * another. Both routes cap the count at the int maximum and stop keeping names once a group is
 * full.
 */
#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"

#include <limits>

namespace velmora {

namespace {

// At most `limit` bytes, never ending inside a UTF-8 sequence (bytes that are not UTF-8 stay as
// they are: they are shown marked).
std::string startOf(std::string_view name, std::size_t limit) {
    if (name.size() <= limit)
        return std::string(name);
    std::size_t end = limit;
    // A byte of the form 10xxxxxx at the cut means a character would be split; a sequence has at
    // most three such bytes. With limit 32 and a three-byte character at bytes 31 to 33, end moves
    // to 31.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80; ++back)
        --end;
    return std::string(name.substr(0, end));
}

void addTo(SkippedRemoteEntries::Group& group, std::string_view name) {
    if (group.count < std::numeric_limits<int>::max())
        ++group.count;
    if (group.names.size() < SkippedRemoteEntries::keptNames)
        group.names.push_back({startOf(name, SkippedRemoteEntries::keptNameBytes), name.size()});
}

void addTo(SkippedRemoteEntries::Group& group, const SkippedRemoteEntries::Group& other) {
    // Compares with the room left before adding, since signed overflow is undefined.
    group.count = other.count > std::numeric_limits<int>::max() - group.count
                      ? std::numeric_limits<int>::max()
                      : group.count + other.count;
    for (const auto& name : other.names) {
        if (group.names.size() >= SkippedRemoteEntries::keptNames)
            break;
        group.names.push_back(name);
    }
}

}  // namespace

void SkippedRemoteEntries::add(Reason reason, std::string_view listedName) {
    addTo(reason == Reason::invalidName ? invalidName : nameTooLong, listedName);
}

void SkippedRemoteEntries::add(const SkippedRemoteEntries& other) {
    addTo(invalidName, other.invalidName);
    addTo(nameTooLong, other.nameTooLong);
}

}  // namespace velmora
