#pragma once

// Turns the engine's stream of whole snapshots into the moments a task finished: each task is
// reported at most once, when it moves from an active state to completed or failed. A value the
// caller keeps and feeds every snapshot in order; not thread-safe (one owner thread).

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferCompletionDetector final {
public:
    /// The tasks to report now, in snapshot order. Pass every snapshot, with `reportFinished`
    /// false while no reports are wanted, so the memory stays current.
    [[nodiscard]] std::vector<TransferTask> consume(const std::vector<TransferTask>& snapshot,
                                                    bool reportFinished);

private:
    std::unordered_map<TransferID, TransferState> lastStates_;
    std::unordered_set<TransferID> notified_;
};

}  // namespace velmora
