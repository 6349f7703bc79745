#pragma once

// Publication of the engine's table: whole snapshots to every subscriber, after every change and
// every tick of 150 ms while a transfer runs, with each running transfer's progress, smoothed
// speed and remaining time.
//
// Threads: `publish` hands the snapshot to a job thread (on the caller's once the jobs have
// stopped), where `publishNow` takes the delivery lock, then the table's lock for the copy, and
// yields to the subscribers with neither the table's lock held. The ticker is a thread of its own,
// started by `startTickerLocked` and asleep while nothing runs; each tick takes the table's lock
// for the progress of the running transfers, then publishes. `…Locked` functions want the table's
// lock held; `watch` and `unwatch` are called from the job threads that run the transfers.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "VelmoraCore/Support/JobThreads.hpp"
#include "VelmoraCore/Support/Stream.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferClock.hpp"
#include "VelmoraCore/Transfers/TransferGate.hpp"
#include "VelmoraCore/Transfers/TransferTable.hpp"

namespace velmora {

class TransferPublisher final {
public:
    using Snapshot = TransferTable::Snapshot;

    /// `table` and `jobs` outlive the publisher.
    TransferPublisher(TransferTable& table, std::shared_ptr<TransferClock> clock, JobThreads& jobs);
    TransferPublisher(const TransferPublisher&) = delete;
    TransferPublisher& operator=(const TransferPublisher&) = delete;

    /// What keeps the table alive: the publisher's jobs and its ticker do nothing once it is gone.
    /// Set once, before anything is published.
    void setOwner(std::weak_ptr<const void> owner);

    /// A stream of snapshots whose first element is the current one; dropping it unsubscribes.
    [[nodiscard]] Stream<Snapshot> updates();
    /// Publishes a snapshot soon, on a job thread.
    void publish();
    /// The row's progress from `counter`, not yet published.
    void updateProgressLocked(const TransferID& id, const TransferCounter& counter);

    /// The ticker publishes `id`'s row every tick (its progress from `counter`, once there is
    /// one) until `unwatch`.
    void watch(const TransferID& id, std::shared_ptr<const TransferCounter> counter);
    void unwatch(const TransferID& id);
    /// Starts the ticker unless it runs.
    void startTickerLocked();
    /// Asks the ticker to end.
    void stopTickerLocked();
    /// Waits for the ticker to end (lets it go when called on it, from its last round).
    void joinTicker();

private:
    /// Publishes the changes not yet published, on this thread.
    void publishNow();
    /// One tick: every running transfer's progress, in one snapshot.
    void tick();

    /// The running transfers the ticker publishes every tick, shared with its thread.
    struct Ticking {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::map<TransferID, std::shared_ptr<const TransferCounter>> counters;
    };
    static void runTicker(TransferPublisher* publisher, std::weak_ptr<const void> owner,
                          std::shared_ptr<Ticking> ticking, std::shared_ptr<TransferClock> clock,
                          std::stop_token stop);

    TransferTable& table_;
    const std::shared_ptr<TransferClock> clock_;
    JobThreads& jobs_;
    std::weak_ptr<const void> owner_;
    // Keeps the deliveries of snapshots in the order they were taken. Taken before the table's.
    std::mutex publishMutex_;
    // Under the table's lock: a change not yet in a published snapshot, a thread asked to
    // publish it, and the subscribers.
    bool publishWanted_ = false;
    bool publishScheduled_ = false;
    std::map<Uuid, StreamContinuation<Snapshot>> continuations_;
    const std::shared_ptr<Ticking> ticking_;
    // Declared last: it stops before the fields it uses.
    std::jthread ticker_;  // started with the first transfer, under the table's lock
};

}  // namespace velmora
