#pragma once

// The terminal's font family and size (`TerminalAppearancePreferences`) and their file
// "~/.velmora/preferences.json" (`TerminalPreferenceStore`). Loading never fails: a missing or
// malformed file gives the defaults. A malformed file is kept under another name before anything
// is written in its place; one that cannot be read at all (a folder, no permission) is never
// written over. Plain values; the caller picks the thread.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"
#include "VelmoraCore/Support/StoreError.hpp"

namespace velmora {

struct TerminalAppearancePreferences {
    static constexpr double defaultSize = 13;
    /// The closed range of allowed sizes, in points.
    static constexpr double minimumSize = 9;
    static constexpr double maximumSize = 28;

    /// Absent: the system's monospaced font.
    std::optional<std::string> fontFamily;
    /// Always whole and within 9…28.
    double fontSize = defaultSize;

    TerminalAppearancePreferences() = default;
    /// Keeps the family as given (an empty one too) and applies the size rule.
    TerminalAppearancePreferences(std::optional<std::string> fontFamily, double fontSize);

    [[nodiscard]] TerminalAppearancePreferences normalized() const;
    /// Not finite → 13; otherwise rounded half away from zero and clamped to 9…28.
    [[nodiscard]] static double normalizedSize(double size);

    bool operator==(const TerminalAppearancePreferences&) const = default;
};

/// The preferences file could not be written. `what()` is the text the user sees.
class TerminalPreferenceStoreError final : public StoreFileError {
public:
    TerminalPreferenceStoreError(std::string path, std::string message)
        : StoreFileError(path, message, writeFailedText("偏好设置", path, message)) {}
};

class TerminalPreferenceStore final {
public:
    /// ~/.velmora/preferences.json
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    explicit TerminalPreferenceStore(std::filesystem::path fileURL);
    /// A store on "/dev/null". With `isVolatile` true it never reads; it never writes either way.
    [[nodiscard]] static TerminalPreferenceStore volatileStore(bool isVolatile);

    [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
    [[nodiscard]] bool isVolatile() const { return isVolatile_; }

    /// The saved preferences, or the defaults when there is no readable, well-formed file.
    [[nodiscard]] TerminalAppearancePreferences load() const;
    /// Rewrites the whole file atomically; throws `TerminalPreferenceStoreError`. A file that is
    /// there but does not load is first kept aside ("preferences.json.unreadable"); one that
    /// cannot be read is not replaced (throws).
    void save(const TerminalAppearancePreferences& preferences) const;
    /// A file that is there but gives no preferences (damaged, empty, too large) is moved aside
    /// now, at start; the copy, or nothing when there is nothing to keep. Throws SetAsideFileError
    /// when it cannot be moved: it stays where it is, and `save` refuses.
    [[nodiscard]] std::optional<SetAsideFile> setAsideFile() const;
    /// The file when it is there but cannot be read: it stays as it is and `save` refuses.
    [[nodiscard]] std::optional<LeftAloneFile> unreadableFile() const;

private:
    TerminalPreferenceStore(std::filesystem::path fileURL, bool isVolatile, bool hasFile);

    std::filesystem::path fileURL_;
    bool isVolatile_ = false;
    // False for a volatile store: a write would replace "/dev/null" itself.
    bool hasFile_ = true;
};

}  // namespace velmora
