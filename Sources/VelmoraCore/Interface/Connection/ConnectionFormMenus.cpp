/*
 * Keeps two lists of saved profiles and the menu index selected in each, where index 0 is the
 * placeholder and entry i sits at i + 1. Reloading replaces the lists, binding looks up the item
 * in the current list, and the lookups return the first match or nothing.
 */
#include "VelmoraCore/Interface/Connection/ConnectionFormMenus.hpp"

#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

namespace velmora {

std::string ConnectionFormMenus::bookmarkPlaceholder() const {
    return bookmarks_.empty() ? "暂无书签" : "选择书签…";
}

std::string ConnectionFormMenus::recentPlaceholder() const {
    return recents_.empty() ? "暂无最近连接" : "最近连接…";
}

// With name "ann@db" and endpoint "ann@db:2222" the endpoint alone is returned; "ann@d" is a
// prefix too, but "b" follows it instead of ":", so both parts show.
std::string ConnectionFormMenus::recentTitle(const SessionProfile& profile) {
    const std::string endpoint = profile.endpointDescription();
    // A recent named after its own endpoint ("user@host") would say it twice.
    if (profile.name.empty() || profile.name == endpoint ||
        (endpoint.starts_with(profile.name) && endpoint[profile.name.size()] == ':'))
        return endpoint;
    return profile.name + " — " + endpoint;
}

void ConnectionFormMenus::reload(const SessionRepository& repository) {
    bookmarks_ = repository.sortedBookmarks();
    recents_ = repository.store.recents();
    // The bookmark index is left as it was, so call bind after a reload to match it to the new
    // list.
    recentMenuIndex_ = 0;
}

void ConnectionFormMenus::bind(const std::optional<SessionProfile>& bookmark) {
    selectedProfile_ = bookmark;
    bookmarkMenuIndex_ = 0;
    // A bookmark that is not in the list stays bound while the menu shows its placeholder.
    if (!bookmark)
        return;
    for (std::size_t i = 0; i < bookmarks_.size(); ++i) {
        if (bookmarks_[i].id == bookmark->id) {
            bookmarkMenuIndex_ = i + 1;
            return;
        }
    }
}

std::optional<SessionProfile> ConnectionFormMenus::bookmark(const Uuid& id) const {
    for (const SessionProfile& bookmark : bookmarks_) {
        if (bookmark.id == id)
            return bookmark;
    }
    return std::nullopt;
}

std::optional<SessionProfile> ConnectionFormMenus::bookmarkWithEndpoint(const SessionProfile& profile) const {
    for (const SessionProfile& bookmark : bookmarks_) {
        if (bookmark.isSameEndpoint(profile))
            return bookmark;
    }
    return std::nullopt;
}

}  // namespace velmora
