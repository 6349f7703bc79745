/*
 * Keeps bookmarks and recent connections in memory and mirrors them to one JSON file. Opening a
 * store reads the file, decodes it strictly and either takes the whole library or throws; a single
 * bad entry refuses the file. The editing methods check for name conflicts first, then change the
 * lists, then call save, which encodes the complete library and hands it to the atomic writer.
 * Bookmarks and recents are tied by endpoint rather than by id, which is how a bookmark's new name
 * reaches its recents. Decoding helpers signal bad content with std::runtime_error, and the
 * constructor turns that into a corrupted error carrying the path.
 */
#include "VelmoraCore/Stores/SessionStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/JsonText.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"

namespace velmora {

namespace fs = std::filesystem;
using nlohmann::json;

// MARK: - Errors

SessionStoreError SessionStoreError::corrupted(const std::string& path, const std::string& message) {
    return {Kind::corrupted, path, message, "连接配置文件损坏（" + path + "）：" + message};
}

SessionStoreError SessionStoreError::unreadable(const std::string& path, const std::string& message) {
    return {Kind::unreadable, path, message, "无法读取连接配置文件（" + path + "）：" + message};
}

SessionStoreError SessionStoreError::writeFailed(const std::string& path, const std::string& message) {
    return {Kind::writeFailed, path, message, writeFailedText("连接配置文件", path, message)};
}

// There is no file involved, so the path stays empty and the message slot carries the refused
// name.
SessionStoreError SessionStoreError::duplicateName(const std::string& name) {
    return {Kind::duplicateName, {}, name, "已存在同名会话「" + name + "」，换一个名称。"};
}

SessionStoreError SessionStoreError::emptyName() {
    return {Kind::emptyName, {}, {}, "会话名称不能为空。"};
}

// MARK: - The file format

namespace {

using Time = SessionProfile::Time;

// Writes UTC with whole seconds. Flooring, unlike truncation, also works before 1970: half a
// second before the epoch becomes 1969-12-31T23:59:59Z, and the time of day left after subtracting
// the days is never negative.
std::string formatTime(Time time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{seconds - days};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// Reads `count` digits at `at`; false when any is missing.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // The cursor moves past the digits already read even when a later one is missing, so a caller
    // has to give up on false rather than try another form from the same place.
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

// Leaves the cursor where it was on a mismatch. parseTime relies on this to try 'T' and then 't',
// and to treat the colon inside an offset as optional.
bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// ISO 8601 date and time with "Z" or an offset, as in 2025-03-01T09:30:00Z; fractions of a
// second are accepted and dropped, since the file stores whole seconds.
std::optional<Time> parseTime(std::string_view text) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 4, year) || !expect(text, at, '-') || !digits(text, at, 2, month) ||
        !expect(text, at, '-') || !digits(text, at, 2, day) ||
        !(expect(text, at, 'T') || expect(text, at, 't')) || !digits(text, at, 2, hour) ||
        !expect(text, at, ':') || !digits(text, at, 2, minute) || !expect(text, at, ':') ||
        !digits(text, at, 2, second))
        return std::nullopt;
    // A dot needs at least one digit after it; the digits are skipped without being read, so their
    // number is unlimited.
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // The offset is kept as signed minutes: +08:00 gives 480 and -0530 gives -330.
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int offsetHours = 0, minutes = 0;
        if (!digits(text, at, 2, offsetHours))
            return std::nullopt;
        // The result is ignored on purpose: both +08:00 and +0800 are accepted.
        expect(text, at, ':');
        if (!digits(text, at, 2, minutes) || offsetHours > 23 || minutes > 59)
            return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + minutes);
    } else {
        // A time without a zone is refused, since it would not name one definite moment.
        return std::nullopt;
    }
    // Trailing text is refused here, as are out-of-range clock values; a leap second written as 60
    // is refused too.
    if (at != text.size() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Two digits can still name a day that does not exist, such as 2025-02-29, so the calendar has
    // the last word.
    if (!date.ok())
        return std::nullopt;
    // The offset is subtracted to reach UTC: 09:30 at +08:00 becomes 01:30Z, and 09:30 at -05:30
    // becomes 15:00Z.
    return Time{std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                std::chrono::seconds{second} - std::chrono::minutes{offsetMinutes}};
}

// Raises the plain decoding failure that the constructor reports as corrupted, not as
// SessionStoreError::unreadable. Being noreturn, it lets the helpers below use a value right after
// the check that guards it.
[[noreturn]] void unreadable(const std::string& message) {
    throw std::runtime_error(message);
}

// An explicit null counts as missing. The reference points into the given object, so it must not
// outlive the parsed document.
const json& required(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        unreadable(where + "缺少字段“" + key + "”");
    return *it;
}

std::string requiredText(const json& object, const char* key, const std::string& where) {
    const json& value = required(object, key, where);
    if (!value.is_string())
        unreadable(where + "字段“" + key + "”应为文本");
    return value.get<std::string>();
}

// Missing and null both mean absent, but a value of another type is an error rather than being
// dropped silently.
std::optional<std::string> optionalText(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        unreadable(where + "字段“" + key + "”应为文本");
    return it->get<std::string>();
}

// A whole number in [low, high]; a number written with a fraction part of zero counts as whole.
std::int64_t requiredInteger(const json& object, const char* key, const std::string& where, std::int64_t low,
                             std::int64_t high) {
    const json& value = required(object, key, where);
    std::optional<std::int64_t> number;
    // The library's integer test is also true for unsigned numbers, so this branch must come
    // first. It compares before casting, because a value above the signed range would otherwise
    // turn negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(high))
            number = static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // Converting a double outside the target range is undefined behaviour in C++, so the
        // limits are checked before the cast; 9.2e18 lies just inside the 64-bit signed range.
        // Thus 22.0 is read as 22, while 22.5 and 1e30 leave the number unset and are refused
        // below.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            number = static_cast<std::int64_t>(d);
    }
    if (!number || *number < low || *number > high)
        unreadable(where + "字段“" + key + "”的值无效");
    return *number;
}

// The where text prefixes each message with the list and position of the entry, so the user can
// find the faulty one. Names, hosts and user names need only be texts: empty ones pass.
SessionProfile decodeProfile(const json& object, const std::string& where) {
    if (!object.is_object())
        unreadable(where + "应为对象");
    SessionProfile profile;
    const std::string idText = requiredText(object, "id", where);
    const auto id = Uuid::fromString(idText);
    if (!id)
        unreadable(where + "字段“id”不是有效的 UUID");
    profile.id = *id;
    profile.name = requiredText(object, "name", where);
    profile.host = requiredText(object, "host", where);
    // The range check makes the narrowing cast lossless; 0 is accepted as a port.
    profile.port = static_cast<std::uint16_t>(requiredInteger(object, "port", where, 0, 65535));
    profile.username = requiredText(object, "username", where);
    const auto mode = sshAuthMethodFromString(requiredText(object, "authMode", where));
    if (!mode)
        unreadable(where + "字段“authMode”的值无效");
    profile.authMode = *mode;
    profile.privateKeyPath = optionalText(object, "privateKeyPath", where);
    profile.publicKeyPath = optionalText(object, "publicKeyPath", where);
    profile.proxyJump = optionalText(object, "proxyJump", where);
    // An absent time is fine, but one that is present and does not parse fails the entry.
    if (const auto time = optionalText(object, "lastUsedAt", where)) {
        profile.lastUsedAt = parseTime(*time);
        if (!profile.lastUsedAt)
            unreadable(where + "字段“lastUsedAt”不是有效的 ISO 8601 时间");
    }
    return profile;
}

// Both lists must be present, even if empty. Positions in messages count from 1, so the element at
// index 0 is reported as item 1.
std::vector<SessionProfile> decodeList(const json& root, const char* key, const char* label) {
    const json& list = required(root, key, "");
    if (!list.is_array())
        unreadable(std::string("字段“") + key + "”应为数组");
    std::vector<SessionProfile> profiles;
    profiles.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        profiles.push_back(
            decodeProfile(list[i], std::string(label) + "第 " + std::to_string(i + 1) + " 项："));
    return profiles;
}

// Absent optionals are left out instead of being written as null, and optionalText reads them back
// as absent. An empty text is written and stays distinct. A time of use loses its fraction of a
// second, so a reloaded profile can differ from the one in memory.
json encodeProfile(const SessionProfile& profile) {
    json object = json::object();
    object["authMode"] = std::string(toString(profile.authMode));
    object["host"] = profile.host;
    object["id"] = profile.id.toString();
    if (profile.lastUsedAt)
        object["lastUsedAt"] = formatTime(*profile.lastUsedAt);
    object["name"] = profile.name;
    object["port"] = profile.port;
    if (profile.privateKeyPath)
        object["privateKeyPath"] = *profile.privateKeyPath;
    if (profile.proxyJump)
        object["proxyJump"] = *profile.proxyJump;
    if (profile.publicKeyPath)
        object["publicKeyPath"] = *profile.publicKeyPath;
    object["username"] = profile.username;
    return object;
}

std::string systemMessage(const std::error_code& code) {
    return SystemErrorText::describe(code);
}

// Renames the profile `id` among `profiles` (trimmed; a blank or another profile's name is
// refused); the renamed profile, or null when there is none or the name is the same.
SessionProfile* renameIn(std::vector<SessionProfile>& profiles, const Uuid& id, const std::string& newName) {
    const auto target = std::find_if(profiles.begin(), profiles.end(),
                                     [&](const SessionProfile& profile) { return profile.id == id; });
    // An unknown id is settled before the name is looked at, so even a blank name raises no error
    // then.
    if (target == profiles.end())
        return nullptr;
    const std::string name = UnicodeText::trimmed(newName);
    if (name.empty())
        throw SessionStoreError::emptyName();
    // Comes before the duplicate scan and returns null so that the callers skip a pointless write.
    if (UnicodeText::equivalent(name, target->name))
        return nullptr;
    for (const auto& other : profiles) {
        if (other.id != id && UnicodeText::equivalent(other.name, name))
            throw SessionStoreError::duplicateName(name);
    }
    target->name = name;
    // The pointer leads into the vector and holds only until that vector grows or shrinks.
    return &*target;
}

}  // namespace

// Dumping throws a json exception when a text is not valid UTF-8; save translates it, while a
// direct caller gets it as it is.
std::string SessionStore::encode(const SessionLibrary& library) {
    json root = json::object();
    json bookmarks = json::array();
    for (const auto& profile : library.bookmarks)
        bookmarks.push_back(encodeProfile(profile));
    json recents = json::array();
    for (const auto& profile : library.recents)
        recents.push_back(encodeProfile(profile));
    root["bookmarks"] = std::move(bookmarks);
    root["recents"] = std::move(recents);
    root["version"] = library.version;
    // nlohmann's objects keep their keys sorted, which is the order the file promises.
    return JsonText::escapingSolidus(root.dump(2)) + '\n';
}

// The text is parsed in full before any field is checked. Syntax errors become the same exception
// type as bad fields, so a caller handles one kind of failure; the byte position is passed on to
// help find the spot.
SessionLibrary SessionStore::decode(std::string_view bytes) {
    json root;
    try {
        root = json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& error) {
        unreadable("不是有效的 JSON（第 " + std::to_string(error.byte) + " 字节附近）");
    }
    if (!root.is_object())
        unreadable("根节点应为对象");
    SessionLibrary library;
    library.bookmarks = decodeList(root, "bookmarks", "书签");
    library.recents = decodeList(root, "recents", "最近连接");
    // The whole 64-bit range is allowed, so an unfamiliar version number does not stop the file
    // from loading.
    library.version = requiredInteger(root, "version", "", INT64_MIN, INT64_MAX);
    return library;
}

// MARK: - The store

fs::path SessionStore::defaultFileURL() {
    return UserHome::folder() / ".velmora" / "sessions.json";
}

SessionStore::SessionStore(fs::path fileURL, bool isInMemory, bool hasFile)
    : fileURL_(std::move(fileURL)), isInMemory_(isInMemory), hasFile_(hasFile) {}

SessionStore::SessionStore(fs::path fileURL) : fileURL_(std::move(fileURL)) {
    std::error_code error;
    const auto status = fs::status(fileURL_, error);
    // The error code is consulted only when nothing was found. A missing file or folder, or a
    // plain file where a parent folder should be, starts an empty library.
    if (!fs::exists(status)) {
        // Nothing there is an empty library; a path that cannot even be looked at is not.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw SessionStoreError::unreadable(fileURL_.string(), systemMessage(error));
        return;
    }

    const StoredFileRead file = readStoredFile(fileURL_);
    if (file.outcome == StoredFileRead::Outcome::missing)
        return;  // gone since the look above
    // The two errors differ in meaning: unreadable says the content could not be examined,
    // corrupted says it was refused as a session file. An oversized file falls under the second.
    if (file.mustBeLeftAlone())
        throw SessionStoreError::unreadable(fileURL_.string(), file.problem);
    if (file.outcome == StoredFileRead::Outcome::tooLarge)
        throw SessionStoreError::corrupted(fileURL_.string(), file.problem);
    const std::string& bytes = file.bytes;
    try {
        // The library is assigned only after decode has returned a complete one.
        library_ = decode(bytes);
    } catch (const std::runtime_error& failure) {
        throw SessionStoreError::corrupted(fileURL_.string(), failure.what());
    }
    // Reached only after a successful load, so leftovers stay in place beside a file that could
    // not be read or decoded.
    AtomicFileWriter::removeStaleTemporaries(fileURL_);
}

// Passing false for hasFile is what stops save; the isInMemory flag is merely kept for callers to
// query.
SessionStore SessionStore::volatileStore(bool isInMemory) {
    return SessionStore("/dev/null", isInMemory, false);
}

// The name is compared untrimmed and case counts, though composed and decomposed accents match.
// The result is a copy, so editing it does not change the store.
std::optional<SessionProfile> SessionStore::bookmark(std::string_view name) const {
    for (const auto& profile : library_.bookmarks) {
        if (UnicodeText::equivalent(profile.name, name))
            return profile;
    }
    return std::nullopt;
}

std::optional<SessionProfile> SessionStore::bookmark(const SessionProfile& profile) const {
    for (const auto& bookmark : library_.bookmarks) {
        if (bookmark.isSameEndpoint(profile))
            return bookmark;
    }
    return std::nullopt;
}

// Tries three cases in order: replace the bookmark with the same id, else the one with the same
// endpoint, else append. The name check runs before all of them, so a refusal leaves the list
// untouched.
void SessionStore::upsertBookmark(const SessionProfile& profile) {
    auto& bookmarks = library_.bookmarks;
    for (const auto& bookmark : bookmarks) {
        if (bookmark.id != profile.id && UnicodeText::equivalent(bookmark.name, profile.name))
            throw SessionStoreError::duplicateName(profile.name);
    }
    const auto byId = std::find_if(bookmarks.begin(), bookmarks.end(),
                                   [&](const SessionProfile& bookmark) { return bookmark.id == profile.id; });
    if (byId != bookmarks.end()) {
        *byId = profile;
        // Runs before save so that one write holds both the bookmark and the renamed recents.
        syncRecentNames(profile);
        save();
        return;
    }
    const auto byEndpoint =
        std::find_if(bookmarks.begin(), bookmarks.end(),
                     [&](const SessionProfile& bookmark) { return bookmark.isSameEndpoint(profile); });
    if (byEndpoint != bookmarks.end()) {
        // The assignment below overwrites the id as well. Restoring the old one keeps the bookmark
        // reachable for whoever already refers to it by that id.
        const Uuid keptId = byEndpoint->id;
        *byEndpoint = profile;
        byEndpoint->id = keptId;
        syncRecentNames(profile);
        save();
        return;
    }
    bookmarks.push_back(profile);
    save();
}

// An unknown id removes nothing, yet the file is still rewritten. Recents with the same endpoint
// stay.
void SessionStore::deleteBookmark(const Uuid& id) {
    std::erase_if(library_.bookmarks, [&](const SessionProfile& profile) { return profile.id == id; });
    save();
}

void SessionStore::renameBookmark(const Uuid& id, const std::string& newName) {
    // The pointer stays valid here because syncRecentNames changes the recents and not the
    // bookmark vector it points into.
    if (SessionProfile* renamed = renameIn(library_.bookmarks, id, newName)) {
        syncRecentNames(*renamed);
        save();
    }
}

void SessionStore::deleteRecent(const Uuid& id) {
    std::erase_if(library_.recents, [&](const SessionProfile& profile) { return profile.id == id; });
    save();
}

// The change stays among the recents; a bookmark of the same endpoint keeps its own name.
void SessionStore::renameRecent(const Uuid& id, const std::string& newName) {
    if (renameIn(library_.recents, id, newName) != nullptr)
        save();
}

void SessionStore::recordRecent(const SessionProfile& profile, SessionProfile::Time at) {
    // Copied before anything is erased, because the argument may refer to an element of this very
    // list, as returned by recents().
    SessionProfile recent = profile;
    recent.lastUsedAt = at;
    auto& recents = library_.recents;
    // Removing earlier entries of this endpoint first keeps it from appearing twice and moves it
    // to the front. With 12 recents and a new endpoint the list grows to 13, and the resize drops
    // the last, oldest one.
    std::erase_if(recents, [&](const SessionProfile& other) { return other.isSameEndpoint(recent); });
    recents.insert(recents.begin(), std::move(recent));
    if (recents.size() > maxRecents)
        recents.resize(maxRecents);
    save();
}

namespace {

// What makes two bookmarks the same endpoint (`SessionProfile::isSameEndpoint`), as a key.
using EndpointKey = std::tuple<std::uint16_t, std::string, std::string>;

// Normalised texts are equal exactly when the originals are canonically equivalent, which lets
// ordered containers stand in for pairwise comparison. The parts must stay in step with
// isSameEndpoint.
EndpointKey endpointKey(const SessionProfile& profile) {
    return {profile.port, UnicodeText::normalized(profile.host), UnicodeText::normalized(profile.username)};
}

}  // namespace

SessionImportResult SessionStore::importProfiles(const std::vector<SessionProfile>& profiles) {
    SessionImportResult result;
    // Marks the border between old and new bookmarks: an index at or above it was added by this
    // call.
    const std::size_t before = library_.bookmarks.size();
    // Endpoints and names are looked up by key: a walk over every bookmark for every imported
    // host froze the window for seconds on a config of thousands.
    std::map<EndpointKey, std::size_t> endpoints;   // the first bookmark of each endpoint
    std::set<std::string> names;                    // every bookmark's name, normalised
    std::map<std::string, std::size_t> suffixFrom;  // per name: no free " (n)" below this n
    for (std::size_t index = 0; index < before; ++index) {
        // emplace keeps an existing entry, so the first bookmark of an endpoint wins, as in the
        // endpoint lookup of bookmark(). Indexes are stored because push_back may move the
        // elements and would leave pointers dangling.
        endpoints.emplace(endpointKey(library_.bookmarks[index]), index);
        names.insert(UnicodeText::normalized(library_.bookmarks[index].name));
    }
    for (const auto& profile : profiles) {
        EndpointKey key = endpointKey(profile);
        if (const auto known = endpoints.find(key); known != endpoints.end()) {
            const SessionProfile& bookmark = library_.bookmarks[known->second];
            // Nothing of the skipped profile is merged into the bookmark. The last value tells
            // whether the match came in with this import.
            result.skipped.push_back(
                {profile.name, bookmark.name, bookmark.endpointDescription(), known->second >= before});
            continue;
        }
        // The name uniqueBookmarkName gives, without its walk over every bookmark per candidate.
        std::string base = UnicodeText::trimmed(profile.name);
        if (base.empty())
            base = "未命名会话";
        std::string name = base;
        if (const std::string normalBase = UnicodeText::normalized(base); names.contains(normalBase)) {
            // Names are only added here, so every " (n)" below the last one handed out stays taken.
            std::size_t& n = suffixFrom.try_emplace(normalBase, 2).first->second;
            while (names.contains(UnicodeText::normalized(base + " (" + std::to_string(n) + ")")))
                ++n;
            name = base + " (" + std::to_string(n) + ")";
        }
        // Must happen before the next profile is handled, or two of the same name in one import
        // would collide.
        names.insert(UnicodeText::normalized(name));
        SessionProfile bookmark = profile;
        bookmark.name = std::move(name);
        // The size is read before the push, so it is the index the new bookmark is about to get.
        // The key is moved only now, after its last lookup.
        endpoints.emplace(std::move(key), library_.bookmarks.size());
        library_.bookmarks.push_back(std::move(bookmark));
        ++result.added;
    }
    // One write covers the whole batch, and an import that adds nothing leaves the file alone.
    if (result.added > 0)
        save();
    return result;
}

// Clears bookmarks and recents alike and resets the version to its default of 1. The file is
// rewritten with empty lists, not deleted.
void SessionStore::removeAll() {
    library_ = SessionLibrary::empty();
    save();
}

void SessionStore::save() {
    if (isInMemory_ || !hasFile_)
        return;
    try {
        // Encoding finishes before the writer is called, so a text that cannot be encoded leaves
        // the existing file as it was.
        const std::string bytes = encode(library_);
        // The writer creates missing folders 0700, leaves an existing folder's mode alone, and
        // gives the file 0600 before it replaces the old one.
        AtomicFileWriter::write(fileURL_, bytes, 0600);
    } catch (const fs::filesystem_error& failure) {
        throw SessionStoreError::writeFailed(fileURL_.string(), systemMessage(failure.code()));
    } catch (const json::exception& failure) {
        // Text that is not UTF-8 cannot be written as JSON.
        throw SessionStoreError::writeFailed(fileURL_.string(), "含有无效的 UTF-8 文本");
    }
}

// Touches names in memory only; the caller has to save afterwards. Matching by endpoint also
// reaches recents whose id differs from the bookmark's.
void SessionStore::syncRecentNames(const SessionProfile& profile) {
    for (auto& recent : library_.recents) {
        if (recent.isSameEndpoint(profile))
            recent.name = profile.name;
    }
}

// Gives the trimmed name if it is free, else the first free numbered form: with "web" and "web
// (2)" taken the answer is "web (3)". importProfiles repeats these rules with its own lookup, so
// the fallback name, the trimming and the start at 2 must change in both places together.
std::string SessionStore::uniqueBookmarkName(const std::string& preferred) const {
    std::string base = UnicodeText::trimmed(preferred);
    if (base.empty())
        base = "未命名会话";
    const auto taken = [&](const std::string& name) {
        return std::any_of(
            library_.bookmarks.begin(), library_.bookmarks.end(),
            [&](const SessionProfile& bookmark) { return UnicodeText::equivalent(bookmark.name, name); });
    };
    if (!taken(base))
        return base;
    // Bounded by the number of bookmarks: at most that many suffixes can be taken.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace velmora
