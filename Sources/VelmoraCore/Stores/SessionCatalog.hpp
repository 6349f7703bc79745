#pragma once

// The rows of the session list: every bookmark sorted by name, then the recent connections that
// no bookmark stands for, newest first. Pure functions over the store's two lists; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Stores/SessionProfile.hpp"

namespace velmora {

enum class SessionListSource { bookmark, recent };

[[nodiscard]] std::string_view toString(SessionListSource source);
[[nodiscard]] std::optional<SessionListSource> sessionListSourceFromString(std::string_view text);
/// The badge text.
[[nodiscard]] std::string_view title(SessionListSource source);

struct SessionListEntry {
    /// For a bookmark row, the time of use comes from the matching recent.
    SessionProfile profile;
    SessionListSource source = SessionListSource::bookmark;

    SessionListEntry() = default;
    SessionListEntry(SessionProfile profile, SessionListSource source)
        : profile(std::move(profile)), source(source) {}

    /// Not unique in every case: a recent recorded from a bookmark carries the bookmark's id.
    [[nodiscard]] const Uuid& id() const { return profile.id; }
    [[nodiscard]] const std::string& name() const { return profile.name; }
    [[nodiscard]] std::string endpointDescription() const { return profile.endpointDescription(); }

    bool operator==(const SessionListEntry&) const = default;
};

namespace SessionCatalog {

/// Bookmarks in any order and recents newest first → the rows of the session list.
[[nodiscard]] std::vector<SessionListEntry> entries(const std::vector<SessionProfile>& bookmarks,
                                                    const std::vector<SessionProfile>& recents);

/// "user@host:port" with the host lower-cased and the port always present: what ties a recent
/// to a bookmark in the list (looser than the store's same-endpoint test).
[[nodiscard]] std::string listKey(const SessionProfile& profile);

}  // namespace SessionCatalog

}  // namespace velmora
