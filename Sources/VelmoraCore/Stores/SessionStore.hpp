#pragma once

// The bookmarks and recent connections in "~/.velmora/sessions.json". A plain value without a
// lock: its holder uses it from one thread. Every change edits the lists in memory first, then
// rewrites the whole file atomically; a failed write leaves the change in memory.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VelmoraCore/Stores/SessionProfile.hpp"
#include "VelmoraCore/Support/StoreError.hpp"

namespace velmora {

/// A profile an import left out because a bookmark already had its endpoint.
struct SessionImportSkip {
    std::string name;      // the profile's own name
    std::string bookmark;  // the name of the bookmark with the same endpoint
    std::string endpoint;  // that endpoint, "user@host:port"
    /// That bookmark came in with the same import: two names of one endpoint merged into one.
    bool sameImport = false;
    bool operator==(const SessionImportSkip&) const = default;
};

struct SessionImportResult {
    std::size_t added = 0;
    std::vector<SessionImportSkip> skipped;
    /// Aliases left out because their jump hosts' ProxyJump lines go round in a circle: each
    /// alias with that circle ("a", "b", "a").
    std::vector<std::pair<std::string, std::vector<std::string>>> jumpLoops;
};

class SessionStoreError final : public StoreFileError {
public:
    enum class Kind { corrupted, unreadable, writeFailed, duplicateName, emptyName };

    [[nodiscard]] static SessionStoreError corrupted(const std::string& path, const std::string& message);
    /// The file is there but cannot be read at all (a folder in its place, no permission): it
    /// must be left as it is.
    [[nodiscard]] static SessionStoreError unreadable(const std::string& path, const std::string& message);
    [[nodiscard]] static SessionStoreError writeFailed(const std::string& path, const std::string& message);
    [[nodiscard]] static SessionStoreError duplicateName(const std::string& name);
    [[nodiscard]] static SessionStoreError emptyName();

    [[nodiscard]] Kind kind() const { return kind_; }
    // path(): the session file's (corrupted, unreadable, writeFailed); message(): the underlying
    // failure (corrupted, unreadable, writeFailed) or the refused name (duplicateName).

private:
    SessionStoreError(Kind kind, std::string path, std::string message, std::string description)
        : StoreFileError(std::move(path), std::move(message), std::move(description)), kind_(kind) {}

    Kind kind_;
};

class SessionStore final {
public:
    static constexpr std::size_t maxRecents = 12;

    /// ~/.velmora/sessions.json
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    /// Opens the library at `fileURL`. A missing file gives an empty library and creates nothing;
    /// a file that cannot be read or decoded throws `corrupted` and is left as it is.
    explicit SessionStore(std::filesystem::path fileURL);

    /// A store without a file ("/dev/null"); it never reads or writes, whatever `isInMemory` says.
    [[nodiscard]] static SessionStore volatileStore(bool isInMemory);

    [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
    [[nodiscard]] const SessionLibrary& library() const { return library_; }
    [[nodiscard]] bool isInMemory() const { return isInMemory_; }
    [[nodiscard]] const std::vector<SessionProfile>& bookmarks() const { return library_.bookmarks; }
    [[nodiscard]] const std::vector<SessionProfile>& recents() const { return library_.recents; }

    /// The first bookmark with that name.
    [[nodiscard]] std::optional<SessionProfile> bookmark(std::string_view name) const;
    /// The first bookmark with the profile's endpoint.
    [[nodiscard]] std::optional<SessionProfile> bookmark(const SessionProfile& profile) const;

    void upsertBookmark(const SessionProfile& profile);
    void deleteBookmark(const Uuid& id);
    void renameBookmark(const Uuid& id, const std::string& newName);
    void deleteRecent(const Uuid& id);
    void renameRecent(const Uuid& id, const std::string& newName);
    void recordRecent(const SessionProfile& profile, SessionProfile::Time at);
    /// Adds each profile whose endpoint no bookmark has, under a unique name; says how many were
    /// added and which were left out for which bookmark.
    SessionImportResult importProfiles(const std::vector<SessionProfile>& profiles);
    void removeAll();

    /// The file's bytes for a library (exposed for the format's tests).
    [[nodiscard]] static std::string encode(const SessionLibrary& library);
    /// Decodes the file's bytes; throws std::runtime_error with a text for the user.
    [[nodiscard]] static SessionLibrary decode(std::string_view bytes);

private:
    SessionStore(std::filesystem::path fileURL, bool isInMemory, bool hasFile);

    void save();
    void syncRecentNames(const SessionProfile& profile);
    [[nodiscard]] std::string uniqueBookmarkName(const std::string& preferred) const;

    std::filesystem::path fileURL_;
    SessionLibrary library_;
    bool isInMemory_ = false;
    // False for a volatile store: a write would replace "/dev/null" itself.
    bool hasFile_ = true;
};

}  // namespace velmora
