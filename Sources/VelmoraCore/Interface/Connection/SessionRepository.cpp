#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

#include <algorithm>
#include <chrono>

#include "VelmoraCore/Interface/SetAsideNotice.hpp"
#include "VelmoraCore/Stores/SSHConfigParser.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace fs = std::filesystem;

namespace velmora {

namespace {

using SetAsideNotice::Store;

SessionStore openOrRecover(const fs::path& fileURL, std::int64_t now, std::optional<std::string>& notice,
                           std::optional<SetAsideFile>& setAside, std::optional<LeftAloneFile>& leftAlone) {
    try {
        return SessionStore(fileURL);
    } catch (const SessionStoreError& error) {
        if (error.kind() == SessionStoreError::Kind::unreadable) {
            // Not even read: moving it would hide it from the next run once it reads again (a
            // file left to root by a run with sudo, a folder in its place). It stays untouched.
            leftAlone = LeftAloneFile{fileURL, error.message()};
            notice = SetAsideNotice::notice(Store::sessions, *leftAlone);
            return SessionStore::volatileStore(true);
        }
        const std::string reason = error.what();
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now));
        try {
            setAside = setFileAside(fileURL, setAsideName(fileURL, "corrupt", at), reason);
            SessionStore store(fileURL);
            if (setAside)
                notice = SetAsideNotice::notice(Store::sessions, *setAside);
            return store;
        } catch (const SetAsideFileError& failure) {
            // No copy exists, so the notice must not name one; the file stays for the next run.
            leftAlone = LeftAloneFile{fileURL, reason + "；" + failure.what()};
        } catch (const SessionStoreError& again) {
            // Something that does not read stands in its place again: it is not ours to move too.
            leftAlone = LeftAloneFile{fileURL, again.what()};
        }
        notice = SetAsideNotice::notice(Store::sessions, *leftAlone);
        return SessionStore::volatileStore(true);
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
    : store(openOrRecover(fileURL, now, loadNotice_, setAside_, leftAlone_)) {}

std::optional<SessionStoreError> SessionRepository::unsavedChanges() const {
    if (!leftAlone_)
        return std::nullopt;
    return SessionStoreError::writeFailed(leftAlone_->file.string(), leftAlone_->unsavedChangeText());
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
