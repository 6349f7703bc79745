/*
 * Turns each snapshot into log lines for paused tasks that carry a reason, by comparing them with
 * the reasons kept from the snapshot before. That memory is rebuilt on each call, so a task that
 * runs again or disappears is forgotten, and a later stop with the same words is logged anew.
 */
#include "VelmoraCore/Interface/FilePanels/TransferPauseLog.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

std::vector<TransferNotifier::LogLine> TransferPauseLog::handle(const std::vector<TransferTask>& snapshot) {
    std::vector<TransferNotifier::LogLine> lines;
    std::map<TransferID, std::string> stopped;
    for (const TransferTask& task : snapshot) {
        // Only a run that stopped by itself leaves a reason on a paused task; the user's pause
        // and a restored queue leave none.
        if (task.state != TransferState::paused || !task.errorMessage || task.errorMessage->empty())
            continue;
        const std::string& reason = *task.errorMessage;
        const auto known = stopped_.find(task.id);
        // A different reason on a task that is still paused also gives a new line.
        if (known == stopped_.end() || known->second != reason) {
            const TransferProgress& progress = task.progress;
            std::string detail = std::string(task.direction == TransferDirection::upload ? "上传" : "下载") +
                                 "｜" + std::to_string(progress.filesDone) + "/" +
                                 std::to_string(progress.filesTotal) + " 个文件｜" +
                                 TransferPlanner::formattedBytes(progress.bytesDone);
            if (progress.currentFile && !progress.currentFile->empty())
                detail += "｜" + FileNameDisplay::visible(*progress.currentFile);
            lines.push_back({"传输暂停", detail + "｜" + reason});
        }
        // Recorded even when no line was written; otherwise a task that stays paused would be
        // logged again on every second snapshot.
        stopped.emplace(task.id, reason);
    }
    stopped_ = std::move(stopped);
    return lines;
}

}  // namespace velmora
