#pragma once

// The developers' trace log, apart from the user's operation log: off unless the process starts
// with VELMORA_DIAG=1 or with the marker file present. Lines go to syslog(3) under the ident
// "com.velmora.Velmora" with the category "diag" in each line; a line's control characters are
// escaped so that text from a server cannot forge lines of its own. A message is built only
// while the log is on. Any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

/// One trace log: a switch fixed at construction and a sink for finished lines.
class DiagLog final {
public:
    using Sink = std::function<void(std::string_view line)>;

    DiagLog(bool enabled, Sink sink) : enabled_(enabled), sink_(std::move(sink)) {}

    [[nodiscard]] bool isEnabled() const { return enabled_; }

    /// Calls `message` (anything that yields a string) and writes its line only while enabled.
    template <typename Message>
    void log(Message&& message) const {
        if (!enabled_)
            return;
        write(std::forward<Message>(message)());
    }

    /// Writes a finished message: control characters escaped, the category in front.
    void write(std::string_view message) const;

private:
    bool enabled_;
    Sink sink_;
};

namespace Diag {

inline constexpr std::string_view subsystem = "com.velmora.Velmora";
inline constexpr std::string_view category = "diag";
inline constexpr std::string_view environmentVariable = "VELMORA_DIAG";
/// The application never creates or removes it.
inline constexpr std::string_view markerPath = "/tmp/velmora-diag";

/// The switch: on when the variable's value is exactly "1" (absent is nullptr), else when
/// anything exists at the marker path.
[[nodiscard]] bool switchIsOn(const char* environmentValue, const std::filesystem::path& marker);

/// Every byte below 0x20, DEL and the UTF-8 form of each C1 control as "\xNN"; the rest as is.
[[nodiscard]] std::string escapeControlCharacters(std::string_view text);

/// The process's log: the switch read once, on first use, from the environment and the marker.
[[nodiscard]] const DiagLog& shared();

[[nodiscard]] inline bool isEnabled() {
    return shared().isEnabled();
}

/// Writes one trace line; `message` is not called while the log is off.
template <typename Message>
void log(Message&& message) {
    shared().log(std::forward<Message>(message));
}

}  // namespace Diag

}  // namespace velmora
