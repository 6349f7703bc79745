#pragma once

// Entries a listing left out because their names cannot name a file: counted by why, with the
// start of the first few names kept for saying which. Bounded whatever a server lists. A plain
// value; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SkippedRemoteEntries {
    enum class Reason {
        /// Empty, ".", "..", or holding a "/" or a NUL: not one path component.
        invalidName,
        /// Longer than the listing takes.
        nameTooLong,
    };

    /// The start of a listed name (its bytes, cut at a character's edge) and its whole length.
    struct Name {
        std::string start;
        std::size_t bytes = 0;

        bool operator==(const Name&) const = default;
    };

    struct Group {
        int count = 0;
        /// The first names met, at most `keptNames`.
        std::vector<Name> names;

        bool operator==(const Group&) const = default;
    };

    static constexpr std::size_t keptNames = 3;
    static constexpr std::size_t keptNameBytes = 32;

    Group invalidName;
    Group nameTooLong;

    void add(Reason reason, std::string_view listedName);
    void add(const SkippedRemoteEntries& other);
    [[nodiscard]] int count() const { return invalidName.count + nameTooLong.count; }
    [[nodiscard]] bool empty() const { return count() == 0; }

    bool operator==(const SkippedRemoteEntries&) const = default;
};

}  // namespace velmora
