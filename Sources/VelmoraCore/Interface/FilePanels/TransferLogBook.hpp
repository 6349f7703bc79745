#pragma once

// What the operation log says of one panel's transfers, and the desktop notices of those that end
// in the background. Each transfer has a start line when it is queued (or, restored from an
// earlier run, when it is first seen) and an end line when it completes, fails, is cancelled or is
// let go of unfinished, each naming what moves: the files and folders and where they go.
//
// A transfer's id comes back from the engine after its snapshots may already be on their way: while
// a queued transfer's id is awaited (`expectBegin`), snapshots wait here, so that no line is
// written for a transfer before the book can name it. Display-free; one owner thread.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferPauseLog.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

/// What one transfer moves, as asked for: its items (file or folder, when known) and the folder
/// that receives them.
struct TransferSubject {
    struct Item {
        std::string name;
        std::optional<bool> isFolder;
        bool operator==(const Item&) const = default;
    };
    TransferDirection direction = TransferDirection::upload;
    std::vector<Item> items;
    /// The receiving folder as the user knows it.
    std::string destination;

    /// Local items going to `folder`; their kinds are read from the disk: never on the GUI thread.
    [[nodiscard]] static TransferSubject upload(const std::vector<std::filesystem::path>& items,
                                                const RemotePath& folder);
    [[nodiscard]] static TransferSubject download(const std::vector<RemoteEntry>& entries,
                                                  const std::filesystem::path& folder);
    /// "文件夹「photos」→ /srv", "3 项：文件「a」、文件夹「b」、文件「c」→ /srv" (at most five named),
    /// names with their visible marks.
    [[nodiscard]] std::string text() const;

    bool operator==(const TransferSubject&) const = default;
};

class TransferLogBook final {
public:
    using Line = TransferNotifier::LogLine;
    struct Notice {
        std::string title;
        std::string body;
        bool operator==(const Notice&) const = default;
    };
    /// The lines to write now, in order, and the notices to post.
    struct Said {
        std::vector<Line> lines;
        std::vector<Notice> notices;
        bool operator==(const Said&) const = default;
    };

    /// Snapshots kept while an id is awaited; past this the book stops waiting (an enqueue that
    /// never answered) and says what it can.
    static constexpr std::size_t heldSnapshots = 64;

    /// A transfer is being queued; its id follows with `began`, `retried` or `beginFailed`.
    void expectBegin();
    /// The queued transfer `id` moves `subject`: its start line ("发起上传", "发起下载").
    [[nodiscard]] Said began(const TransferID& id, const TransferSubject& subject);
    /// The failed transfer `previous` runs again as `id`: "重试传输" with what it moves.
    [[nodiscard]] Said retried(const TransferID& previous, const TransferID& id);
    /// An expected transfer was not queued after all.
    [[nodiscard]] Said beginFailed();
    /// Every snapshot, in order, with whether the program is the active one.
    [[nodiscard]] Said handle(const std::vector<TransferTask>& snapshot, bool applicationActive);
    /// The panel lets go of its engine: each transfer still under way gets its line, kept in the
    /// queue for the next connection or, with `discarded`, given up.
    [[nodiscard]] Said detached(bool discarded);

private:
    Said settle(Said said);
    void process(const std::vector<TransferTask>& snapshot, bool applicationActive, Said& said);

    TransferNotifier notifier_;
    TransferPauseLog pauses_;
    std::size_t awaited_ = 0;
    std::deque<std::pair<std::vector<TransferTask>, bool>> held_;
    /// The last snapshot processed.
    std::vector<TransferTask> last_;
    std::set<TransferID> lastShown_;
    /// Transfers whose start has been said in this connection.
    std::set<TransferID> started_;
};

}  // namespace velmora
