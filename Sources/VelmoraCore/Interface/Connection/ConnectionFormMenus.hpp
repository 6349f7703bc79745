#pragma once

// The connection form's bookmark and recent menus and the bookmark the form is bound to: what each
// menu lists, its first item, which item is selected, and finding a bookmark by identifier or
// endpoint. Part of `ConnectionFormController`, which decides when they change. GUI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Stores/SessionProfile.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class SessionRepository;

class ConnectionFormMenus final {
public:
    [[nodiscard]] const std::vector<SessionProfile>& bookmarks() const { return bookmarks_; }
    [[nodiscard]] const std::vector<SessionProfile>& recents() const { return recents_; }
    /// The bookmark the form is bound to: a save updates it.
    [[nodiscard]] const std::optional<SessionProfile>& selectedProfile() const { return selectedProfile_; }
    /// Item 0 of each menu.
    [[nodiscard]] std::string bookmarkPlaceholder() const;
    [[nodiscard]] std::string recentPlaceholder() const;
    /// "name — endpoint".
    [[nodiscard]] static std::string recentTitle(const SessionProfile& profile);
    /// The selected item of each menu: 0 for the placeholder, i + 1 for entry i.
    [[nodiscard]] std::size_t bookmarkMenuIndex() const { return bookmarkMenuIndex_; }
    [[nodiscard]] std::size_t recentMenuIndex() const { return recentMenuIndex_; }

    /// Both lists afresh from `repository`; the recent menu back on its placeholder.
    void reload(const SessionRepository& repository);
    /// Binds `bookmark` (none unbinds) and selects its item.
    void bind(const std::optional<SessionProfile>& bookmark);
    void selectRecent(std::size_t index) { recentMenuIndex_ = index; }
    /// The listed bookmark with this identifier.
    [[nodiscard]] std::optional<SessionProfile> bookmark(const Uuid& id) const;
    /// The listed bookmark of the same endpoint as `profile`.
    [[nodiscard]] std::optional<SessionProfile> bookmarkWithEndpoint(const SessionProfile& profile) const;

private:
    std::vector<SessionProfile> bookmarks_;
    std::vector<SessionProfile> recents_;
    std::optional<SessionProfile> selectedProfile_;
    std::size_t bookmarkMenuIndex_ = 0;
    std::size_t recentMenuIndex_ = 0;
};

}  // namespace velmora
