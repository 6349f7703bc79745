#pragma once

// The order in which a remote panel's transfer engines hand the persisted queue over across
// attach and detach: a detach suspends the engine (its queue is written, or its entries removed),
// and the next attach restores the queue only after every earlier suspension has returned, so the
// new engine reads the file as the old one left it. A detach that discards after one that kept the
// queue suspends the same engine a second time, or, once that is over, removes its entries through
// the stored discarder.
//
// The suspensions and restores run one after another on the serial executor the owner lends (one
// kept for them, so that no listing holds a hand-over up), never on the caller's thread; `attach`
// and `detach` return at once. Owned and called on one thread (the GUI thread); work still queued
// when it goes keeps what it needs, and the executor finishes it.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace velmora {

class SerialExecutor;
class TransferEngine;

/// What the lifecycle needs of an engine; blocking calls, made on the lifecycle's worker.
class QueueLifecycleEngine {
public:
    virtual ~QueueLifecycleEngine() = default;
    virtual void restorePersisted() = 0;
    /// Removes the engine's entries from the queue file later, without the engine; empty when the
    /// engine persists nothing.
    [[nodiscard]] virtual std::function<void()> queueDiscarder() = 0;
    virtual void suspendForDisconnect(bool discardOwned) = 0;
};

/// The real engine behind the lifecycle's interface.
[[nodiscard]] std::shared_ptr<QueueLifecycleEngine> queueLifecycleEngine(
    std::shared_ptr<TransferEngine> engine);

class TransferQueueLifecycle final {
public:
    /// Ready once the detach's suspension (or discard) has returned.
    using Suspension = std::shared_future<void>;

    /// `worker` outlives every job handed to it.
    explicit TransferQueueLifecycle(SerialExecutor& worker);
    TransferQueueLifecycle(const TransferQueueLifecycle&) = delete;
    TransferQueueLifecycle& operator=(const TransferQueueLifecycle&) = delete;

    /// The panel's new engine; its queue is restored after the earlier suspensions.
    void attach(std::shared_ptr<QueueLifecycleEngine> engine);
    /// Suspends the attached engine (or again the one still suspending) and returns that work; a
    /// ready result when there was nothing to do.
    Suspension detach(bool discardQueue);

    [[nodiscard]] bool isAttached() const;
    /// An engine whose suspension has started and not yet returned.
    [[nodiscard]] bool hasSuspendingEngine() const;
    /// A discarder stored by a finished suspension and not yet used.
    [[nodiscard]] bool hasStoredDiscarder() const;
    /// Waits until every queued restore and suspension has run. Not on the GUI thread.
    void drain();

private:
    /// Shared with the queued jobs, which may run after the lifecycle has gone.
    struct State {
        std::mutex mutex;
        std::shared_ptr<QueueLifecycleEngine> engine;
        std::shared_ptr<QueueLifecycleEngine> suspendedEngine;
        std::int64_t suspendGeneration = 0;
        std::function<void()> suspendedDiscarder;
    };

    SerialExecutor& worker_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora
