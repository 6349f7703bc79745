#pragma once

// The operation log: one plain-text line for every user action that changes something, in
// "~/.velmora/operations.log". It holds the current day only (the first line of a new day deletes
// the log and its archives; a file found without any day is kept aside instead), is moved to numbered
// archives at a size limit, and masks secrets, flattens line breaks and marks control characters before
// anything is written. Logging never fails its caller. One lock guards the fields and every file operation;
// any thread may call.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora {

enum class OperationCategory { app, connection, session, transfer, file, forwarding };

[[nodiscard]] std::string_view toString(OperationCategory category);
[[nodiscard]] std::optional<OperationCategory> operationCategoryFromString(std::string_view text);
/// The text between the brackets of a line ("应用", "连接", …).
[[nodiscard]] std::string_view label(OperationCategory category);

struct OperationLogConfiguration {
    /// Size at which the log is moved to an archive; at least 1.
    long long maxBytes = 1'000'000;
    /// Archives kept; at least 0.
    int maxArchives = 3;

    OperationLogConfiguration() = default;
    OperationLogConfiguration(long long maxBytes, int maxArchives);

    /// 1,000,000 bytes and 3 archives.
    [[nodiscard]] static OperationLogConfiguration defaults() { return {}; }
};

class OperationLog final {
public:
    using Time = std::chrono::system_clock::time_point;

    /// The process's log at `defaultFileURL()`, created on first use, enabled.
    [[nodiscard]] static std::shared_ptr<OperationLog> shared();
    /// ~/.velmora/operations.log
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    /// Takes the day of an existing log file; creates and changes nothing.
    OperationLog(std::filesystem::path fileURL, OperationLogConfiguration configuration,
                 bool initiallyEnabled);
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
    [[nodiscard]] const OperationLogConfiguration& configuration() const { return configuration_; }
    [[nodiscard]] bool isEnabled() const;
    void setEnabled(bool enabled);

    /// Writes "timestamp [label] message | detail" (the detail part only when not empty), with
    /// both texts sanitised, when the log is enabled. Never throws.
    void record(OperationCategory category, std::string_view message, std::string_view detail,
                Time at) noexcept;
    /// Deletes the log and its archives and forgets the day.
    void clear() noexcept;
    /// The copy of a log found at start without a day of its own (not text, or a first line that
    /// is no log line): the first record keeps it under a new name instead of deleting it.
    [[nodiscard]] std::optional<SetAsideFile> setAsideFile() const;
    /// Something other than a file found at start in the log's place (a folder), or a log without
    /// a day of its own that could not be kept aside: it is left as it is and nothing is logged
    /// there this run.
    [[nodiscard]] std::optional<LeftAloneFile> unreadableFile() const;

    /// Masks secrets ("password: x", the password of a URL), turns CR, LF and tab into spaces and
    /// gives every other control character, bidirectional control and byte that is not UTF-8 its
    /// visible mark (VisibleText), so that no line of the log runs an escape sequence.
    [[nodiscard]] static std::string sanitize(std::string_view text);

private:
    void deleteAllLogsLocked() const;
    /// Renames the unreadable log aside; false when no copy could be made (it is then left alone).
    bool keepUnreadableLocked(Time at);
    void appendLocked(const std::string& line) const;
    void rotateLocked() const;
    [[nodiscard]] std::filesystem::path archiveURL(int number) const;

    const std::filesystem::path fileURL_;
    const OperationLogConfiguration configuration_;
    mutable std::mutex lock_;
    bool enabled_;
    std::optional<std::string> currentDay_;
    // The file found at start has bytes but no day: it is kept at the first record.
    bool unreadable_;
    std::optional<SetAsideFile> setAside_;
    const std::optional<LeftAloneFile> leftAlone_;
    // A log without a day that could not be moved aside: left as it is for the rest of the run.
    std::optional<LeftAloneFile> keptInPlace_;
};

}  // namespace velmora
