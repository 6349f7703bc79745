#pragma once

// What is said about finished transfers: every completed or failed task gets one operation-log
// line when it ends; transfers that finish while the program is in the background also get one
// desktop notification for all that finished together. Completions while the program is active
// are never announced, not even after it goes to the background; cancelled tasks never are. A
// transfer that began a file over instead of continuing its partial file gets a line when it does.
// Display-free; one owner thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Transfers/TransferCompletionDetector.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferNotifier final {
public:
    struct LogLine {
        std::string message;  ///< "传输完成", "传输失败" or "从头重传"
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

    /// Feed every snapshot in order; a report when a task completed, failed or began a file over
    /// (`announce` when tasks finished while the program was inactive).
    [[nodiscard]] std::optional<Report> handle(const std::vector<TransferTask>& snapshot,
                                               bool applicationActive);

    /// The report of tasks reported together (at least one).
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
};

}  // namespace velmora
