/*
 * Turns the JSON rule file into rule values and back. The public methods that touch the file take
 * one process-wide lock; the private `read`, `write` and `setAside` expect the caller to hold it
 * and do not take it themselves. `read` reports trouble through flags in its result, and `write`
 * takes that same result back, so the flags decide whether the old file is replaced, moved aside
 * or refused. A change must therefore pass on the result of its own read, made under the same
 * lock.
 */
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/JsonText.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// What the file's content is called when it holds no rules.
constexpr std::string_view formatName = "端口转发配置";

// Serialises read-modify-write cycles of every store in the process, so two changes cannot
// interleave between one store's read and its rename.
std::mutex& fileLock() {
    // Initialised once even if several threads arrive together. The mutex is not recursive, so a
    // method that holds it must not call another one that takes it.
    static std::mutex lock;
    return lock;
}

// The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default handler would
// throw. The text stays on one line and non-ASCII characters are not escaped.
std::string quoted(const std::string& text) {
    return JsonText::escapingSolidus(
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string homeFolder() {
    // An empty HOME counts as unset; joined as it is, it would make the file path relative to the
    // working directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

}  // namespace

struct PortForwardRuleStore::Payload {
    std::int64_t version = 1;
    std::map<std::string, std::vector<std::string>> endpoints;

    // Pretty-printed, keys sorted (std::map order), two-space indent.
    [[nodiscard]] std::string encoded() const {
        std::ostringstream out;
        out << "{\n  \"endpoints\" : {";
        bool firstEndpoint = true;
        for (const auto& [endpoint, rules] : endpoints) {
            // The separator goes before each item, so no comma trails after the last one, which
            // JSON forbids.
            out << (firstEndpoint ? "\n" : ",\n") << "    " << quoted(endpoint) << " : [";
            firstEndpoint = false;
            for (std::size_t i = 0; i < rules.size(); ++i)
                out << (i == 0 ? "\n" : ",\n") << "      " << quoted(rules[i]);
            out << (rules.empty() ? "]" : "\n    ]");
        }
        // With no endpoints the brace closes at once and the line reads `"endpoints" : {},`.
        out << (endpoints.empty() ? "}" : "\n  }") << ",\n  \"version\" : " << version << "\n}";
        return out.str();
    }
};

// What `read` found. At most one of the two flags is set, and the payload is empty whenever one
// is. With both false, the payload is the file's content, or the fresh default when the file is
// missing or the store is in memory.
struct PortForwardRuleStore::Loaded {
    Payload payload;
    // The file was read but does not decode; it is moved aside before anything is written.
    bool undecodable = false;
    // The file is there but cannot be read; nothing is ever written over it.
    bool leftAlone = false;
    // Why, in the user's words.
    std::string problem;
};

fs::path PortForwardRuleStore::defaultFileURL() {
    return fs::path(homeFolder()) / ".velmora" / "forwards.json";
}

PortForwardRuleStore::PortForwardRuleStore(fs::path fileURL) : fileURL(std::move(fileURL)) {}

// With `isInMemory` false the store takes the normal path on /dev/null, and `write` throws because
// a device is not a regular file.
PortForwardRuleStore PortForwardRuleStore::makeVolatile(bool isInMemory) {
    PortForwardRuleStore store(fs::path("/dev/null"));
    store.isInMemory = isInMemory;
    return store;
}

PortForwardRuleStore::Loaded PortForwardRuleStore::read() const {
    Loaded loaded;
    if (isInMemory)
        return loaded;
    const StoredFileRead file = readStoredFile(fileURL);
    // A missing file is an ordinary empty store: no flag is set, so the next write creates it.
    if (file.outcome == StoredFileRead::Outcome::missing)
        return loaded;
    loaded.problem = file.problem;
    if (file.mustBeLeftAlone()) {
        loaded.leftAlone = true;
        return loaded;
    }
    // Set before decoding, so that every early return below reports a damaged file. It is cleared
    // at the end, once everything has fitted.
    loaded.undecodable = true;
    if (file.outcome != StoredFileRead::Outcome::read || file.bytes.empty()) {
        loaded.problem = undecodableText(file, false, formatName);
        return loaded;
    }
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object and so
    // returns just below. The flag given to `undecodableText` tells text that is not JSON from
    // JSON of the wrong shape.
    const auto json = nlohmann::json::parse(file.bytes, nullptr, false);
    loaded.problem = undecodableText(file, !json.is_discarded(), formatName);
    if (!json.is_object())
        return loaded;
    const auto version = json.find("version");
    const auto endpoints = json.find("endpoints");
    if (version == json.end() || endpoints == json.end() || !version->is_number_integer() ||
        !endpoints->is_object())
        return loaded;
    // The library holds such large numbers as unsigned, and the conversion below would not keep
    // their value. Any other integer is accepted and written back unchanged by a later change.
    if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX)
        return loaded;
    // Built aside and moved in at the end: a single rule that is not a string rejects the whole
    // file, and a half-filled payload must not be written back as if it were complete.
    Payload payload;
    payload.version = version->get<std::int64_t>();
    for (const auto& [endpoint, rules] : endpoints->items()) {
        if (!rules.is_array())
            return loaded;
        auto& list = payload.endpoints[endpoint];
        for (const auto& rule : rules) {
            if (!rule.is_string())
                return loaded;
            list.push_back(rule.get<std::string>());
        }
    }
    loaded.payload = std::move(payload);
    loaded.undecodable = false;
    loaded.problem.clear();
    return loaded;
}

std::vector<PortForwardSpec> PortForwardRuleStore::specs(std::string_view endpoint) const {
    Loaded loaded;
    {
        const std::lock_guard guard(fileLock());
        loaded = read();
    }
    std::vector<PortForwardSpec> result;
    std::set<std::string> seen;
    const auto list = loaded.payload.endpoints.find(std::string(endpoint));
    if (list == loaded.payload.endpoints.end())
        return result;
    for (const auto& text : list->second) {
        try {
            auto spec = PortForwardSpec::parse(text, PortForwardKind::local);
            if (seen.insert(spec.displayText()).second)
                result.push_back(std::move(spec));
        } catch (const PortForwardSpecError&) {
            // Kept in the file untouched; it just does not come back as a rule.
        }
    }
    return result;
}

void PortForwardRuleStore::remember(const PortForwardSpec& spec, std::string_view endpoint) const {
    const std::lock_guard guard(fileLock());
    Loaded loaded = read();
    auto& list = loaded.payload.endpoints[std::string(endpoint)];
    const std::string text = spec.displayText();
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
    // Written even when the line was already there, so a file that cannot be written makes the
    // call throw in both cases.
    write(loaded);
}

void PortForwardRuleStore::forget(const PortForwardSpec& spec, std::string_view endpoint) const {
    const std::lock_guard guard(fileLock());
    Loaded loaded = read();
    const auto list = loaded.payload.endpoints.find(std::string(endpoint));
    if (list == loaded.payload.endpoints.end())
        return;
    // Removes every copy of the line. An endpoint left without rules loses its key too, and the
    // iterator must not be used after that.
    std::erase(list->second, spec.displayText());
    if (list->second.empty())
        loaded.payload.endpoints.erase(list);
    write(loaded);
}

void PortForwardRuleStore::write(const Loaded& loaded) const {
    if (isInMemory)
        return;
    const std::string path = fileURL.string();
    try {
        std::error_code error;
        const auto status = fs::status(fileURL, error);
        // Renaming over a device or a folder would destroy something that is not ours.
        if (!error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
            throw PortForwardRuleStoreError(path, "不是普通文件");
        // A file we could not read holds what we cannot carry over.
        if (loaded.leftAlone)
            throw PortForwardRuleStoreError(path, LeftAloneFile{fileURL, loaded.problem}.unsavedChangeText());
        AtomicFileWriter::ensurePrivateFolder(fileURL.parent_path());
        AtomicFileWriter::removeStaleTemporaries(fileURL);
        // Has to come before the write, which replaces `fileURL` and would take the damaged bytes
        // with it. If the move fails, `setAside` throws and the new content is not written.
        if (loaded.undecodable)
            (void)setAside(loaded.problem);
        AtomicFileWriter::write(fileURL, loaded.payload.encoded(), 0600);
    } catch (const fs::filesystem_error& failure) {
        throw PortForwardRuleStoreError(path, SystemErrorText::describe(failure.code()));
    }
}

std::optional<SetAsideFile> PortForwardRuleStore::setAsideFile() const {
    // The lock spans the read and the move; otherwise another store could write a good file in
    // between, and that one would be moved aside.
    const std::lock_guard guard(fileLock());
    const Loaded loaded = read();
    if (!loaded.undecodable)
        return std::nullopt;
    // One that cannot be moved stays where it is (SetAsideFileError says why); the next write
    // tries again before it writes anything.
    return setFileAside(fileURL, setAsideName(fileURL, "corrupt", std::chrono::system_clock::now()),
                        loaded.problem);
}

std::optional<LeftAloneFile> PortForwardRuleStore::unreadableFile() const {
    const std::lock_guard guard(fileLock());
    Loaded loaded = read();
    if (!loaded.leftAlone)
        return std::nullopt;
    return LeftAloneFile{fileURL, std::move(loaded.problem)};
}

// The same move as in `setAsideFile`, but a failure becomes the store's write error, because here
// it blocks a change.
std::optional<SetAsideFile> PortForwardRuleStore::setAside(const std::string& problem) const {
    try {
        return setFileAside(fileURL, setAsideName(fileURL, "corrupt", std::chrono::system_clock::now()),
                            problem);
    } catch (const SetAsideFileError& failure) {
        throw PortForwardRuleStoreError(fileURL.string(), failure.what());
    }
}

}  // namespace velmora
