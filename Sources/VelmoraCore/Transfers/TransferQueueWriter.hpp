#pragma once

// Writes one engine's queue entries on a thread of its own, so that no caller of the engine waits
// for the disk. Each save replaces all of the engine's entries, so only the newest pending one
// matters: a newer save replaces one that has not started. Destroying the writer finishes the
// pending save first. Any thread may call it.
//
// A change that needs no write of its own moment (a request queued, a file finished, a run ended)
// asks for a later save instead: built by the builder, from the engine's state as it then stands,
// no sooner than `spacing` after the previous save ended, so that a burst of changes costs one
// build and one write of the whole queue rather than one each. `waitIdle()` and destruction do
// not wait for the spacing.

#include <chrono>
#include <condition_variable>
#include <functional>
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
    /// The newest state to write, or nothing when nothing may be written any more; called on the
    /// writer's thread (or in `stopBuilding`) without any lock of the writer held.
    using Builder = std::function<std::optional<Save>()>;

    /// Long enough for a burst of small files to share a write, short next to how long a restart
    /// takes to matter.
    static constexpr std::chrono::milliseconds kDefaultSpacing{100};

    explicit TransferQueueWriter(std::shared_ptr<TransferQueueStore> store, Builder builder = {},
                                 std::chrono::milliseconds spacing = kDefaultSpacing);
    ~TransferQueueWriter();
    TransferQueueWriter(const TransferQueueWriter&) = delete;
    TransferQueueWriter& operator=(const TransferQueueWriter&) = delete;

    void submit(Save save);
    /// A save the builder makes later (see above). Nothing without a builder, or once
    /// `stopBuilding` was called.
    void submitLater();
    /// A later save is wanted and not written yet: pending, or being built now.
    [[nodiscard]] bool wantsLaterSave();
    /// Returns once every save submitted before the call is on disk (or has failed).
    void waitIdle();
    /// The builder is not called after this returns: a later save still pending is built now, on
    /// the calling thread, and written as an ordinary one. Call it before what the builder reads
    /// goes away.
    void stopBuilding();

private:
    void run(std::stop_token stop);

    const std::shared_ptr<TransferQueueStore> store_;
    const std::chrono::milliseconds spacing_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    Builder builder_;
    std::optional<Save> pending_;
    // A save for the builder to make is wanted (and no newer `pending_` replaced it).
    bool laterPending_ = false;
    bool builderStopped_ = false;
    // The thread is inside the builder.
    bool building_ = false;
    bool busy_ = false;
    // Callers of waitIdle: a later save then goes without waiting for the spacing.
    int flushing_ = 0;
    std::chrono::steady_clock::time_point lastSaveEnded_;
    std::jthread thread_;
};

}  // namespace velmora
