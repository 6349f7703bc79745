/*
 * Works out which transfers a queue list shows, and the title, row texts, tones, buttons and
 * height that go with them; it keeps no state between calls. shownTasks selects and orders the
 * tasks, and the titles count the list they are given. Where space is limited the caller passes
 * `fits`, and the texts are tried from the fullest to the shortest. keepsPartialFile and
 * ownsPartialFile decide how a cancelled task is treated, so rows, texts and buttons agree.
 * Percentages and notes come from TransferProgressRender, which keeps them in line with the status
 * notice.
 */
#include "VelmoraCore/Interface/FilePanels/TransferQueueModel.hpp"

#include <algorithm>
#include <cmath>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Interface/TextShortening.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::TransferQueueModel {

// One pass for each group puts pending tasks first, then failed ones, then cancelled ones that
// left a partial file, with snapshot order kept inside each group. Completed tasks and cancelled
// ones that kept nothing match no pass and get no row.
std::vector<TransferTask> shownTasks(const std::vector<TransferTask>& snapshot) {
    std::vector<TransferTask> shown;
    for (const TransferTask& task : snapshot)
        if (isActive(task.state))
            shown.push_back(task);
    for (const TransferTask& task : snapshot)
        if (task.state == TransferState::failed)
            shown.push_back(task);
    for (const TransferTask& task : snapshot)
        if (keepsPartialFile(task))
            shown.push_back(task);
    return shown;
}

// A recorded partial file is not enough: with no bytes done the task counts as having kept
// nothing, and its row disappears on cancelling.
bool keepsPartialFile(const TransferTask& task) {
    return task.state == TransferState::cancelled && task.progress.bytesDone > 0 &&
           task.progress.partialFile.has_value();
}

// A task whose partial file another transfer has taken over still has its row, but the file is no
// longer its own to delete, so rowButtons leaves out the ellipsis that announces the question.
bool ownsPartialFile(const TransferTask& task) {
    return keepsPartialFile(task) && !task.partialFileTakenOver;
}

namespace {

// The counts of the title, in the order it names them.
std::vector<std::string> titleParts(const std::vector<TransferTask>& shown) {
    const auto count = [&](auto matches) { return std::count_if(shown.begin(), shown.end(), matches); };
    const auto paused = count([](const auto& t) { return t.state == TransferState::paused; });
    // Active includes paused, so the subtraction leaves preparing, transferring and queued tasks;
    // queued ones are therefore counted as under way.
    const auto moving = count([](const auto& t) { return isActive(t.state); }) - paused;
    const auto failed = count([](const auto& t) { return t.state == TransferState::failed; });
    // A paused transfer is not under way: it is counted on its own.
    std::vector<std::string> parts;
    // The measure word depends on whether other counts follow: two tasks alone read "2 条进行中", but
    // with one paused the title says "2 个进行中 / 1 条已暂停".
    if (moving > 0)
        parts.push_back(std::to_string(moving) + (paused + failed > 0 ? " 个进行中" : " 条进行中"));
    if (paused > 0)
        parts.push_back(std::to_string(paused) + " 条已暂停");
    if (failed > 0)
        parts.push_back(std::to_string(failed) + " 条失败");
    return parts;
}

// Uses the first `count` parts, which must not exceed the size of the list. Two moving and one
// failed give "传输队列 · 2 个进行中 / 1 条失败"; a count of 0 leaves the bare name.
std::string titleWith(const std::vector<std::string>& parts, std::size_t count) {
    std::string text = "传输队列";
    for (std::size_t index = 0; index < count; ++index)
        text += (index == 0 ? " · " : " / ") + parts[index];
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        // Skipping empty parts lets callers pass a percent, speed or count that may be missing
        // without leaving doubled separators.
        if (part.empty())
            continue;
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

// The first candidate that fits; the last when none does.
std::string firstFitting(const std::vector<std::string>& candidates,
                         const std::function<bool(std::string_view)>& fits) {
    for (const std::string& candidate : candidates) {
        if (fits(candidate))
            return candidate;
    }
    // Needs at least one candidate, since back() on an empty list is undefined. Callers order the
    // list from fullest to shortest, so this is the shortest form they offer.
    return candidates.back();
}

// `reason` shortened at a word so that `shown(reason)` fits; none when not even a word of it does.
std::optional<std::string> shortenedReason(const std::string& reason,
                                           const std::function<std::string(std::string_view)>& shown,
                                           const std::function<bool(std::string_view)>& fits) {
    // The test is made on the whole line that `shown` builds, not on the reason alone, so the
    // percent, speed and counts around it keep their room.
    const std::string shortened =
        TextShortening::atBoundary(reason, [&](std::string_view text) { return fits(shown(text)); });
    // A bare ellipsis would tell nothing, and a result that is still too wide is refused, so that
    // the caller moves on to a candidate without the reason.
    if (shortened == TextShortening::ellipsis || !fits(shown(shortened)))
        return std::nullopt;
    return shortened;
}

}  // namespace

std::string title(const std::vector<TransferTask>& shown) {
    const std::vector<std::string> parts = titleParts(shown);
    return titleWith(parts, parts.size());
}

std::string fittedTitle(const std::vector<TransferTask>& shown,
                        const std::function<bool(std::string_view)>& fits) {
    const std::vector<std::string> parts = titleParts(shown);
    const std::string whole = titleWith(parts, parts.size());
    if (fits(whole))
        return whole;
    // Whole counts go, the last first; "…" says that something was left out.
    for (std::size_t count = parts.size(); count-- > 1;) {
        // The loop goes from one part fewer than the whole down to a single part: three counts try
        // two, then one. With one count or none it does not run, and only the name is left to
        // shorten.
        std::string text = titleWith(parts, count) + std::string(TextShortening::ellipsis);
        if (fits(text))
            return text;
    }
    return TextShortening::atBoundary("传输队列…", fits);
}

int height(std::size_t rows, bool expanded) {
    if (!expanded || rows == 0)
        return collapsedHeight;
    // Rows beyond visibleRows add no height, so the full number of rows can be passed in.
    return static_cast<int>(std::min(rows, visibleRows)) * rowPitch + expandedChrome;
}

std::string rowName(const TransferTask& task) {
    const bool download = task.direction == TransferDirection::download;
    if (task.progress.currentFile && !task.progress.currentFile->empty())
        return (download ? "↓ " : "↑ ") + FileNameDisplay::visible(*task.progress.currentFile);
    return download ? "下载" : "上传";
}

// Shares the rule of the status notice, including the hold at 99 until every byte and file is
// done.
std::optional<int> percent(const TransferProgress& progress) {
    return TransferProgressRender::wholePercent(progress);
}

std::string detailText(const TransferTask& task) {
    switch (task.state) {
        case TransferState::queued:
            return "排队中";
        case TransferState::preparing:
            return "准备中";
        case TransferState::paused:
        case TransferState::transferring:
            // A test that accepts everything selects the first and fullest candidate, so the full
            // and the fitted text come from the same code.
            return fittedDetailText(task, [](std::string_view) { return true; });
        case TransferState::completed: {
            std::string text = "已完成 · " + TransferPlanner::formattedBytes(task.progress.bytesDone);
            if (const auto already = TransferProgressRender::alreadyThereNote(task.progress))
                text += " · " + *already;
            return text;
        }
        case TransferState::failed:
            return task.errorMessage.value_or("失败");
        case TransferState::cancelled:
            if (!keepsPartialFile(task))
                return "已取消";
            if (task.partialFileTakenOver)
                return "已取消 · 已由新的传输接续";
            return task.direction == TransferDirection::upload ? "已取消 · 已传部分保留在服务器"
                                                               : "已取消 · 已下载部分保留在本机";
    }
    return {};
}

std::string fittedDetailText(const TransferTask& task, const std::function<bool(std::string_view)>& fits) {
    // detailText sends exactly these two states here and this line sends the others back. The two
    // lists of states must stay in step, or the functions would call each other without end. For
    // the states sent back, `fits` is not consulted.
    if (task.state != TransferState::paused && task.state != TransferState::transferring)
        return detailText(task);
    const TransferProgress& progress = task.progress;
    std::string count;
    std::string shortCount;
    // A single file gets no count: both strings stay empty and are left out when the line is
    // joined.
    if (progress.filesTotal > 1) {
        shortCount = std::to_string(progress.filesDone) + "/" + std::to_string(progress.filesTotal);
        count = shortCount + " 个文件";
    }
    std::vector<std::string> candidates;
    if (task.state == TransferState::paused) {
        // A transfer that stopped by itself says why, and how far it got.
        const std::string head = "已暂停";
        const auto withReason = [&](std::string_view reason) {
            return joined({head + "：" + std::string(reason), count}, " · ");
        };
        if (task.errorMessage && !task.errorMessage->empty()) {
            candidates.push_back(withReason(*task.errorMessage));
            if (const auto shortened = shortenedReason(*task.errorMessage, withReason, fits))
                candidates.push_back(withReason(*shortened));
        }
        // Without the reason the line shrinks in steps. With 2 of 4 files done the candidates are
        // "已暂停 · 2/4 个文件", then "已暂停 · 2/4", then "2/4"; without a count only "已暂停" remains.
        candidates.push_back(joined({head, count}, " · "));
        if (!count.empty()) {
            candidates.push_back(joined({head, shortCount}, " · "));
            candidates.push_back(shortCount);
        }
        return firstFitting(candidates, fits);
    }
    std::vector<std::string> notes;
    if (task.waitsForPartialFile)
        notes.push_back("等待另一条传输写完同一个文件");
    if (const auto startedOver = TransferProgressRender::startedOverNote(task))
        notes.push_back(*startedOver);
    if (const auto already = TransferProgressRender::alreadyThereNote(progress))
        notes.push_back(*already);
    if (progress.silentSeconds)
        notes.push_back(TransferProgressRender::silenceText(*progress.silentSeconds));
    std::string shownPercent;
    if (const auto shown = percent(progress))
        shownPercent = std::to_string(*shown) + "%";
    std::string speed;
    if (progress.bytesPerSecond > 1)
        speed = TransferPlanner::formattedBytes(static_cast<std::uint64_t>(progress.bytesPerSecond)) + "/s";
    // Several notes can apply at once. They are joined into one reason, which is then shortened as
    // a single text.
    const std::string reason = joined(notes, " · ");
    const auto withReason = [&](std::string_view text) {
        return joined({std::string(text), shownPercent, speed, count}, " · ");
    };
    if (!reason.empty()) {
        candidates.push_back(withReason(reason));
        if (const auto shortened = shortenedReason(reason, withReason, fits))
            candidates.push_back(withReason(*shortened));
    }
    // Once the notes are gone the speed is given up first, then the words after the count. At 45%
    // with 2 of 4 files the last three candidates are "45% · 1.0 KB/s · 2/4 个文件", "45% · 2/4 个文件"
    // and "45% · 2/4".
    candidates.push_back(joined({shownPercent, speed, count}, " · "));
    candidates.push_back(joined({shownPercent, count}, " · "));
    if (!count.empty())
        candidates.push_back(joined({shownPercent, shortCount}, " · "));
    for (std::string& candidate : candidates) {
        if (candidate.empty())
            candidate = "传输中";
    }
    return firstFitting(candidates, fits);
}

// Promises continuation only when the task is marked resumable; otherwise it says that the next
// attempt starts over. The state is not checked here, so it should be asked only about a task that
// kept a partial file.
std::string keptPartialText(const TransferTask& task) {
    const bool upload = task.direction == TransferDirection::upload;
    if (task.partialFileResumable)
        return upload ? "已传的部分保留在服务器上，再次上传同一文件时会从断点继续。"
                      : "已下载的部分保留在本机（隐藏文件），再次下载同一文件时会从断点继续。";
    return upload ? "已传的部分保留在服务器上，但无从确认它来自哪个文件，再次上传时会从头重传。"
                  : "已下载的部分保留在本机（隐藏文件），但无从确认它来自哪个文件，再次下载时会从头重传。";
}

// Cancelled tasks share the neutral tone with waiting and running ones.
DetailTone detailTone(TransferState state) {
    if (state == TransferState::completed)
        return DetailTone::success;
    if (state == TransferState::failed)
        return DetailTone::danger;
    return DetailTone::secondary;
}

RowButtons rowButtons(TransferState state) {
    RowButtons buttons;
    // The state alone leaves a cancelled row without a close button, although its tooltip is set
    // below. The overload that takes the whole task switches the button on when a partial file was
    // kept.
    buttons.toggle = buttons.cancel = isActive(state);
    buttons.retry = state == TransferState::failed;
    const bool paused = state == TransferState::paused;
    buttons.toggleSymbol = paused ? "play.fill" : "pause.fill";
    buttons.toggleTooltip = paused ? "继续这一条" : "暂停这一条";
    buttons.cancelTooltip = state == TransferState::cancelled ? "清除这一条" : "取消这一条";
    return buttons;
}

RowButtons rowButtons(const TransferTask& task) {
    RowButtons buttons = rowButtons(task.state);
    // The close button of a cancelled transfer's row clears it (and may delete its partial file).
    buttons.cancel = buttons.cancel || keepsPartialFile(task);
    // The ellipsis: it asks whether to delete the partial file first.
    if (ownsPartialFile(task))
        buttons.cancelTooltip = "清除这一条…";
    return buttons;
}

}  // namespace velmora::TransferQueueModel
