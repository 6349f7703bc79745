#pragma once

// The row order of both file panels: folders first in either direction, then by the chosen column
// (name in the file browser's natural order, size, or modification time) ascending or descending.
// Display-free; each panel projects its own row type onto FileSortFields. Any thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmora {

struct RemoteEntry;

/// The sortable columns; the case names are also the columns' identifiers.
enum class FileSortKey { name, size, modified };

[[nodiscard]] std::string_view toString(FileSortKey key);
/// The key whose case name is exactly the text; none for any other text.
[[nodiscard]] std::optional<FileSortKey> fileSortKeyFromString(std::string_view text);

/// What the order looks at in one row. The name is borrowed: it must outlive the comparison.
struct FileSortFields {
    std::string_view name;
    bool isDirectory = false;
    /// Absent counts as 0.
    std::optional<std::uint64_t> size;
    /// Absent counts as the distant past.
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
};

[[nodiscard]] FileSortFields fileSortFields(const RemoteEntry& entry);

struct FileSortOrder {
    FileSortKey key = FileSortKey::name;
    bool ascending = true;

    /// True when a goes before b. Equal sizes and equal times fall back to the names in ascending
    /// order whatever the direction, so a descending size sort keeps like-sized files readable.
    [[nodiscard]] bool precedes(const FileSortFields& a, const FileSortFields& b) const;

    /// Stable sort of rows; fieldsOf maps a row to its FileSortFields.
    template <class Row, class FieldsOf>
    void sort(std::vector<Row>& rows, FieldsOf fieldsOf) const {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return precedes(fieldsOf(a), fieldsOf(b)); });
    }

    void sort(std::vector<RemoteEntry>& entries) const;

    bool operator==(const FileSortOrder&) const = default;
};

/// The rows (ascending) whose identity is among the selected ones, for keeping a selection across
/// a re-sort; idOf maps a row to something hashable (a path).
template <class Row, class Id, class IdOf>
[[nodiscard]] std::vector<std::size_t> rowsWithIds(const std::vector<Row>& rows,
                                                   const std::unordered_set<Id>& selected, IdOf idOf) {
    std::vector<std::size_t> found;
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (selected.contains(idOf(rows[row])))
            found.push_back(row);
    return found;
}

}  // namespace velmora
