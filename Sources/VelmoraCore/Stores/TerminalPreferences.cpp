#include "VelmoraCore/Stores/TerminalPreferences.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "VelmoraCore/Support/AtomicFileWriter.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"

namespace velmora {

namespace fs = std::filesystem;
using nlohmann::json;

TerminalAppearancePreferences::TerminalAppearancePreferences(std::optional<std::string> fontFamily,
                                                             double fontSize)
    : fontFamily(std::move(fontFamily)), fontSize(normalizedSize(fontSize)) {}

TerminalAppearancePreferences TerminalAppearancePreferences::normalized() const {
    return {fontFamily, fontSize};
}

double TerminalAppearancePreferences::normalizedSize(double size) {
    if (!std::isfinite(size))
        return defaultSize;
    return std::clamp(std::round(size), minimumSize, maximumSize);
}

namespace {

constexpr int currentVersion = 1;

bool isWholeNumber(const json& value) {
    if (value.is_number_integer())
        return true;
    if (!value.is_number_float())
        return false;
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
}

// The decoded preferences, or nullopt when the payload is not of the expected shape.
std::optional<TerminalAppearancePreferences> decode(const json& root) {
    if (!root.is_object())
        return std::nullopt;
    const auto version = root.find("version");
    if (version == root.end() || !isWholeNumber(*version))
        return std::nullopt;
    const auto terminal = root.find("terminal");
    if (terminal == root.end() || !terminal->is_object())
        return std::nullopt;

    TerminalAppearancePreferences preferences;
    if (const auto family = terminal->find("fontFamily"); family != terminal->end() && !family->is_null()) {
        if (!family->is_string())
            return std::nullopt;
        if (const auto text = family->get<std::string>(); !text.empty())
            preferences.fontFamily = text;
    }
    if (const auto size = terminal->find("fontSize"); size != terminal->end() && !size->is_null()) {
        if (!size->is_number())
            return std::nullopt;
        preferences.fontSize = TerminalAppearancePreferences::normalizedSize(size->get<double>());
    }
    return preferences;
}

// The mode a newly created file gets from the process's creation mask, read without changing it.
mode_t defaultFileMode() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) {
            try {
                return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 0644;
}

}  // namespace

fs::path TerminalPreferenceStore::defaultFileURL() {
    return UserHome::folder() / ".velmora" / "preferences.json";
}

TerminalPreferenceStore::TerminalPreferenceStore(fs::path fileURL, bool isVolatile, bool hasFile)
    : fileURL_(std::move(fileURL)), isVolatile_(isVolatile), hasFile_(hasFile) {}

TerminalPreferenceStore::TerminalPreferenceStore(fs::path fileURL)
    : TerminalPreferenceStore(std::move(fileURL), false, true) {}

TerminalPreferenceStore TerminalPreferenceStore::volatileStore(bool isVolatile) {
    return TerminalPreferenceStore("/dev/null", isVolatile, false);
}

namespace {

// What the file's content is called when it gives no preferences.
constexpr std::string_view formatName = "偏好设置";

// What the file holds: the preferences, or why there are none.
struct Loaded {
    std::optional<TerminalAppearancePreferences> preferences;
    // Nothing at the path.
    bool missing = false;
    // There but not readable (a folder in its place, no permission): never written over.
    bool leftAlone = false;
    std::string problem;
};

Loaded readPreferences(const fs::path& path) {
    Loaded loaded;
    const StoredFileRead file = readStoredFile(path);
    loaded.missing = file.outcome == StoredFileRead::Outcome::missing;
    loaded.leftAlone = file.mustBeLeftAlone();
    loaded.problem = file.problem;
    if (file.outcome != StoredFileRead::Outcome::read)
        return loaded;
    const json root = json::parse(file.bytes, nullptr, false);
    loaded.preferences = root.is_discarded() ? std::nullopt : decode(root);
    if (!loaded.preferences)
        loaded.problem = undecodableText(file, !root.is_discarded(), formatName);
    return loaded;
}

// A file that is there, readable or too large, but gives no preferences: its bytes must be kept.
bool mustBeSetAside(const Loaded& loaded) {
    return !loaded.missing && !loaded.leftAlone && !loaded.preferences;
}

// Moves a file that does not load out of the way of the next save, so that the user's bytes are
// never overwritten: "preferences.json.unreadable", or with "-2", "-3"… when that name is taken.
std::optional<SetAsideFile> setAside(const fs::path& path, const std::string& problem) {
    return setFileAside(path, path.string() + ".unreadable", problem);
}

}  // namespace

TerminalAppearancePreferences TerminalPreferenceStore::load() const {
    if (isVolatile_ || !hasFile_)
        return {};
    return readPreferences(fileURL_).preferences.value_or(TerminalAppearancePreferences{});
}

std::optional<SetAsideFile> TerminalPreferenceStore::setAsideFile() const {
    if (isVolatile_ || !hasFile_)
        return std::nullopt;
    const Loaded loaded = readPreferences(fileURL_);
    if (!mustBeSetAside(loaded))
        return std::nullopt;
    // One that cannot be moved stays where it is (SetAsideFileError says why); the next save
    // tries again before it writes.
    return setAside(fileURL_, loaded.problem);
}

std::optional<LeftAloneFile> TerminalPreferenceStore::unreadableFile() const {
    if (isVolatile_ || !hasFile_)
        return std::nullopt;
    Loaded loaded = readPreferences(fileURL_);
    if (!loaded.leftAlone)
        return std::nullopt;
    return LeftAloneFile{fileURL_, std::move(loaded.problem)};
}

void TerminalPreferenceStore::save(const TerminalAppearancePreferences& preferences) const {
    if (isVolatile_ || !hasFile_)
        return;
    const std::string path = fileURL_.string();
    json terminal = json::object();
    if (preferences.fontFamily)
        terminal["fontFamily"] = *preferences.fontFamily;
    const double size = TerminalAppearancePreferences::normalizedSize(preferences.fontSize);
    terminal["fontSize"] = static_cast<int>(size);  // always whole after the size rule
    json root = {{"terminal", std::move(terminal)}, {"version", currentVersion}};
    std::string bytes;
    try {
        bytes = root.dump(2) + "\n";
    } catch (const json::exception&) {
        throw TerminalPreferenceStoreError(path, "字体名称不是有效的 UTF-8 文本");
    }
    const Loaded existing = readPreferences(fileURL_);
    if (existing.leftAlone)
        throw TerminalPreferenceStoreError(path,
                                           LeftAloneFile{fileURL_, existing.problem}.unsavedChangeText());
    try {
        // The user's bytes are kept under another name before the new file takes the place.
        if (mustBeSetAside(existing))
            (void)setAside(fileURL_, existing.problem);
        AtomicFileWriter::write(fileURL_, bytes, defaultFileMode());
    } catch (const SetAsideFileError& failure) {
        throw TerminalPreferenceStoreError(path, failure.what());
    } catch (const fs::filesystem_error& failure) {
        throw TerminalPreferenceStoreError(path, SystemErrorText::describe(failure.code()));
    }
}

}  // namespace velmora
