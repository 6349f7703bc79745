#pragma once

// The program's one owner of the session library. Opening never fails: a file that does not decode
// is moved aside (or, when it cannot be, left alone behind a store that saves nothing), one that
// cannot be read at all is left alone behind such a store, and a one-time notice says so. GUI
// thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Stores/SSHConfigParser.hpp"
#include "VelmoraCore/Stores/SessionStore.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora {

class SessionRepository final {
    // Before `store`: opening the store sets them.
    std::optional<std::string> loadNotice_;
    std::optional<SetAsideFile> setAside_;
    std::optional<LeftAloneFile> leftAlone_;

public:
    /// `now` is the Unix time in seconds that names a backup file.
    explicit SessionRepository(const std::filesystem::path& fileURL);
    SessionRepository(const std::filesystem::path& fileURL, std::int64_t now);

    /// Changed in place through its throwing operations; each change is saved at once.
    SessionStore store;

    /// Set only when opening had to recover; never changed afterwards.
    [[nodiscard]] const std::optional<std::string>& loadNotice() const { return loadNotice_; }
    /// The backup that opening made of an unreadable file, if it could make one.
    [[nodiscard]] const std::optional<SetAsideFile>& setAsideFile() const { return setAside_; }
    /// The file opening could not read at all, or could not move aside, and left as it was; the
    /// store is then in memory.
    [[nodiscard]] const std::optional<LeftAloneFile>& unreadableFile() const { return leftAlone_; }

    /// Why a change just made in `store` was kept for this run only, in the words of a failed
    /// write; nothing while changes are saved.
    [[nodiscard]] std::optional<SessionStoreError> unsavedChanges() const;

    /// The bookmarks in the order of names in file lists; equal names keep their stored order.
    [[nodiscard]] std::vector<SessionProfile> sortedBookmarks() const;

    /// Adds the hosts of an OpenSSH client configuration as bookmarks and answers what was added
    /// and left out. Throws the parser's error (nothing changes) or the store's write failure.
    SessionImportResult importSSHConfig(const std::filesystem::path& fileURL);
    /// The same for entries already parsed (the parse, which reads the file, may run elsewhere).
    SessionImportResult importSSHConfigEntries(const std::vector<SSHConfigEntry>& entries);
};

}  // namespace velmora
