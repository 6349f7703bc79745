#include "VelmoraCore/Interface/FilePanels/TransferQueueModel.hpp"

#include <algorithm>
#include <cmath>

#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"
#include "VelmoraCore/Interface/TextShortening.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::TransferQueueModel {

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

bool keepsPartialFile(const TransferTask& task) {
    return task.state == TransferState::cancelled && task.progress.bytesDone > 0 &&
           task.progress.partialFile.has_value();
}

bool ownsPartialFile(const TransferTask& task) {
    return keepsPartialFile(task) && !task.partialFileTakenOver;
}

std::string title(const std::vector<TransferTask>& shown) {
    const auto count = [&](auto matches) { return std::count_if(shown.begin(), shown.end(), matches); };
    const auto paused = count([](const auto& t) { return t.state == TransferState::paused; });
    const auto moving = count([](const auto& t) { return isActive(t.state); }) - paused;
    const auto failed = count([](const auto& t) { return t.state == TransferState::failed; });
    // A paused transfer is not under way: it is counted on its own.
    std::vector<std::string> parts;
    if (moving > 0)
        parts.push_back(std::to_string(moving) + (paused + failed > 0 ? " 个进行中" : " 条进行中"));
    if (paused > 0)
        parts.push_back(std::to_string(paused) + " 条已暂停");
    if (failed > 0)
        parts.push_back(std::to_string(failed) + " 条失败");
    if (parts.empty())
        return "传输队列";
    std::string text = "传输队列 · " + parts.front();
    for (std::size_t index = 1; index < parts.size(); ++index)
        text += " / " + parts[index];
    return text;
}

int height(std::size_t rows, bool expanded) {
    if (!expanded || rows == 0)
        return collapsedHeight;
    return static_cast<int>(std::min(rows, visibleRows)) * rowPitch + expandedChrome;
}

std::string rowName(const TransferTask& task) {
    const bool download = task.direction == TransferDirection::download;
    if (task.progress.currentFile)
        return (download ? "↓ " : "↑ ") + *task.progress.currentFile;
    return download ? "下载" : "上传";
}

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
            // A transfer that stopped by itself says why, and how far it got.
            return fittedDetailText(task, [](std::string_view) { return true; });
        case TransferState::completed:
            return "已完成 · " + TransferPlanner::formattedBytes(task.progress.bytesDone);
        case TransferState::failed:
            return task.errorMessage.value_or("失败");
        case TransferState::cancelled:
            if (!keepsPartialFile(task))
                return "已取消";
            if (task.partialFileTakenOver)
                return "已取消 · 已由新的传输接续";
            return task.direction == TransferDirection::upload ? "已取消 · 已传部分保留在服务器"
                                                               : "已取消 · 已下载部分保留在本机";
        case TransferState::transferring:
            break;
    }
    std::vector<std::string> parts;
    if (task.waitsForPartialFile)
        parts.push_back("等待另一条传输写完同一个文件");
    if (const auto startedOver = TransferProgressRender::startedOverNote(task))
        parts.push_back(*startedOver);
    if (task.progress.silentSeconds)
        parts.push_back(TransferProgressRender::silenceText(*task.progress.silentSeconds));
    if (const auto shown = percent(task.progress))
        parts.push_back(std::to_string(*shown) + "%");
    if (task.progress.bytesPerSecond > 1)
        parts.push_back(
            TransferPlanner::formattedBytes(static_cast<std::uint64_t>(task.progress.bytesPerSecond)) + "/s");
    if (task.progress.filesTotal > 1)
        parts.push_back(std::to_string(task.progress.filesDone) + "/" +
                        std::to_string(task.progress.filesTotal) + " 个文件");
    if (parts.empty())
        return "传输中";
    std::string text = parts.front();
    for (std::size_t index = 1; index < parts.size(); ++index)
        text += " · " + parts[index];
    return text;
}

std::string fittedDetailText(const TransferTask& task, const std::function<bool(std::string_view)>& fits) {
    if (task.state != TransferState::paused) {
        return detailText(task);
    }
    const std::string head = "已暂停";
    std::string files;
    if (task.progress.filesTotal > 1)
        files = " · " + std::to_string(task.progress.filesDone) + "/" +
                std::to_string(task.progress.filesTotal) + " 个文件";
    if (!task.errorMessage || task.errorMessage->empty())
        return head + files;
    const std::string whole = head + "：" + *task.errorMessage + files;
    if (fits(whole))
        return whole;
    return head + "：" +
           TextShortening::atBoundary(
               *task.errorMessage,
               [&](std::string_view reason) { return fits(head + "：" + std::string(reason) + files); }) +
           files;
}

std::string keptPartialText(const TransferTask& task) {
    const bool upload = task.direction == TransferDirection::upload;
    if (task.partialFileResumable)
        return upload ? "已传的部分保留在服务器上，再次上传同一文件时会从断点继续。"
                      : "已下载的部分保留在本机（隐藏文件），再次下载同一文件时会从断点继续。";
    return upload ? "已传的部分保留在服务器上，但无从确认它来自哪个文件，再次上传时会从头重传。"
                  : "已下载的部分保留在本机（隐藏文件），但无从确认它来自哪个文件，再次下载时会从头重传。";
}

DetailTone detailTone(TransferState state) {
    if (state == TransferState::completed)
        return DetailTone::success;
    if (state == TransferState::failed)
        return DetailTone::danger;
    return DetailTone::secondary;
}

RowButtons rowButtons(TransferState state) {
    RowButtons buttons;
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
