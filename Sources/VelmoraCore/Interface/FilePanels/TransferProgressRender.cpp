/*
 * Reduces a transfer snapshot to a progress bar, button states, a status notice and a reload flag.
 * render first has remember number the state changes it sees, then picks the pending task to
 * report on and the task that finished last, and builds the notice with progressNotice or
 * outcomeNotice. The change numbers live in the caller's Memory, so the result depends on the
 * snapshots before it as well as on the current one. The note helpers return none when there is
 * nothing to say, and the notices append only what exists.
 */
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"

#include <algorithm>
#include <cmath>

#include "VelmoraCore/Interface/SkippedNamesText.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::TransferProgressRender {

namespace {

bool isUpload(const TransferTask& task) {
    return task.direction == TransferDirection::upload;
}

// None for an unknown or zero total, which also keeps the division defined. The result is not
// clamped: more bytes done than the total gives a value above 1, so wholePercent and render limit
// it themselves.
std::optional<double> fraction(const TransferProgress& progress) {
    if (!progress.bytesTotal || *progress.bytesTotal == 0)
        return std::nullopt;
    return static_cast<double>(progress.bytesDone) / static_cast<double>(*progress.bytesTotal);
}

}  // namespace

std::string silenceText(int seconds) {
    return "服务器 " + std::to_string(seconds) + " 秒没有回应";
}

std::string pauseTooltip(bool resumes) {
    return resumes ? "继续当前传输" : "暂停当前传输";
}

std::string pauseSymbol(bool resumes) {
    return resumes ? "play.fill" : "pause.fill";
}

std::optional<std::string> skippedNote(const TransferProgress& progress) {
    if (progress.filesSkipped <= 0)
        return std::nullopt;
    return "跳过 " + std::to_string(progress.filesSkipped) + " 个链接或特殊文件";
}

std::vector<std::string> skippedNotes(const TransferProgress& progress) {
    std::vector<std::string> notes;
    if (auto links = skippedNote(progress))
        notes.push_back(std::move(*links));
    for (std::string& names : SkippedNamesText::notes(progress.namesSkipped))
        notes.push_back(std::move(names));
    return notes;
}

std::optional<std::string> startedOverNote(const TransferTask& task) {
    if (!task.startedOverBecause)
        return std::nullopt;
    return "已从头重传：" + *task.startedOverBecause;
}

std::optional<std::string> alreadyThereNote(const TransferProgress& progress) {
    if (progress.filesAlreadyThere <= 0)
        return std::nullopt;
    return std::to_string(progress.filesAlreadyThere) + " 个文件此前已传完，未再传输";
}

// Goes through the snapshot once for each group of states, in order of precedence, so a running
// task at the end of the list wins over a paused one at its head. Within a group the first task in
// snapshot order is taken.
std::optional<TransferTask> currentTask(const std::vector<TransferTask>& snapshot) {
    for (const auto& states : {std::vector{TransferState::preparing, TransferState::transferring},
                               std::vector{TransferState::paused}, std::vector{TransferState::queued}}) {
        const auto found = std::find_if(snapshot.begin(), snapshot.end(), [&](const TransferTask& task) {
            return std::find(states.begin(), states.end(), task.state) != states.end();
        });
        if (found != snapshot.end())
            return *found;
    }
    return std::nullopt;
}

std::optional<int> wholePercent(const TransferProgress& progress) {
    const std::optional<double> done = fraction(progress);
    if (!done)
        return std::nullopt;
    const int rounded = static_cast<int>(std::clamp(std::lround(*done * 100), 0L, 100L));
    // Rounding alone could claim the end too early: 997 of 1000 bytes is 99.7, which rounds to 100
    // and is held at 99. With every byte done but 3 of 4 files finished, the file count holds it
    // at 99 as well.
    const bool unfinished =
        progress.bytesDone < *progress.bytesTotal || progress.filesDone < progress.filesTotal;
    return unfinished ? std::min(rounded, 99) : rounded;
}

TransferNotice progressNotice(const TransferTask& task) {
    const TransferProgress& progress = task.progress;
    TransferNotice notice;
    notice.direction = task.direction;
    switch (task.state) {
        case TransferState::paused:
            notice.kind = TransferNotice::Kind::waiting;
            notice.headline = isUpload(task) ? "已暂停上传" : "已暂停下载";
            break;
        case TransferState::queued:
            notice.kind = TransferNotice::Kind::waiting;
            notice.headline = isUpload(task) ? "等待上传" : "等待下载";
            break;
        // Meant for preparing and transferring. A finished state would also read as running here,
        // so callers pass pending tasks only, as render does with the result of currentTask.
        default:
            notice.kind = TransferNotice::Kind::running;
            notice.headline = isUpload(task) ? "上传中" : "下载中";
            break;
    }
    notice.percent = wholePercent(progress);
    // Why a transfer stopped by itself, or that the server has gone quiet under a running one.
    if (task.state == TransferState::paused && task.errorMessage && !task.errorMessage->empty())
        notice.detail.push_back(*task.errorMessage);
    if (notice.kind == TransferNotice::Kind::running && progress.silentSeconds)
        notice.detail.push_back(silenceText(*progress.silentSeconds));
    if (const auto startedOver = startedOverNote(task))
        notice.detail.push_back(*startedOver);
    if (progress.filesTotal >= 2)
        notice.detail.push_back(std::to_string(progress.filesDone) + "/" +
                                std::to_string(progress.filesTotal) + " 个文件");
    // A waiting task moves nothing: the last run's speed and time left would be untrue.
    const bool moving = notice.kind == TransferNotice::Kind::running;
    // The comparison is false for NaN too, which must not reach the conversion to an integer.
    if (moving && progress.bytesPerSecond > 1)
        notice.detail.push_back(
            TransferPlanner::formattedBytes(static_cast<std::uint64_t>(std::trunc(progress.bytesPerSecond))) +
            "/s");
    // Infinite and NaN estimates are dropped before rounding, and a negative one reads as 0. An
    // estimate of 12.6 shows 13 seconds.
    if (moving && progress.eta && std::isfinite(*progress.eta))
        notice.detail.push_back("剩余 " + std::to_string(std::llround(std::max(0.0, *progress.eta))) + " 秒");
    notice.fileName = progress.currentFile;
    return notice;
}

namespace {

bool isRunning(TransferState state) {
    return state == TransferState::preparing || state == TransferState::transferring;
}

// Takes the snapshot's states into the memory; returns the uploads seen completing in it.
std::vector<TransferID> remember(const std::vector<TransferTask>& snapshot, Memory& memory) {
    std::unordered_map<TransferID, Memory::Seen> seen;
    std::vector<TransferID> completedUploads;
    for (const TransferTask& task : snapshot) {
        const auto before = memory.seen.find(task.id);
        const bool known = before != memory.seen.end();
        // An unchanged state keeps its old number. If progress alone gave a task a new one, a
        // waiting or long finished task would look like the latest news.
        if (known && before->second.state == task.state) {
            seen.emplace(task.id, before->second);
            continue;
        }
        // Only a completion that followed an active state in the previous snapshot counts here. An
        // upload first seen completed is left to the end of render.
        if (known && isActive(before->second.state) && task.state == TransferState::completed &&
            isUpload(task))
            completedUploads.push_back(task.id);
        // A task first seen finished ended at a moment not seen: before every change that was,
        // and among such tasks the snapshot's (creation) order decides.
        const bool endedUnseen = !known && !isActive(task.state);
        // Observed changes count up from 1, which leaves 0 for endings that were not seen. With a
        // fresh memory, a completed A and a paused B get 0 and 1; when B fails in the next
        // snapshot it gets 2 and outranks A.
        seen.emplace(task.id, Memory::Seen{task.state, endedUnseen ? 0 : ++memory.changes});
    }
    // Tasks missing from this snapshot are dropped with the old map. The counter is not reset, so
    // later changes still get higher numbers than the ones kept.
    memory.seen = std::move(seen);
    return completedUploads;
}

// The notice of a finished task; `bar` is how the progress bar ends with it.
TransferNotice outcomeNotice(const TransferTask& last, Bar& bar) {
    TransferNotice notice;
    notice.direction = last.direction;
    // Failed and cancelled transfers keep this bar, which is not visible. Only a completion
    // replaces it with a full bar that is hidden after a delay.
    bar = Bar{false, 1.0, false};
    switch (last.state) {
        case TransferState::completed:
            bar = Bar{true, 1.0, true};
            notice.kind = TransferNotice::Kind::finished;
            notice.headline = "传输完成";
            notice.detail = {std::to_string(last.progress.filesDone) + " 个文件",
                             TransferPlanner::formattedBytes(last.progress.bytesDone)};
            for (std::string& skipped : skippedNotes(last.progress))
                notice.detail.push_back(std::move(skipped));
            // A file that was begun over, not continued: the bytes are the new ones.
            if (const auto startedOver = startedOverNote(last))
                notice.detail.push_back(*startedOver);
            break;
        case TransferState::failed:
            notice.kind = TransferNotice::Kind::failed;
            notice.headline =
                last.errorMessage && !last.errorMessage->empty() ? *last.errorMessage : "传输失败";
            notice.fileName = last.progress.currentFile;
            break;
        default:
            // The remaining finished state is the cancelled one. The plain headline is used when
            // no bytes were moved, and for a download also when no partial file is on record,
            // because then there is no kept part to mention.
            notice.kind = TransferNotice::Kind::cancelled;
            // A cancelled transfer keeps its partial file: say so, and where; and that it can be
            // continued only where that holds.
            if (last.progress.bytesDone == 0 || (!isUpload(last) && !last.progress.partialFile))
                notice.headline = "传输已取消";
            else if (last.partialFileTakenOver)
                notice.headline = isUpload(last) ? "已取消；已传部分已由新的传输接续"
                                                 : "已取消；已下载部分已由新的传输接续";
            else
                notice.headline = std::string(isUpload(last) ? "已取消；已传部分保留在服务器"
                                                             : "已取消；已下载部分保留在本机") +
                                  (last.partialFileResumable ? "，可续传" : "");
            break;
    }
    return notice;
}

}  // namespace

Result render(const std::vector<TransferTask>& snapshot, Memory& memory) {
    Result result;
    // Runs before the check for an empty snapshot, so that an empty one also clears the remembered
    // tasks. A task that appears after it counts as first seen.
    const std::vector<TransferID> completedUploads = remember(snapshot, memory);
    if (snapshot.empty())
        return result;
    result.changesDisplay = true;
    // Whatever else still waits or runs, the folder an upload went into shows what arrived.
    if (!completedUploads.empty()) {
        // Several uploads can complete in one snapshot. A single reload covers them, and the last
        // in snapshot order is the one remembered.
        memory.lastCompletedID = completedUploads.back();
        result.reload = true;
    }

    // One pass finds the finished task with the highest change number and the highest number among
    // the pending tasks; comparing the two decides which is the news.
    const TransferTask* finished = nullptr;
    std::uint64_t finishedChange = 0;
    std::uint64_t pendingChange = 0;
    for (const TransferTask& task : snapshot) {
        const std::uint64_t change = memory.seen.at(task.id).change;
        if (isActive(task.state)) {
            pendingChange = std::max(pendingChange, change);
        } else if (change >= finishedChange) {
            // Equal numbers go to the later task, which settles ties between tasks numbered 0. It
            // also means that a finished task is found even when its number is 0, so the pointer
            // stays null only when nothing has finished.
            finished = &task;
            finishedChange = change;
        }
    }

    if (const std::optional<TransferTask> current = currentTask(snapshot)) {
        result.batchID = current->id;
        result.controlsShown = true;
        result.pauseResumes = current->state == TransferState::paused;
        result.bar.visible = true;
        if (const std::optional<double> done = fraction(current->progress))
            result.bar.fraction = std::clamp(*done, 0.0, 1.0);
        // A transfer that ended while the rest only wait is the news until one of them changes.
        if (!isRunning(current->state) && finished != nullptr && finishedChange > pendingChange) {
            // The bar and the buttons stay with the waiting task, so the bar that belongs to the
            // outcome is discarded. If B was paused at change 3 and A completed at change 5, A's
            // outcome shows until B resumes at change 6 or later.
            Bar ignored;
            result.notice = outcomeNotice(*finished, ignored);
        } else {
            result.notice = progressNotice(*current);
        }
        return result;
    }

    // The pointer is set here because the snapshot is not empty and holds no pending task. This
    // relies on isActive and currentTask agreeing on which states are pending.
    const TransferTask& last = *finished;
    result.notice = outcomeNotice(last, result.bar);
    // Catches an upload whose completion was not observed, such as one already completed in the
    // first snapshot. The remembered id keeps the same upload from causing another reload on the
    // next snapshot.
    if (last.state == TransferState::completed && isUpload(last) && memory.lastCompletedID != last.id) {
        memory.lastCompletedID = last.id;
        result.reload = true;
    }
    return result;
}

}  // namespace velmora::TransferProgressRender
