#include "VelmoraCore/Transfers/TransferQueueLifecycle.hpp"

#include <utility>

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

void TransferQueueLifecycle::attach(std::shared_ptr<QueueLifecycleEngine> engine) {
    std::shared_ptr<QueueLifecycleEngine> previous;
    {
        const std::lock_guard lock(mutex_);
        previous = std::exchange(engine_, engine);
        suspendedDiscarder_ = nullptr;
    }
    // An engine replaced without a detach is let go of on the worker: its end joins its threads.
    worker_.run([engine = std::move(engine), previous = std::move(previous)]() mutable {
        previous.reset();
        engine->restorePersisted();
    });
}

TransferQueueLifecycle::Suspension TransferQueueLifecycle::detach(bool discardQueue) {
    auto promise = std::make_shared<std::promise<void>>();
    Suspension done = promise->get_future().share();
    std::unique_lock lock(mutex_);
    std::shared_ptr<QueueLifecycleEngine> engine = engine_ ? engine_ : suspendedEngine_;
    if (engine) {
        suspendedEngine_ = engine;
        engine_.reset();
        const std::int64_t generation = ++suspendGeneration_;
        lock.unlock();
        worker_.run([this, engine = std::move(engine), discardQueue, generation, promise] {
            const PromiseGuard guard{*promise};
            if (auto discarder = engine->queueDiscarder()) {
                const std::lock_guard held(mutex_);
                suspendedDiscarder_ = std::move(discarder);
            }
            engine->suspendForDisconnect(discardQueue);
            const std::lock_guard held(mutex_);
            // A newer detach may have started suspending this engine again; it clears it then.
            if (suspendGeneration_ == generation)
                suspendedEngine_.reset();
        });
        return done;
    }
    if (discardQueue && suspendedDiscarder_) {
        std::function<void()> discarder = std::exchange(suspendedDiscarder_, nullptr);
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

bool TransferQueueLifecycle::isAttached() const {
    const std::lock_guard lock(mutex_);
    return engine_ != nullptr;
}

bool TransferQueueLifecycle::hasSuspendingEngine() const {
    const std::lock_guard lock(mutex_);
    return suspendedEngine_ != nullptr;
}

bool TransferQueueLifecycle::hasStoredDiscarder() const {
    const std::lock_guard lock(mutex_);
    return suspendedDiscarder_ != nullptr;
}

}  // namespace velmora
