#pragma once

// What is said about finished transfers: every completed, failed or cancelled task gets one
// operation-log line when it ends, naming what it moved when it has been told (`name`); transfers
// that complete or fail while the program is in the background also get one desktop notification
// for all that finished together. Completions while the program is active are never announced, not
// even after it goes to the background; cancelled tasks never are. A transfer that began a file
// over instead of continuing its partial file gets a line when it does. Display-free; one owner
// thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Transfers/TransferCompletionDetector.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferNotifier final {
public:
    struct LogLine {
        std::string message;  ///< "传输完成", "传输失败", "传输已取消" or "从头重传"
        std::string detail;

        bool operator==(const LogLine&) const = default;
    };
    struct Report {
        std::vector<LogLine> lines;
        std::string title;
        std::string body;
        /// Post the notification (title and body): something finished in the background.
        bool announce = false;

        bool operator==(const Report&) const = default;
    };

    /// Feed every snapshot in order; a report when a task completed, failed, was cancelled or
    /// began a file over (`announce` when tasks finished while the program was inactive).
    [[nodiscard]] std::optional<Report> handle(const std::vector<TransferTask>& snapshot,
                                               bool applicationActive);
    /// What the transfer `id` moves (TransferSubject::text): its lines name it. Kept until the
    /// task has been seen and is gone from the snapshots.
    void name(const TransferID& id, std::string subject);
    [[nodiscard]] std::optional<std::string> subjectOf(const TransferID& id) const;
    /// "上传｜subject｜2/4 个文件｜1.0 KB", and what a finished task's progress says beside.
    [[nodiscard]] std::string lineDetail(const TransferTask& task) const;

    /// The report of tasks reported together (at least one), their lines unnamed.
    [[nodiscard]] static Report report(const std::vector<TransferTask>& finished);
    /// Files (or the file's name), bytes and a failure's message, joined by " · ".
    [[nodiscard]] static std::string summary(const TransferTask& task);
    /// `text` with &, <, >, ' and " as entities, for servers that read the body as markup.
    [[nodiscard]] static std::string escapeMarkup(std::string_view text);

private:
    TransferCompletionDetector detector_;
    /// Sees every finish, so that outcomes in the foreground are logged too.
    TransferCompletionDetector finished_;
    /// The start-over each listed task was last logged for.
    std::map<TransferID, std::string> startOvers_;
    /// The state of each task in the last snapshot: a cancel counts only from an active one.
    std::map<TransferID, TransferState> lastStates_;
    std::map<TransferID, std::string> subjects_;
    /// Tasks the snapshots have shown: a subject is forgotten once its task is gone from them.
    std::set<TransferID> seen_;
};

}  // namespace velmora
