/*
 * Merges bookmarks and recent sessions into one list of rows. Both inputs are compared through the
 * same text key of user, host and port. Bookmarks come first, sorted by name and given the
 * last-use time of a matching recent; recents whose key is not yet listed follow in their given
 * order.
 */
#include "VelmoraCore/Stores/SessionCatalog.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

std::string_view toString(SessionListSource source) {
    return source == SessionListSource::bookmark ? "bookmark" : "recent";
}

// The match is exact, so "Recent" gives nullopt.
std::optional<SessionListSource> sessionListSourceFromString(std::string_view text) {
    if (text == "bookmark")
        return SessionListSource::bookmark;
    if (text == "recent")
        return SessionListSource::recent;
    return std::nullopt;
}

std::string_view title(SessionListSource source) {
    return source == SessionListSource::bookmark ? "书签" : "最近";
}

namespace SessionCatalog {

std::string listKey(const SessionProfile& profile) {
    // Normalised so that canonically equivalent spellings share a key.
    return UnicodeText::normalized(profile.username + "@" + UnicodeText::lowercased(profile.host) + ":" +
                                   std::to_string(profile.port));
}

std::vector<SessionListEntry> entries(const std::vector<SessionProfile>& bookmarks,
                                      const std::vector<SessionProfile>& recents) {
    // Later recents overwrite earlier ones: among equal keys the index holds the oldest.
    std::unordered_map<std::string, const SessionProfile*> recentByKey;
    // The index points into the caller's vector, which must stay unchanged during the call.
    for (const auto& recent : recents)
        recentByKey[listKey(recent)] = &recent;

    std::vector<SessionProfile> sorted = bookmarks;
    // Stable, so bookmarks with equal names keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SessionProfile& a, const SessionProfile& b) {
        return UnicodeText::compareNames(a.name, b.name) < 0;
    });

    std::vector<SessionListEntry> rows;
    rows.reserve(sorted.size() + recents.size());
    std::unordered_set<std::string> listed;
    for (auto& bookmark : sorted) {
        // Taken before the bookmark is moved into its row.
        std::string key = listKey(bookmark);
        if (const auto it = recentByKey.find(key); it != recentByKey.end())
            bookmark.lastUsedAt = it->second->lastUsedAt;
        listed.insert(std::move(key));
        rows.emplace_back(std::move(bookmark), SessionListSource::bookmark);
    }
    for (const auto& recent : recents) {
        // insert reports false for a key already used by a bookmark or an earlier recent, so the
        // first of several equal recents gets the row.
        if (listed.insert(listKey(recent)).second)
            rows.emplace_back(recent, SessionListSource::recent);
    }
    return rows;
}

}  // namespace SessionCatalog

}  // namespace velmora
