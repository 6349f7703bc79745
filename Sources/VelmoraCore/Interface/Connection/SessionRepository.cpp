#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

#include <algorithm>
#include <chrono>

#include "VelmoraCore/Stores/SSHConfigParser.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Renames the file to "<name>.corrupt-<local time of now>"; never over an earlier backup of the
// same second, which gets a numbered name instead. The new name, or nothing when the rename failed.
std::optional<fs::path> moveAside(const fs::path& fileURL, std::int64_t now) {
    std::error_code error;
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now));
    return moveFileAside(fileURL, setAsideName(fileURL, "corrupt", at), error);
}

SessionStore openOrRecover(const fs::path& fileURL, std::int64_t now, std::optional<std::string>& notice,
                           std::optional<SetAsideFile>& setAside, std::optional<LeftAloneFile>& leftAlone,
                           std::optional<LeftAloneFile>& unsaved) {
    try {
        return SessionStore(fileURL);
    } catch (const SessionStoreError& error) {
        const std::string reason = error.what();
        if (error.kind() == SessionStoreError::Kind::unreadable) {
            // Not even read: moving it would hide it from the next run once it reads again (a
            // file left to root by a run with sudo, a folder in its place). It stays untouched.
            leftAlone = LeftAloneFile{fileURL, error.message()};
            unsaved = leftAlone;
            notice =
                "连接配置文件无法读取，文件保持原样；书签从空白开始，本次运行中的书签改动不会保存。\n原因：" +
                reason;
            return SessionStore::volatileStore(true);
        }
        const std::optional<fs::path> backup = moveAside(fileURL, now);
        try {
            SessionStore store(fileURL);
            if (backup)
                setAside = SetAsideFile{fileURL, *backup, reason};
            notice = "连接配置文件无法读取，已备份为 " + backup.value_or(fileURL).filename().string() +
                     "，书签从空白开始。\n原因：" + reason;
            return store;
        } catch (const SessionStoreError&) {
            // No backup exists, so the notice must not name one.
            unsaved = LeftAloneFile{fileURL, reason};
            notice =
                "连接配置文件无法读取，也无法移到一旁，文件保持原样；书签从空白开始，本次运行中的书签改动不会"
                "保存。\n原因：" +
                reason;
            return SessionStore::volatileStore(true);
        }
    }
}

std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SessionRepository::SessionRepository(const fs::path& fileURL) : SessionRepository(fileURL, unixSeconds()) {}

SessionRepository::SessionRepository(const fs::path& fileURL, std::int64_t now)
    : store(openOrRecover(fileURL, now, loadNotice_, setAside_, leftAlone_, unsaved_)) {}

std::optional<SessionStoreError> SessionRepository::unsavedChanges() const {
    if (!unsaved_)
        return std::nullopt;
    return SessionStoreError::writeFailed(unsaved_->file.string(),
                                          unsaved_->reason + "；文件保持原样，本次改动没有保存");
}

std::vector<SessionProfile> SessionRepository::sortedBookmarks() const {
    std::vector<SessionProfile> sorted = store.bookmarks();
    std::stable_sort(sorted.begin(), sorted.end(), [](const SessionProfile& a, const SessionProfile& b) {
        return UnicodeText::compareNames(a.name, b.name) < 0;
    });
    return sorted;
}

SessionImportResult SessionRepository::importSSHConfig(const fs::path& fileURL) {
    return importSSHConfigEntries(SSHConfigParser::parse(fileURL));
}

SessionImportResult SessionRepository::importSSHConfigEntries(const std::vector<SSHConfigEntry>& entries) {
    std::vector<SessionProfile> profiles;
    std::vector<std::pair<std::string, std::vector<std::string>>> loops;
    for (const SSHConfigEntry& entry : entries) {
        // An alias in the jump text would be dialled as a host name: leave such a bookmark out.
        if (!entry.proxyJumpLoop.empty())
            loops.emplace_back(entry.alias, entry.proxyJumpLoop);
        else
            profiles.push_back(entry.profile());
    }
    SessionImportResult result = store.importProfiles(profiles);
    result.jumpLoops = std::move(loops);
    return result;
}

}  // namespace velmora
