#pragma once

// Whether the remote file panel follows the folder its terminal's shell reports, and what follows
// from a report: DirectoryFollowMachine is the two-state switch, TerminalDirectoryFollower adds the
// last reported folder and the settle time, so that a burst of `cd` reports loads only the last
// folder once the shell is quiet. Display-free values; time is passed in. One thread at a time.

#include <chrono>
#include <optional>
#include <string>

#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

struct DirectoryFollowMachine {
    enum class State { following, detached };

    State state = State::following;

    [[nodiscard]] bool shouldFollowTerminal() const { return state == State::following; }
    /// following → detached; true when it changed.
    bool detach();
    /// detached → following; true when it changed.
    bool resume();

    bool operator==(const DirectoryFollowMachine&) const = default;
};

class TerminalDirectoryFollower final {
public:
    using Clock = std::chrono::steady_clock;
    /// How long the shell must stay in a folder before the panel loads it: long enough to swallow
    /// the reports of a quick run of `cd`s, short enough to feel immediate.
    static constexpr Clock::duration settleTime = std::chrono::milliseconds(250);

    /// The follow button: shown only while detached with a known terminal folder.
    struct Button {
        bool visible = false;
        bool enabled = false;
        std::string tooltip;

        bool operator==(const Button&) const = default;
    };

    [[nodiscard]] const DirectoryFollowMachine& machine() const { return machine_; }
    [[nodiscard]] const std::optional<RemotePath>& terminalDirectory() const { return terminalDirectory_; }
    /// When the pending load falls due; none when nothing is pending.
    [[nodiscard]] std::optional<Clock::time_point> deadline() const;

    /// The shell reported `path` while the panel shows `shown`. While following, a folder other
    /// than the shown one is loaded once the settle time has passed without a newer report. While
    /// detached, returns the trace line that says the report was ignored.
    std::optional<std::string> report(const RemotePath& path, const std::optional<RemotePath>& shown,
                                      Clock::time_point now);
    /// The folder to load now, once; none before the deadline, without one, or while detached.
    [[nodiscard]] std::optional<RemotePath> takeDue(Clock::time_point now);

    /// The user navigated in the panel: stop following, drop the pending load.
    void userNavigated();
    /// The follow button: follow again; the folder to load at once unless it is already shown.
    [[nodiscard]] std::optional<RemotePath> resume(const std::optional<RemotePath>& shown);
    /// The menu's sync: follow again; the terminal's next report is loaded after the settle time.
    void resumeForSync();
    /// A load made for following failed: stop following (the pending load stays as it is).
    void followLoadFailed();
    /// Attach and detach: following, nothing known, nothing pending.
    void reset();

    [[nodiscard]] Button button(bool connected) const;

private:
    DirectoryFollowMachine machine_;
    std::optional<RemotePath> terminalDirectory_;
    std::optional<RemotePath> pendingPath_;
    std::optional<Clock::time_point> pendingDeadline_;
};

}  // namespace velmora
