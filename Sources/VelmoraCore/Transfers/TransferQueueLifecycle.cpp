/*
 * Passes the persisted queue from one engine to the next by putting each blocking step on the
 * serial worker, whose one-at-a-time order makes a restore wait for the suspensions queued before
 * it. The public calls swap pointers under the state's mutex and queue a job; the jobs capture the
 * shared state and the engine instead of the lifecycle itself. On detach an engine moves from
 * `engine` to `suspendedEngine`, and its job stores a discarder for use after the engine is gone.
 */
#include "VelmoraCore/Transfers/TransferQueueLifecycle.hpp"

#include <utility>

#include "VelmoraCore/Support/SerialExecutor.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {

namespace {

class TransferEngineLifecycle final : public QueueLifecycleEngine {
public:
    explicit TransferEngineLifecycle(std::shared_ptr<TransferEngine> engine) : engine_(std::move(engine)) {}

    void restorePersisted() override { engine_->restorePersisted(); }

    std::function<void()> queueDiscarder() override {
        if (auto discarder = engine_->queueDiscarder())
            return [discarder = std::move(*discarder)] { discarder.discard(); };
        return {};
    }

    void suspendForDisconnect(bool discardOwned) override {
        engine_->suspendForDisconnect(discardOwned);
        // The next engine reads the queue file: it must hold what this one wrote.
        engine_->waitForPendingWrites();
    }

private:
    std::shared_ptr<TransferEngine> engine_;
};

// Fulfils the promise on every way out of a job, so that no waiter hangs on a failed step.
struct PromiseGuard {
    std::promise<void>& promise;
    ~PromiseGuard() { promise.set_value(); }
};

}  // namespace

std::shared_ptr<QueueLifecycleEngine> queueLifecycleEngine(std::shared_ptr<TransferEngine> engine) {
    return std::make_shared<TransferEngineLifecycle>(std::move(engine));
}

TransferQueueLifecycle::TransferQueueLifecycle(SerialExecutor& worker) : worker_(worker) {}

void TransferQueueLifecycle::attach(std::shared_ptr<QueueLifecycleEngine> engine) {
    std::shared_ptr<QueueLifecycleEngine> previous;
    {
        const std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->engine, engine);
        state_->suspendedDiscarder = nullptr;
    }
    // An engine replaced without a detach is let go of on the worker: its end joins its threads.
    worker_.run([engine = std::move(engine), previous = std::move(previous)]() mutable {
        // Released before the restore, so that an old engine held by nobody else has ended before
        // the new one reads the queue.
        previous.reset();
        engine->restorePersisted();
    });
}

TransferQueueLifecycle::Suspension TransferQueueLifecycle::detach(bool discardQueue) {
    auto promise = std::make_shared<std::promise<void>>();
    Suspension done = promise->get_future().share();
    std::unique_lock lock(state_->mutex);
    // The attached engine comes first; without one, a detach repeated during a suspension reaches
    // the same engine again.
    std::shared_ptr<QueueLifecycleEngine> engine = state_->engine ? state_->engine : state_->suspendedEngine;
    if (engine) {
        state_->suspendedEngine = engine;
        state_->engine.reset();
        // If detach 1 takes generation 1 and detach 2 takes 2 before job 1 ends, job 1 finds 2 and
        // leaves `suspendedEngine` set; job 2 clears it.
        const std::int64_t generation = ++state_->suspendGeneration;
        lock.unlock();
        worker_.run([state = state_, engine = std::move(engine), discardQueue, generation, promise] {
            // Declared first and so destroyed last: waiters wake after the state is updated and
            // its mutex released.
            const PromiseGuard guard{*promise};
            // Stored before `suspendedEngine` is cleared, so a later discarding detach has the one
            // or the other to work with.
            if (auto discarder = engine->queueDiscarder()) {
                const std::lock_guard held(state->mutex);
                state->suspendedDiscarder = std::move(discarder);
            }
            engine->suspendForDisconnect(discardQueue);
            const std::lock_guard held(state->mutex);
            // A newer detach may have started suspending this engine again; it clears it then.
            if (state->suspendGeneration == generation)
                state->suspendedEngine.reset();
        });
        return done;
    }
    if (discardQueue && state_->suspendedDiscarder) {
        // Taken out under the lock, so the discarder runs at most once.
        std::function<void()> discarder = std::exchange(state_->suspendedDiscarder, nullptr);
        lock.unlock();
        worker_.run([discarder = std::move(discarder), promise] {
            const PromiseGuard guard{*promise};
            discarder();
        });
        return done;
    }
    lock.unlock();
    promise->set_value();
    return done;
}

void TransferQueueLifecycle::drain() {
    worker_.drain();
}

bool TransferQueueLifecycle::isAttached() const {
    const std::lock_guard lock(state_->mutex);
    return state_->engine != nullptr;
}

bool TransferQueueLifecycle::hasSuspendingEngine() const {
    const std::lock_guard lock(state_->mutex);
    return state_->suspendedEngine != nullptr;
}

bool TransferQueueLifecycle::hasStoredDiscarder() const {
    const std::lock_guard lock(state_->mutex);
    return state_->suspendedDiscarder != nullptr;
}

}  // namespace velmora
