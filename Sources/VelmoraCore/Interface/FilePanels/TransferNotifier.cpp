/*
 * Turns successive snapshots of the transfer tasks into log lines and, for transfers that end
 * while the program is in the background, a notice title and body. Each snapshot is compared with
 * what was remembered from the one before, so an outcome is told when it happens and not again
 * while the task stays listed. Names registered beforehand are looked up by task id to say what
 * moved, and are dropped once their task has been seen and has gone. Snapshots must therefore
 * arrive in order, and a name must be set before the snapshot that ends its transfer.
 */
#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace {

std::string directionWord(const TransferTask& task) {
    return task.direction == TransferDirection::upload ? "上传" : "下载";
}

// A path without a slash is returned whole; one ending in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fields are joined by "｜" in a fixed order: direction, subject if known, file count, bytes, then
// the optional notes. An upload named 「a」 with 1 of 2 files done starts "上传｜「a」｜1/2 个文件｜". The
// subject is inserted as it stands, so it must already be fit for display.
std::string detailOf(const TransferTask& task, const std::optional<std::string>& subject) {
    std::string detail = directionWord(task) + (subject ? "｜" + *subject : std::string()) + "｜" +
                         std::to_string(task.progress.filesDone) + "/" +
                         std::to_string(task.progress.filesTotal) + " 个文件｜" +
                         TransferPlanner::formattedBytes(task.progress.bytesDone);
    for (const std::string& skipped : TransferProgressRender::skippedNotes(task.progress))
        detail += "｜" + skipped;
    if (const auto startedOver = TransferProgressRender::startedOverNote(task))
        detail += "｜" + *startedOver;
    if (const auto already = TransferProgressRender::alreadyThereNote(task.progress))
        detail += "｜" + *already;
    return detail;
}

TransferNotifier::LogLine logLine(const TransferTask& task, const std::optional<std::string>& subject) {
    std::string detail = detailOf(task, subject);
    // States other than failed and cancelled are worded as completed, so callers must pass only
    // tasks that have ended.
    switch (task.state) {
        case TransferState::failed:
            // A missing and an empty error message are treated alike, so the line does not end in
            // a bare "失败：".
            detail +=
                "｜失败：" + (task.errorMessage && !task.errorMessage->empty() ? *task.errorMessage
                                                                               : std::string("未知原因"));
            return {"传输失败", std::move(detail)};
        case TransferState::cancelled:
            return {"传输已取消", std::move(detail)};
        default:
            return {"传输完成", std::move(detail)};
    }
}

}  // namespace

// Replaces an earlier name for the same id. The id need not have appeared in a snapshot yet;
// `handle` keeps such names until the task has been seen.
void TransferNotifier::name(const TransferID& id, std::string subject) {
    subjects_[id] = std::move(subject);
}

std::optional<std::string> TransferNotifier::subjectOf(const TransferID& id) const {
    const auto found = subjects_.find(id);
    return found == subjects_.end() ? std::nullopt : std::optional(found->second);
}

std::string TransferNotifier::lineDetail(const TransferTask& task) const {
    return detailOf(task, subjectOf(task.id));
}

std::optional<TransferNotifier::Report> TransferNotifier::handle(const std::vector<TransferTask>& snapshot,
                                                                 bool applicationActive) {
    // Both detectors are fed on every call. The first is told whether the program is in the
    // background and decides the notice; the second is always passed true, so logging does not
    // depend on which window is active.
    const std::vector<TransferTask> background = detector_.consume(snapshot, !applicationActive);
    const std::vector<TransferTask> finished = finished_.consume(snapshot, true);
    Report made;
    // Every outcome is logged once, in the foreground too: otherwise the log never says how a
    // transfer ended, and one that was resumed, restored or retried has no line of its own at all.
    // A cancel is said in the log only; the user did it.
    std::map<TransferID, TransferState> states;
    for (const TransferTask& task : snapshot) {
        states.emplace(task.id, task.state);
        const auto before = lastStates_.find(task.id);
        // Needs a step from an active state to cancelled between two snapshots. A task first seen
        // already cancelled gets no line, and the next snapshot finds the stored state no longer
        // active, so the line is not repeated.
        const bool cancelledNow =
            task.state == TransferState::cancelled && before != lastStates_.end() && isActive(before->second);
        // The subject is read here, ahead of the pruning below that may discard names.
        if (cancelledNow || std::ranges::find(finished, task.id, &TransferTask::id) != finished.end())
            made.lines.push_back(logLine(task, subjectOf(task.id)));
    }
    // Replaced only after the loop, which still needs the previous states to recognise a cancel.
    lastStates_ = std::move(states);
    // A name goes only if its task appeared in an earlier snapshot and is missing from this one; a
    // name given ahead of its task stays. This must run before `seen_` is pruned, or the mark that
    // the task was once seen would be lost and its name would never be removed.
    std::erase_if(subjects_, [&](const auto& entry) {
        return seen_.contains(entry.first) && !lastStates_.contains(entry.first);
    });
    std::erase_if(seen_, [&](const TransferID& id) { return !lastStates_.contains(id); });
    for (const auto& [id, state] : lastStates_)
        seen_.insert(id);
    if (!background.empty()) {
        // Only the title and body are taken. The lines `report` makes carry no subject, and the
        // loop above has already written the named ones.
        const Report said = report(background);
        made.title = said.title;
        made.body = said.body;
        made.announce = true;
    }
    // Said when it happens: the bytes that arrive are the new ones, not a continuation.
    std::map<TransferID, std::string> startOvers;
    // The map is rebuilt from this snapshot, so a repeated reason is silent, a changed reason is
    // logged again, and a task that is gone or has no reason now is forgotten.
    for (const TransferTask& task : snapshot) {
        if (!task.startedOverBecause)
            continue;
        const auto known = startOvers_.find(task.id);
        if (known == startOvers_.end() || known->second != *task.startedOverBecause)
            made.lines.push_back(
                {"从头重传", directionWord(task) + "｜" +
                                 FileNameDisplay::visible(task.progress.currentFile.value_or("")) + "｜" +
                                 *task.startedOverBecause});
        startOvers.emplace(task.id, *task.startedOverBecause);
    }
    startOvers_ = std::move(startOvers);
    // Lines decide whether there is a report at all; a snapshot with nothing new to log returns
    // none.
    if (made.lines.empty())
        return std::nullopt;
    return made;
}

TransferNotifier::Report TransferNotifier::report(const std::vector<TransferTask>& finished) {
    Report made;
    for (const TransferTask& task : finished)
        made.lines.push_back(logLine(task, std::nullopt));
    // A single transfer is described by itself; several are merged into one notice, so that a
    // group ending together does not post one each.
    if (finished.size() == 1) {
        const TransferTask& task = finished.front();
        made.title = directionWord(task) + (task.state == TransferState::failed ? "失败" : "完成");
        made.body = summary(task);
        return made;
    }
    const auto failures = std::count_if(finished.begin(), finished.end(), [](const TransferTask& task) {
        return task.state == TransferState::failed;
    });
    // Three finished transfers with one failure give "传输结束，1 个批次失败"; the body still counts all
    // three and adds up their bytes.
    made.title =
        failures == 0 ? std::string("传输完成") : "传输结束，" + std::to_string(failures) + " 个批次失败";
    // The type of the initial value is the type of the running sum, so it must be 64-bit: a plain
    // 0 would add up in int and could not hold large totals.
    const std::uint64_t bytes = std::accumulate(
        finished.begin(), finished.end(), std::uint64_t{0},
        [](std::uint64_t sum, const TransferTask& task) { return sum + task.progress.bytesDone; });
    made.body = std::to_string(finished.size()) + " 个批次 · " + TransferPlanner::formattedBytes(bytes);
    return made;
}

std::string TransferNotifier::summary(const TransferTask& task) {
    std::vector<std::string> parts;
    const TransferProgress& progress = task.progress;
    // A count says little for a lone file, so its name is shown instead. With neither two files
    // nor a current file, this part is left out.
    if (progress.filesTotal >= 2)
        parts.push_back(std::to_string(progress.filesDone) + "/" + std::to_string(progress.filesTotal) +
                        " 个文件");
    else if (progress.currentFile)
        parts.push_back(FileNameDisplay::visible(lastComponent(*progress.currentFile)));
    if (progress.bytesDone > 0)
        parts.push_back(TransferPlanner::formattedBytes(progress.bytesDone));
    for (std::string& skipped : TransferProgressRender::skippedNotes(progress))
        parts.push_back(std::move(skipped));
    if (auto already = TransferProgressRender::alreadyThereNote(progress))
        parts.push_back(std::move(*already));
    // The message is added for failures only, so an error text held by a task in another state
    // does not reach the notice.
    if (task.state == TransferState::failed && task.errorMessage && !task.errorMessage->empty())
        parts.push_back(*task.errorMessage);
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : " · ") + part;
    return joined;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b" becomes
// "a&lt;b". Calling it on its own output would turn that into "a&amp;lt;b", so text must be
// escaped exactly once. UTF-8 names pass through intact, as the bytes of multibyte characters
// never equal these ASCII marks.
std::string TransferNotifier::escapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace velmora
