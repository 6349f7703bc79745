#pragma once

// Writes one engine's queue entries on a thread of its own, so that no caller of the engine waits
// for the disk. Each save replaces all of the engine's entries, so only the newest pending one
// matters: a newer save replaces one that has not started. Destroying the writer finishes the
// pending save first. Any thread may call it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {

class TransferQueueWriter final {
public:
    struct Save {
        std::vector<TransferQueueEntry> entries;
        std::set<Uuid> ownedIDs;
        std::optional<Uuid> ownerID;
        std::string endpoint;
    };

    explicit TransferQueueWriter(std::shared_ptr<TransferQueueStore> store);
    ~TransferQueueWriter();
    TransferQueueWriter(const TransferQueueWriter&) = delete;
    TransferQueueWriter& operator=(const TransferQueueWriter&) = delete;

    void submit(Save save);
    /// Returns once every save submitted before the call is on disk (or has failed).
    void waitIdle();

private:
    void run(std::stop_token stop);

    const std::shared_ptr<TransferQueueStore> store_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Save> pending_;
    bool busy_ = false;
    std::jthread thread_;
};

}  // namespace velmora
