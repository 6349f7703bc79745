/*
 * Stores the queues of all endpoints in one JSON file and caches nothing: an operation reads the
 * whole file into a `Payload`, and a change is written back as a whole file. Read, change and
 * write happen under one lock per path, so stores in this process do not overwrite each other's
 * changes. Damage is graded: a bad entry is skipped, a file that does not parse is moved aside
 * before the next write, and one that cannot be read makes the write throw. Ownership by entry id
 * or owner id decides which entries a save replaces.
 */
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"
#include "VelmoraCore/Support/JsonText.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// "queuedAt" counts seconds from 2001-01-01 00:00:00 UTC, the reference date of the file format.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

// Keeps the fraction of a second. Unix time 978307260 becomes 60.0, and a time before the
// reference date becomes negative.
double secondsSinceReferenceDate(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() -
           static_cast<double>(kReferenceDateUnixSeconds);
}

// The inverse of `secondsSinceReferenceDate`; callers check first that the number is finite. A
// double resolves present-day times to well under a microsecond, so a time read back may differ
// slightly from the one written.
Clock::time_point fromReferenceSeconds(double seconds) {
    const double unix = seconds + static_cast<double>(kReferenceDateUnixSeconds);
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(unix)));
}

// One lock per file path for the whole process, created on first use and kept.
std::mutex& lockFor(const fs::path& file) {
    // Guards the map alone. It is released on return, before the caller locks the mutex it got, so
    // work on one file does not hold up work on another.
    static std::mutex registry;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    const std::lock_guard lock(registry);
    // The key is the path's text, so stores sharing a file must spell its path alike to share a
    // lock.
    auto& slot = locks[file.string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// What the file's content is called when it is not a queue.
constexpr std::string_view formatName = "传输队列";

// The file's content in memory and how reading it went. The default, an empty queue of version 1,
// also stands for a missing file and for a store in memory. A failed read leaves `endpoints` empty
// too, so the flags are what tell lost content from no content.
struct Payload {
    std::int64_t version = 1;
    std::map<std::string, std::vector<TransferQueueEntry>> endpoints;
    // The file on disk does not parse (damaged, empty, too large); it is moved aside before the
    // next write.
    bool undecodable = false;
    // The file is there but cannot be read (a folder, no permission); it is never written over.
    bool leftAlone = false;
    // Why, in the user's words.
    std::string problem;
};

// All or nothing: one element that is not a string refuses the array, so a request is never
// rebuilt from part of its paths.
std::optional<std::vector<std::string>> stringArray(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> result;
    for (const auto& element : value) {
        if (!element.is_string())
            return std::nullopt;
        result.push_back(element.get<std::string>());
    }
    return result;
}

// The identity fields, each written only when known.
Json encodeIdentity(const SourceIdentity& identity) {
    // An unknown field is left out instead of written as 0, which keeps it apart from a real 0
    // such as the size of an empty file.
    Json object = Json::object();
    if (identity.size)
        object["size"] = *identity.size;
    if (identity.modifiedNanoseconds)
        object["modifiedNanoseconds"] = *identity.modifiedNanoseconds;
    if (identity.changedNanoseconds)
        object["changedNanoseconds"] = *identity.changedNanoseconds;
    if (identity.inode)
        object["inode"] = *identity.inode;
    if (identity.permissions)
        object["permissions"] = *identity.permissions;
    if (identity.uid)
        object["uid"] = *identity.uid;
    if (identity.gid)
        object["gid"] = *identity.gid;
    return object;
}

// An integer key into a field of its type; false when it is there but not such a number.
template <typename Number>
bool readNumber(const Json& object, const char* key, std::optional<Number>& into) {
    const auto found = object.find(key);
    if (found == object.end())
        return true;
    // Unsigned numbers come first because the library's `is_number_integer` is true for them as
    // well, and a value above the signed 64-bit maximum would change if read as signed.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Refuses a number the field cannot hold instead of cutting it down: 4294967296 does not
        // fit a 32-bit field, and -1, which takes the signed branch, does not fit an unsigned one.
        if (!std::in_range<Number>(value))
            return false;
        into = static_cast<Number>(value);
        return true;
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (!std::in_range<Number>(value))
            return false;
        into = static_cast<Number>(value);
        return true;
    }
    // A fraction, a text or null ends here and makes `decodeIdentity` refuse the whole identity.
    return false;
}

// A missing field stays unknown, so an empty object decodes to an identity with nothing known. A
// field that is there but wrong gives nullopt, so that a half-read identity is not taken for one
// that merely lacks a field.
std::optional<SourceIdentity> decodeIdentity(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    SourceIdentity identity;
    if (!readNumber(object, "size", identity.size) ||
        !readNumber(object, "modifiedNanoseconds", identity.modifiedNanoseconds) ||
        !readNumber(object, "changedNanoseconds", identity.changedNanoseconds) ||
        !readNumber(object, "inode", identity.inode) ||
        !readNumber(object, "permissions", identity.permissions) ||
        !readNumber(object, "uid", identity.uid) || !readNumber(object, "gid", identity.gid))
        return std::nullopt;
    return identity;
}

// A map of partial files to identities; one that cannot be read whole counts as none, which only
// means starting those partial files afresh.
std::map<std::string, SourceIdentity> decodePartialSources(const Json& value) {
    std::map<std::string, SourceIdentity> sources;
    if (!value.is_object())
        return sources;
    for (const auto& [path, identity] : value.items()) {
        const auto decoded = decodeIdentity(identity);
        if (!decoded)
            return {};
        sources.emplace(path, *decoded);
    }
    return sources;
}

// Finished files by destination; one that cannot be read counts as not finished, which only
// means moving it again.
std::map<std::string, FinishedFile> decodeFinishedFiles(const Json& value) {
    std::map<std::string, FinishedFile> files;
    if (!value.is_object())
        return files;
    for (const auto& [path, file] : value.items()) {
        // `at` throws on a missing key, so both keys are looked for first. A bad file drops out
        // alone here, while in `decodePartialSources` it empties the whole map.
        if (!file.is_object() || !file.contains("source") || !file.contains("target"))
            continue;
        auto source = decodeIdentity(file.at("source"));
        auto target = decodeIdentity(file.at("target"));
        if (source && target)
            files.emplace(path, FinishedFile{std::move(*source), std::move(*target)});
    }
    return files;
}

// One element of an endpoint's array; nullopt when anything about it is wrong.
std::optional<TransferQueueEntry> decodeEntry(const Json& object, Clock::time_point readAt) {
    if (!object.is_object())
        return std::nullopt;
    // This helper and the two after it treat a missing key and a value of the wrong type alike;
    // the caller decides whether that refuses the entry.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    const auto flag = [&](const char* key) -> std::optional<bool> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_boolean())
            return std::nullopt;
        return found->get<bool>();
    };
    const auto strings = [&](const char* key) -> std::optional<std::vector<std::string>> {
        const auto found = object.find(key);
        return found == object.end() ? std::nullopt : stringArray(*found);
    };
    // An optional key that is missing or null is absent; any other value must be right.
    const auto optionalKey = [&](const char* key) -> const Json* {
        const auto found = object.find(key);
        return found == object.end() || found->is_null() ? nullptr : &*found;
    };

    TransferQueueEntry entry;
    const auto direction = text("direction");
    // A record of partial files left behind has no paths and no policy, so it is decoded before
    // those keys are demanded. It needs a direction, an id and its sources; an unusable time or
    // owner is passed over here, where an ordinary entry would be refused.
    if (const auto left = flag("leftPartialFiles"); left && *left) {
        const auto parsed = direction ? transferDirectionFromString(*direction) : std::nullopt;
        const Json* sources = optionalKey("partialSources");
        const Json* id = optionalKey("id");
        const Json* owner = optionalKey("ownerID");
        const Json* queuedAt = optionalKey("queuedAt");
        // The id must be in the file: `derivedID` hashes paths and settings that this kind of
        // record does not have.
        const auto parsedID = id && id->is_string() ? Uuid::fromString(id->get<std::string>()) : std::nullopt;
        if (!parsed || !sources || !parsedID)
            return std::nullopt;
        entry.leftPartialFiles = true;
        entry.direction = *parsed;
        entry.id = *parsedID;
        entry.partialSources = decodePartialSources(*sources);
        entry.queuedAt = readAt;
        if (queuedAt && queuedAt->is_number() && std::isfinite(queuedAt->get<double>()))
            entry.queuedAt = fromReferenceSeconds(queuedAt->get<double>());
        if (owner && owner->is_string())
            entry.ownerID = Uuid::fromString(owner->get<std::string>());
        return entry;
    }
    const auto localPaths = strings("localPaths");
    const auto remotePaths = strings("remotePaths");
    const auto remoteDirectory = text("remoteDirectory");
    const auto localDirectory = text("localDirectory");
    const auto policy = text("conflictPolicy");
    const auto resumeEnabled = flag("resumeEnabled");
    const auto paused = flag("paused");
    // The keys demanded of an ordinary entry. Empty arrays and empty texts pass; only absence or a
    // wrong type refuses the entry.
    if (!direction || !localPaths || !remotePaths || !remoteDirectory || !localDirectory || !policy ||
        !resumeEnabled || !paused)
        return std::nullopt;
    const auto parsedDirection = transferDirectionFromString(*direction);
    const auto parsedPolicy = transferConflictPolicyFromString(*policy);
    if (!parsedDirection || !parsedPolicy)
        return std::nullopt;
    entry.direction = *parsedDirection;
    entry.localPaths = *localPaths;
    entry.remotePaths = *remotePaths;
    entry.remoteDirectory = *remoteDirectory;
    entry.localDirectory = *localDirectory;
    entry.conflictPolicy = *parsedPolicy;
    entry.resumeEnabled = *resumeEnabled;
    entry.paused = *paused;

    // An entry without a time counts as queued at this read, so `prune` does not take it for an
    // old one.
    entry.queuedAt = readAt;
    if (const Json* queuedAt = optionalKey("queuedAt")) {
        if (!queuedAt->is_number() || !std::isfinite(queuedAt->get<double>()))
            return std::nullopt;
        entry.queuedAt = fromReferenceSeconds(queuedAt->get<double>());
    }
    if (const Json* owner = optionalKey("ownerID")) {
        // An owner that is there but not a readable id refuses the entry instead of letting it
        // pass as one without an owner.
        const auto parsed = owner->is_string() ? Uuid::fromString(owner->get<std::string>()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        entry.ownerID = *parsed;
    }
    if (const Json* sources = optionalKey("partialSources"))
        entry.partialSources = decodePartialSources(*sources);
    if (const Json* finished = optionalKey("finishedFiles"))
        entry.finishedFiles = decodeFinishedFiles(*finished);
    if (const Json* id = optionalKey("id")) {
        const auto parsed = id->is_string() ? Uuid::fromString(id->get<std::string>()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        entry.id = *parsed;
    } else {
        // Must come after the request's fields are filled, since they are what is hashed. The same
        // fields give the same id at every read, which lets `save` find the entry through
        // `ownedIDs`.
        entry.id = TransferQueueEntry::derivedID(entry);
    }
    return entry;
}

Json encodeSources(const std::map<std::string, SourceIdentity>& sources) {
    Json object = Json::object();
    for (const auto& [path, identity] : sources)
        object[path] = encodeIdentity(identity);
    return object;
}

// The counterpart of `decodeEntry`: keys and types must agree with it, because an entry missing a
// key it demands is skipped at the next read.
Json encodeEntry(const TransferQueueEntry& entry) {
    Json object = Json::object();
    object["id"] = entry.id.toString();
    object["direction"] = std::string(toString(entry.direction));
    if (entry.leftPartialFiles) {
        object["leftPartialFiles"] = true;
        object["queuedAt"] = secondsSinceReferenceDate(entry.queuedAt);
        if (entry.ownerID)
            object["ownerID"] = entry.ownerID->toString();
        // Written even when empty, as `decodeEntry` refuses such a record without this key.
        // Ordinary entries may omit it.
        object["partialSources"] = encodeSources(entry.partialSources);
        return object;
    }
    object["localPaths"] = entry.localPaths;
    object["remotePaths"] = entry.remotePaths;
    object["remoteDirectory"] = entry.remoteDirectory;
    object["localDirectory"] = entry.localDirectory;
    object["conflictPolicy"] = std::string(toString(entry.conflictPolicy));
    object["resumeEnabled"] = entry.resumeEnabled;
    object["paused"] = entry.paused;
    object["queuedAt"] = secondsSinceReferenceDate(entry.queuedAt);
    if (entry.ownerID)
        object["ownerID"] = entry.ownerID->toString();
    if (!entry.partialSources.empty())
        object["partialSources"] = encodeSources(entry.partialSources);
    if (!entry.finishedFiles.empty()) {
        Json finished = Json::object();
        for (const auto& [path, file] : entry.finishedFiles)
            finished[path] = {{"source", encodeIdentity(file.source)},
                              {"target", encodeIdentity(file.target)}};
        object["finishedFiles"] = std::move(finished);
    }
    return object;
}

std::string encodePayload(const Payload& payload) {
    Json endpoints = Json::object();
    for (const auto& [key, entries] : payload.endpoints) {
        Json list = Json::array();
        for (const auto& entry : entries)
            list.push_back(encodeEntry(entry));
        endpoints[key] = std::move(list);
    }
    // The version goes back as it was read, or as 1 when the file was missing or did not parse.
    const Json root = {{"version", payload.version}, {"endpoints", std::move(endpoints)}};
    // A path that is not valid UTF-8 cannot be written faithfully; its bad bytes become U+FFFD
    // rather than failing the whole write.
    return JsonText::escapingSolidus(root.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

// One operation's access to the file; the caller holds the path's lock for as long as it uses
// this. For a store in memory `read` gives an empty queue and `write` does nothing, so nothing is
// remembered between calls.
class Access {
public:
    Access(const fs::path& file, bool isInMemory) : file_(file), isInMemory_(isInMemory) {}

    Payload read() const {
        Payload payload;
        if (isInMemory_)
            return payload;
        const StoredFileRead file = readStoredFile(file_);
        if (file.outcome == StoredFileRead::Outcome::missing)
            return payload;
        payload.problem = file.problem;
        if (file.mustBeLeftAlone()) {
            payload.leftAlone = true;
            return payload;
        }
        if (file.outcome != StoredFileRead::Outcome::read || file.bytes.empty()) {
            payload.undecodable = true;
            payload.problem = undecodableText(file, false, formatName);
            return payload;
        }
        const std::string& contents = file.bytes;
        // Parses without exceptions: text that is not JSON gives a discarded value, which is no
        // object and fails the checks below. `is_discarded` later tells `undecodableText` whether
        // the text was JSON at all.
        const Json root = Json::parse(contents, nullptr, false);
        const auto version = root.is_object() ? root.find("version") : root.end();
        const auto endpoints = root.is_object() ? root.find("endpoints") : root.end();
        // The order of the tests matters: the iterators are dereferenced only after the comparison
        // with `end()`.
        bool decodes = root.is_object() && version != root.end() && endpoints != root.end() &&
                       version->is_number_integer() && endpoints->is_object();
        // One endpoint whose value is not an array makes the whole file undecodable, so it is set
        // aside before a write; a bad element inside an array costs only that element.
        if (decodes) {
            for (const auto& [key, list] : endpoints->items())
                decodes = decodes && list.is_array();
        }
        if (!decodes) {
            payload.undecodable = true;
            payload.problem = undecodableText(file, !root.is_discarded(), formatName);
            return payload;
        }
        payload.version = version->get<std::int64_t>();
        // Taken once, so that all entries without a time of their own get the same one.
        const auto readAt = Clock::now();
        for (const auto& [key, list] : endpoints->items()) {
            std::vector<TransferQueueEntry> entries;
            for (const auto& element : list) {
                if (auto entry = decodeEntry(element, readAt))
                    entries.push_back(std::move(*entry));
            }
            // An endpoint left without a usable entry disappears, in keeping with `save` and
            // `prune`, which store no empty lists.
            if (!entries.empty())
                payload.endpoints.emplace(key, std::move(entries));
        }
        return payload;
    }

    void write(const Payload& payload) const {
        if (isInMemory_)
            return;
        // Turns file system errors into the store's own error type, the one `prune` and
        // `migrateLegacyKeys` catch.
        try {
            std::error_code error;
            // The overload with an error code does not throw for a missing file, which passes this
            // check and is created below.
            const auto status = fs::status(file_, error);
            // Renaming over a folder or a device would destroy something that is not ours.
            if (!error && fs::exists(status) && !fs::is_regular_file(status))
                throw TransferQueueStoreError(file_.string(), "不是普通文件");
            // A file we could not read holds what we cannot carry over.
            if (payload.leftAlone)
                throw TransferQueueStoreError(file_.string(),
                                              LeftAloneFile{file_, payload.problem}.unsavedChangeText());
            // Nothing on disk is touched before this point, so both refusals above leave the
            // folder and the file as they were.
            AtomicFileWriter::ensurePrivateFolder(file_.parent_path());
            AtomicFileWriter::removeStaleTemporaries(file_);
            // Must precede the write: if the damaged file cannot be moved, `setAside` throws and
            // the file is not replaced.
            if (payload.undecodable)
                (void)setAside(payload.problem);
            // Mode 0600 lets only the file's owner read and write it.
            AtomicFileWriter::write(file_, encodePayload(payload), 0600);
        } catch (const fs::filesystem_error& failure) {
            throw TransferQueueStoreError(file_.string(), SystemErrorText::describe(failure.code()));
        }
    }

    // Keeps an unreadable file under a new name, so that what the user had is never overwritten;
    // nothing when the file has gone meanwhile.
    std::optional<SetAsideFile> setAside(const std::string& problem) const {
        try {
            return setFileAside(file_, setAsideName(file_, "unreadable", std::chrono::system_clock::now()),
                                problem);
        } catch (const SetAsideFileError& failure) {
            throw TransferQueueStoreError(file_.string(), failure.what());
        }
    }

private:
    // A reference, so the path must outlive this object; the callers pass the store's own member.
    const fs::path& file_;
    bool isInMemory_;
};

// FNV-1a over the bytes, modulo 2^64; an empty text returns the basis. The cast keeps a byte above
// 0x7F from being sign-extended into the upper bits, so the result does not depend on whether
// `char` is signed.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

}  // namespace

// Paths become plain text for the JSON file. `partialSources` and `finishedFiles` stay empty, as a
// request says nothing about work already done.
TransferQueueEntry TransferQueueEntry::make(const TransferRequest& request, bool paused,
                                            std::optional<Uuid> ownerID, Uuid id,
                                            Clock::time_point queuedAt) {
    TransferQueueEntry entry;
    entry.id = id;
    entry.direction = request.direction;
    for (const auto& url : request.localURLs)
        entry.localPaths.push_back(url.string());
    for (const auto& path : request.remotePaths)
        entry.remotePaths.push_back(path.raw());
    entry.remoteDirectory = request.remoteDirectory.raw();
    entry.localDirectory = request.localDirectory.string();
    entry.conflictPolicy = request.conflictPolicy;
    entry.resumeEnabled = request.resumeEnabled;
    entry.paused = paused;
    entry.queuedAt = queuedAt;
    entry.ownerID = ownerID;
    return entry;
}

// Sets no paths and no policy. The flag makes `encodeEntry` write the short form and `decodeEntry`
// read it.
TransferQueueEntry TransferQueueEntry::leftPartials(TransferDirection direction,
                                                    std::map<std::string, SourceIdentity> sources,
                                                    std::optional<Uuid> ownerID, Uuid id,
                                                    Clock::time_point queuedAt) {
    TransferQueueEntry entry;
    entry.id = id;
    entry.direction = direction;
    entry.partialSources = std::move(sources);
    entry.leftPartialFiles = true;
    entry.queuedAt = queuedAt;
    entry.ownerID = ownerID;
    return entry;
}

// Undoes `make` for the request's fields, keeping the order of the paths. The pause, the owner and
// the record of work done stay with the entry.
TransferRequest TransferQueueEntry::request() const {
    TransferRequest request;
    request.direction = direction;
    request.remoteDirectory = RemotePath(remoteDirectory);
    for (const auto& text : remotePaths)
        request.remotePaths.emplace_back(text);
    for (const auto& path : localPaths)
        request.localURLs.emplace_back(path);
    request.localDirectory = localDirectory;
    request.conflictPolicy = conflictPolicy;
    request.resumeEnabled = resumeEnabled;
    return request;
}

// Gives an entry stored without an id a stable one made from its request and its pause flag. Time
// and owner are left out, so two entries alike in all else get the same id. The order of the
// parts, the separators and the two bases must stay as they are, or such entries would change
// their id.
Uuid TransferQueueEntry::derivedID(const TransferQueueEntry& entry) {
    const std::vector<std::string> parts = {
        std::string(toString(entry.direction)),
        std::string(toString(entry.conflictPolicy)),
        entry.resumeEnabled ? "1" : "0",
        entry.paused ? "1" : "0",
        entry.remoteDirectory,
        entry.localDirectory,
        joined(entry.localPaths, '\x01'),
        joined(entry.remotePaths, '\x01'),
    };
    // Byte 1 separates the paths of a list and byte 2 the fields, so the paths "a" and "b" hash
    // differently from the single path "ab".
    const std::string bytes = joined(parts, '\x02');
    // Two 64-bit hashes of the same bytes, differing only in their basis, fill the 16 bytes of the
    // id.
    const std::uint64_t first = fnv1a64(bytes, 0xcbf29ce484222325ULL);
    const std::uint64_t second = fnv1a64(bytes, 0x55c5e55dfb685f30ULL);
    std::array<std::uint8_t, 16> raw{};
    // Highest byte first: for i = 0 the shift is 56, for i = 7 it is 0. A first hash of
    // 0x0123456789ABCDEF gives raw[0] = 0x01 and raw[7] = 0xEF.
    for (int i = 0; i < 8; ++i) {
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first >> (56 - 8 * i));
        raw[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(second >> (56 - 8 * i));
    }
    // Sets the UUID version to 4 and, in the next line, the variant bits to 10, keeping the other
    // bits: 0xAB in raw[6] becomes 0x4B, and 0xFF in raw[8] becomes 0xBF.
    raw[6] = static_cast<std::uint8_t>(0x40 | (raw[6] & 0x0F));
    raw[8] = static_cast<std::uint8_t>(0x80 | (raw[8] & 0x3F));
    // 32 hex digits, 4 hyphens and the closing NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10],
                  raw[11], raw[12], raw[13], raw[14], raw[15]);
    return Uuid::fromString(text).value_or(Uuid{});
}

TransferQueueStore::TransferQueueStore(fs::path fileURL) : TransferQueueStore(std::move(fileURL), false) {}

TransferQueueStore::TransferQueueStore(fs::path fileURL, bool isInMemory)
    : fileURL_(std::move(fileURL)), isInMemory_(isInMemory) {}

// In memory the path serves only as the key of the lock. Otherwise the store really uses
// /dev/null, and saving throws because that is not a regular file.
TransferQueueStore TransferQueueStore::volatileStore(bool isInMemory) {
    return TransferQueueStore("/dev/null", isInMemory);
}

fs::path TransferQueueStore::defaultFileURL() {
    return homeFolder() / ".velmora" / "transfers.json";
}

// Empty for an unknown endpoint, but also when the file does not parse or cannot be read;
// `setAsideFile` and `unreadableFile` tell these cases apart.
std::vector<TransferQueueEntry> TransferQueueStore::entries(const std::string& endpoint) const {
    const std::lock_guard lock(lockFor(fileURL_));
    Payload payload = Access(fileURL_, isInMemory_).read();
    const auto found = payload.endpoints.find(endpoint);
    return found == payload.endpoints.end() ? std::vector<TransferQueueEntry>{} : std::move(found->second);
}

// Moves a file that does not parse out of the way at once instead of at the next write. The lock
// is held from the read to the move, so no save of this process can replace the file in between.
std::optional<SetAsideFile> TransferQueueStore::setAsideFile() const {
    const std::lock_guard lock(lockFor(fileURL_));
    const Access access(fileURL_, isInMemory_);
    const Payload payload = access.read();
    if (!payload.undecodable)
        return std::nullopt;
    // One that cannot be moved stays where it is (SetAsideFileError says why); the next write
    // tries again before it writes anything.
    return setFileAside(fileURL_, setAsideName(fileURL_, "unreadable", std::chrono::system_clock::now()),
                        payload.problem);
}

// Only asks: the file stays where it is, and saving goes on throwing until it can be read.
std::optional<LeftAloneFile> TransferQueueStore::unreadableFile() const {
    const std::lock_guard lock(lockFor(fileURL_));
    Payload payload = Access(fileURL_, isInMemory_).read();
    if (!payload.leftAlone)
        return std::nullopt;
    return LeftAloneFile{fileURL_, std::move(payload.problem)};
}

// Replaces the caller's entries of one endpoint and keeps those of others. With A of owner 1, B of
// owner 2 and C without an owner in the file, saving D for owner 1 with C in `ownedIDs` leaves B,
// D. No new entries means removing the caller's own.
void TransferQueueStore::save(const std::vector<TransferQueueEntry>& entries, const std::set<Uuid>& ownedIDs,
                              const std::optional<Uuid>& ownerID, const std::string& endpoint) const {
    const std::lock_guard lock(lockFor(fileURL_));
    const Access access(fileURL_, isInMemory_);
    // Read again under the lock that also covers the write, so entries another store saved
    // meanwhile are carried over.
    Payload payload = access.read();
    std::vector<TransferQueueEntry> kept;
    if (const auto found = payload.endpoints.find(endpoint); found != payload.endpoints.end()) {
        for (auto& entry : found->second) {
            // The test of `ownerID` comes first because two empty optionals compare equal: without
            // it, a caller with no owner id would claim every entry that has none.
            const bool owned = ownedIDs.contains(entry.id) || (ownerID && entry.ownerID == ownerID);
            if (!owned)
                kept.push_back(std::move(entry));
        }
    }
    // New entries are not compared with the kept ones by id, so an entry being replaced must be
    // covered by `ownedIDs` or `ownerID`, or it would be listed twice.
    kept.insert(kept.end(), entries.begin(), entries.end());
    if (kept.empty())
        payload.endpoints.erase(endpoint);
    else
        payload.endpoints[endpoint] = std::move(kept);
    access.write(payload);
}

// Drops the entries of all endpoints, whoever owns them, that were queued more than `seconds` ago.
// With 3600 at noon, one from 10:59 goes and one from exactly 11:00 stays.
void TransferQueueStore::prune(double seconds) const {
    const std::lock_guard lock(lockFor(fileURL_));
    const Access access(fileURL_, isInMemory_);
    Payload payload = access.read();
    const auto cutoff =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool dropped = false;
    for (auto entries = payload.endpoints.begin(); entries != payload.endpoints.end();) {
        // `|=` evaluates its right side every time; a short-circuiting `||` would stop erasing
        // after the first endpoint that lost an entry.
        dropped |= std::erase_if(entries->second, [&](const TransferQueueEntry& entry) {
                       return entry.queuedAt < cutoff;
                   }) > 0;
        // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns.
        entries = entries->second.empty() ? payload.endpoints.erase(entries) : std::next(entries);
    }
    // Nothing dropped means no write. A damaged file reads as empty and therefore is not set aside
    // here.
    if (!dropped)
        return;
    try {
        access.write(payload);
    } catch (const TransferQueueStoreError&) {
        // The file keeps its previous content; the next save tries again with the whole queue.
    }
}

// Folds lists stored under keys of the form endpoint, "#", anything into the endpoint's own list.
// With ids 1 under "h", 1 and 2 under "h#x" and 3 under "h#y", the list becomes 1, 2, 3 and the
// result is 2.
int TransferQueueStore::migrateLegacyKeys(const std::string& endpoint) const {
    const std::lock_guard lock(lockFor(fileURL_));
    const Access access(fileURL_, isInMemory_);
    Payload payload = access.read();
    // The "#" keeps endpoint "h1" from matching the keys of "h10".
    const std::string prefix = endpoint + "#";
    // Collected first, because the merge below erases keys from the map this loop walks.
    std::vector<std::string> legacyKeys;
    for (const auto& [key, entries] : payload.endpoints) {
        if (key.starts_with(prefix))
            legacyKeys.push_back(key);
    }
    if (legacyKeys.empty())
        return 0;
    std::vector<TransferQueueEntry> list;
    if (const auto found = payload.endpoints.find(endpoint); found != payload.endpoints.end())
        list = found->second;
    std::set<Uuid> ids;
    for (const auto& entry : list)
        ids.insert(entry.id);
    int moved = 0;
    for (const auto& key : legacyKeys) {
        for (auto& entry : payload.endpoints[key]) {
            // `insert` reports whether the id was new, so an entry already in the list, or met
            // under an earlier key, is not added again.
            if (ids.insert(entry.id).second) {
                list.push_back(std::move(entry));
                ++moved;
            }
        }
        payload.endpoints.erase(key);
    }
    if (list.empty())
        payload.endpoints.erase(endpoint);
    else
        payload.endpoints[endpoint] = std::move(list);
    try {
        access.write(payload);
    } catch (const TransferQueueStoreError&) {
        // The file keeps its previous content.
    }
    return moved;
}

}  // namespace velmora
