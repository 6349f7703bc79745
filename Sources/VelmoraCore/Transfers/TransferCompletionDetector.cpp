/*
 * Compares each snapshot with the states remembered from the one before to find the tasks that
 * finished in between.
 */
#include "VelmoraCore/Transfers/TransferCompletionDetector.hpp"

namespace velmora {

std::vector<TransferTask> TransferCompletionDetector::consume(const std::vector<TransferTask>& snapshot,
                                                              bool reportFinished) {
    std::unordered_set<TransferID> present;
    for (const auto& task : snapshot)
        present.insert(task.id);
    std::erase_if(notified_, [&](const TransferID& id) { return !present.contains(id); });

    // Replaced even when nothing is reported: a finish seen while `reportFinished` is false is not
    // reported later.
    auto previous = std::move(lastStates_);
    lastStates_.clear();
    for (const auto& task : snapshot)
        lastStates_[task.id] = task.state;

    std::vector<TransferTask> finished;
    if (snapshot.empty() || !reportFinished)
        return finished;
    for (const auto& task : snapshot) {
        if (task.state != TransferState::completed && task.state != TransferState::failed)
            continue;
        const auto before = previous.find(task.id);
        // A task first seen already finished is passed over; one that failed, ran again and
        // completed was reported at the failure only.
        if (before == previous.end() || !isActive(before->second) || notified_.contains(task.id))
            continue;
        notified_.insert(task.id);
        finished.push_back(task);
    }
    return finished;
}

}  // namespace velmora
