/*
 * Projects rows onto their sort fields and compares those: kind first, then the chosen column,
 * then the name where sizes or times tie. Rows that tie throughout give false both ways round, so
 * the stable sort leaves them in their previous order.
 */
#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

std::string_view toString(FileSortKey key) {
    switch (key) {
        case FileSortKey::name:
            return "name";
        case FileSortKey::size:
            return "size";
        case FileSortKey::modified:
            return "modified";
    }
    return "name";
}

std::optional<FileSortKey> fileSortKeyFromString(std::string_view text) {
    // Matching through toString keeps both directions in step; a new key must join this list to be
    // found.
    for (const FileSortKey key : {FileSortKey::name, FileSortKey::size, FileSortKey::modified})
        if (toString(key) == text)
            return key;
    return std::nullopt;
}

FileSortFields fileSortFields(const RemoteEntry& entry) {
    return {entry.name, entry.isDirectory(), entry.attributes.size, entry.attributes.modifiedAt};
}

bool FileSortOrder::precedes(const FileSortFields& a, const FileSortFields& b) const {
    if (a.isDirectory != b.isDirectory)
        return a.isDirectory;
    const auto namesAscending = [&] { return UnicodeText::compareNames(a.name, b.name) < 0; };
    switch (key) {
        case FileSortKey::name: {
            const int order = UnicodeText::compareNames(a.name, b.name);
            // Descending uses > instead of negating <, since a negation would put equal names
            // before each other and break the strict order the sort needs.
            return ascending ? order < 0 : order > 0;
        }
        case FileSortKey::size: {
            // A missing size ties with a real 0, and the name then decides.
            const std::uint64_t left = a.size.value_or(0);
            const std::uint64_t right = b.size.value_or(0);
            if (left == right)
                return namesAscending();
            return ascending ? left < right : left > right;
        }
        case FileSortKey::modified: {
            using TimePoint = std::chrono::system_clock::time_point;
            // Within folders or files, rows without a time come first when ascending and last when
            // descending.
            const TimePoint left = a.modifiedAt.value_or(TimePoint::min());
            const TimePoint right = b.modifiedAt.value_or(TimePoint::min());
            if (left == right)
                return namesAscending();
            return ascending ? left < right : left > right;
        }
    }
    // Reached only with a key outside the enum; neither row then precedes the other.
    return false;
}

void FileSortOrder::sort(std::vector<RemoteEntry>& entries) const {
    sort(entries, [](const RemoteEntry& entry) { return fileSortFields(entry); });
}

}  // namespace velmora
