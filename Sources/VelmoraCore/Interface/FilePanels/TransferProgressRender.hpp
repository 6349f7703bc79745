#pragma once

// What the remote file panel shows for one snapshot of its transfer engine: the task the toolbar's
// cancel and pause buttons stand for, the progress bar, the status notice (also the tab's badge),
// and whether the listing is reloaded after an upload. Display-free; the panel applies the result.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora::TransferProgressRender {

/// How the thin progress bar looks after a snapshot.
struct Bar {
    bool visible = false;
    /// The fraction shown; none for the sliding (indeterminate) fill.
    std::optional<double> fraction;
    /// Hide it after a short delay (a finished last task).
    bool hideLater = false;

    bool operator==(const Bar&) const = default;
};

struct Result {
    /// False for an empty snapshot: the strip, the bar and the buttons keep what they show.
    bool changesDisplay = false;
    /// The new value of the panel's batch id (none: nothing pending).
    std::optional<TransferID> batchID;
    /// The cancel and pause buttons are shown and enabled.
    bool controlsShown = false;
    /// The pause button resumes (the current task is paused).
    bool pauseResumes = false;
    Bar bar;
    std::optional<TransferNotice> notice;
    /// Reload the shown folder once: an upload completed.
    bool reload = false;
};

/// What the panel keeps from one snapshot to the next: when each task last changed state, so that
/// the outcome shown is the transfer that finished last, not the one created last.
struct Memory {
    struct Seen {
        TransferState state = TransferState::queued;
        /// The number of the change that brought the task into `state`; higher is later.
        std::uint64_t change = 0;
    };
    std::unordered_map<TransferID, Seen> seen;
    std::uint64_t changes = 0;
    /// The completed upload the listing was last reloaded for.
    std::optional<TransferID> lastCompletedID;
};

/// "服务器 N 秒没有回应": a running transfer that has moved nothing for `seconds`.
[[nodiscard]] std::string silenceText(int seconds);
/// "继续当前传输" while paused, else "暂停当前传输".
[[nodiscard]] std::string pauseTooltip(bool resumes);
/// "play.fill" while paused, else "pause.fill".
[[nodiscard]] std::string pauseSymbol(bool resumes);

/// The task the panel reports on: the first preparing or transferring one, else the first paused,
/// else the first queued; none when every task has finished.
[[nodiscard]] std::optional<TransferTask> currentTask(const std::vector<TransferTask>& snapshot);

/// "跳过 N 个链接或特殊文件" when the plan left any out.
[[nodiscard]] std::optional<std::string> skippedNote(const TransferProgress& progress);
/// Everything the plan left out: the links and special files, then the entries left out for their
/// names, each reason with its names (SkippedNamesText).
[[nodiscard]] std::vector<std::string> skippedNotes(const TransferProgress& progress);
/// "已从头重传：" and why, when the task began a file over instead of continuing its partial file.
[[nodiscard]] std::optional<std::string> startedOverNote(const TransferTask& task);
/// How many files an earlier run had already put in place, which this one did not move again.
[[nodiscard]] std::optional<std::string> alreadyThereNote(const TransferProgress& progress);

/// The whole percent of the bytes done, none without a known total. It reads 100 only once every
/// byte and every file is done: a batch with files still to go shows 99 at most.
[[nodiscard]] std::optional<int> wholePercent(const TransferProgress& progress);

/// The notice of a pending task: headline by state and direction, whole percent, files, speed, time left.
[[nodiscard]] TransferNotice progressNotice(const TransferTask& task);

/// Reduces one snapshot (engine order, oldest first); feed every snapshot in order with the same
/// memory. A running task shows its progress. While the pending tasks only wait (paused or
/// queued), a transfer that finished after they last changed is the news and its outcome shows;
/// with nothing pending the transfer that finished last does. Each upload seen completing
/// reloads the listing once, whatever else is still pending.
[[nodiscard]] Result render(const std::vector<TransferTask>& snapshot, Memory& memory);

}  // namespace velmora::TransferProgressRender
