#pragma once

// What the transfer queue list under the remote panel shows of an engine snapshot: which tasks get
// a row and in what order, the title with its counts, the list's height, and each row's name,
// detail text, tone and buttons. Display-free; any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora::TransferQueueModel {

/// Height of the title line alone, and of each row with its gap; at most four rows show at once.
inline constexpr int collapsedHeight = 26;
inline constexpr int rowPitch = 46;
inline constexpr int expandedChrome = 30;
inline constexpr std::size_t visibleRows = 4;

/// Active tasks (queued, preparing, transferring, paused) in snapshot order, then the failed ones,
/// then cancelled transfers that left a partial file; completed tasks never show.
[[nodiscard]] std::vector<TransferTask> shownTasks(const std::vector<TransferTask>& snapshot);
/// A cancelled transfer that moved bytes: its partial file (on the server for an upload, on this
/// computer for a download) stays for a later resume.
[[nodiscard]] bool keepsPartialFile(const TransferTask& task);
/// Such a transfer whose partial file is still its own to delete: no later transfer of the same
/// destination has taken it over.
[[nodiscard]] bool ownsPartialFile(const TransferTask& task);
/// "传输队列", or with the counts: "传输队列 · 2 个进行中 / 1 条已暂停 / 1 条失败"; a paused
/// transfer counts as paused, not as under way.
[[nodiscard]] std::string title(const std::vector<TransferTask>& shown);
/// The title fitted to what `fits` accepts: whole counts are left out from the last, with "…"
/// where they were, never a count cut in two; at worst "传输队列…" or less of it.
[[nodiscard]] std::string fittedTitle(const std::vector<TransferTask>& shown,
                                      const std::function<bool(std::string_view)>& fits);
/// The list's height in pixels.
[[nodiscard]] int height(std::size_t rows, bool expanded);

/// "↓ name" / "↑ name", the name shown with its marks; "下载" / "上传" for a task that names
/// nothing.
[[nodiscard]] std::string rowName(const TransferTask& task);
/// The state, and for a running transfer its percent, speed and file count.
[[nodiscard]] std::string detailText(const TransferTask& task);
/// The detail text fitted to what `fits` accepts: a reason (why it paused, what it waits for)
/// gives way first, cut with "…" and then left out, then the speed, then the words around the
/// file count; the count itself stays whole.
[[nodiscard]] std::string fittedDetailText(const TransferTask& task,
                                           const std::function<bool(std::string_view)>& fits);
/// What clearing a cancelled transfer's row says of the partial file it keeps, after "「name」":
/// that sending the same file again continues it only where that holds (after a restart too).
[[nodiscard]] std::string keptPartialText(const TransferTask& task);
/// 0 ... 100 for a known, non-zero total (halves away from zero), 99 at most while bytes or files
/// are still to go; none otherwise.
[[nodiscard]] std::optional<int> percent(const TransferProgress& progress);

enum class DetailTone { secondary, success, danger };
[[nodiscard]] DetailTone detailTone(TransferState state);

struct RowButtons {
    bool toggle = false;
    bool cancel = false;
    bool retry = false;
    /// The toggle's symbol and tooltip: resume for a paused row, pause otherwise.
    std::string toggleSymbol;
    std::string toggleTooltip;
    /// Cancels a running transfer; clears a cancelled one's row (asking first about the partial
    /// file it owns).
    std::string cancelTooltip;

    bool operator==(const RowButtons&) const = default;
};
[[nodiscard]] RowButtons rowButtons(TransferState state);
/// As by state; a cancelled transfer that keeps a partial file also gets the close button.
[[nodiscard]] RowButtons rowButtons(const TransferTask& task);

}  // namespace velmora::TransferQueueModel
