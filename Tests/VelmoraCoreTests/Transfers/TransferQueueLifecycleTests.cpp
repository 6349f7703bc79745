/*
 * Checks the order in which queue engines are restored, suspended and discarded as they are
 * attached and detached. Each test hands fake engines to a lifecycle that runs over a serial
 * worker, waits on the suspension that detach returns, and compares one shared journal line by
 * line. The journal, and the promise where a test has one, are declared before the worker and the
 * lifecycle, so they are destroyed after them. That order matters because engines and discarders
 * hold a plain reference to the journal.
 */
#include "VelmoraCore/Transfers/TransferQueueLifecycle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "VelmoraCore/Support/SerialExecutor.hpp"

using namespace velmora;

namespace {

// What every engine did, in one order, and whether a restore ever overlapped a suspension.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    // A count and not a flag, so that one suspension ending would not hide another still running.
    // Guarded by the mutex, like the flag below.
    int suspending = 0;
    bool restoreDuringSuspension = false;

    void add(std::string line) {
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> read() {
        const std::lock_guard lock(mutex);
        return lines;
    }
};

// An engine that records its calls; its first suspension can be held until the test lets it go.
class FakeEngine final : public QueueLifecycleEngine {
public:
    FakeEngine(std::string name, Journal& journal, std::shared_future<void> hold = {})
        : name_(std::move(name)), journal_(journal), hold_(std::move(hold)) {}

    void restorePersisted() override {
        {
            // This scope must close before add is called: add locks the same mutex, which is not
            // recursive.
            const std::lock_guard lock(journal_.mutex);
            if (journal_.suspending > 0)
                journal_.restoreDuringSuspension = true;
        }
        journal_.add(name_ + " restore");
    }
    std::function<void()> queueDiscarder() override {
        // Copies the name and refers to the journal directly, without capturing the engine, so the
        // discarder still works after its engine is destroyed.
        return [name = name_, &journal = journal_] { journal.add(name + " discard"); };
    }
    void suspendForDisconnect(bool discardOwned) override {
        {
            // The lock is dropped before the wait below. If it were held, an overlapping restore
            // would block on the mutex and not be caught by the counter.
            const std::lock_guard lock(journal_.mutex);
            ++journal_.suspending;
        }
        if (hold_.valid())
            hold_.wait();
        // An empty future is not valid, so a second suspension of the same engine passes straight
        // through.
        hold_ = {};
        journal_.add(name_ + (discardOwned ? " suspend discarding" : " suspend keeping"));
        const std::lock_guard lock(journal_.mutex);
        --journal_.suspending;
    }

private:
    std::string name_;
    Journal& journal_;
    std::shared_future<void> hold_;
};

bool isReady(const TransferQueueLifecycle::Suspension& suspension) {
    return suspension.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Limits how long a broken lifecycle can hang a test; a passing run does not wait it out.
constexpr auto bound = std::chrono::seconds(30);

}  // namespace

TEST(TransferQueueLifecycle, ANewEngineRestoresOnlyAfterThePreviousSuspensionReturned) {
    Journal journal;
    std::promise<void> release;
    SerialExecutor worker;
    TransferQueueLifecycle lifecycle(worker);
    lifecycle.attach(std::make_shared<FakeEngine>("old", journal, release.get_future().share()));
    const auto suspension = lifecycle.detach(false);
    lifecycle.attach(std::make_shared<FakeEngine>("new", journal));
    EXPECT_FALSE(isReady(suspension));  // held inside the old engine's suspension
    release.set_value();
    ASSERT_EQ(suspension.wait_for(bound), std::future_status::ready);
    // The suspension being ready says nothing about the new engine's restore, which may still be
    // queued on the worker.
    lifecycle.drain();
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"old restore", "old suspend keeping", "new restore"}));
    EXPECT_FALSE(journal.restoreDuringSuspension);
    EXPECT_TRUE(lifecycle.isAttached());
}

TEST(TransferQueueLifecycle, ADiscardingDetachDuringAKeepingOneSuspendsTheSameEngineAgain) {
    Journal journal;
    std::promise<void> release;
    SerialExecutor worker;
    TransferQueueLifecycle lifecycle(worker);
    lifecycle.attach(std::make_shared<FakeEngine>("tab", journal, release.get_future().share()));
    const auto dropped = lifecycle.detach(false);  // the connection dropped
    const auto closed = lifecycle.detach(true);    // then the tab closed, before that finished
    release.set_value();
    // The keeping suspension comes first on the same engine, so once the discarding one is done
    // the earlier future must be ready too, without a further wait.
    ASSERT_EQ(closed.wait_for(bound), std::future_status::ready);
    EXPECT_TRUE(isReady(dropped));
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"tab restore", "tab suspend keeping", "tab suspend discarding"}));
    EXPECT_FALSE(lifecycle.hasSuspendingEngine());
}

TEST(TransferQueueLifecycle, AfterTheSuspensionTheStoredDiscarderRemovesTheEntriesOnce) {
    Journal journal;
    SerialExecutor worker;
    TransferQueueLifecycle lifecycle(worker);
    lifecycle.attach(std::make_shared<FakeEngine>("tab", journal));
    ASSERT_EQ(lifecycle.detach(false).wait_for(bound), std::future_status::ready);
    lifecycle.drain();
    EXPECT_FALSE(lifecycle.hasSuspendingEngine());
    EXPECT_TRUE(lifecycle.hasStoredDiscarder());

    // The engine is gone by now, so the journal gains "tab discard" from the stored function and
    // not "tab suspend discarding" from the engine.
    ASSERT_EQ(lifecycle.detach(true).wait_for(bound), std::future_status::ready);
    const auto third = lifecycle.detach(true);
    EXPECT_TRUE(isReady(third));  // nothing left to do
    lifecycle.drain();
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"tab restore", "tab suspend keeping", "tab discard"}));
}

TEST(TransferQueueLifecycle, AnAttachForgetsTheOldDiscarderSoTheNewEngineDiscardsItself) {
    Journal journal;
    SerialExecutor worker;
    TransferQueueLifecycle lifecycle(worker);
    lifecycle.attach(std::make_shared<FakeEngine>("first", journal));
    ASSERT_EQ(lifecycle.detach(false).wait_for(bound), std::future_status::ready);
    lifecycle.drain();
    // Attaching drops the first engine's discarder. The later discarding detach therefore reaches
    // the second engine itself, and no "first discard" line appears.
    lifecycle.attach(std::make_shared<FakeEngine>("second", journal));
    EXPECT_FALSE(lifecycle.hasStoredDiscarder());
    ASSERT_EQ(lifecycle.detach(true).wait_for(bound), std::future_status::ready);
    lifecycle.drain();
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"first restore", "first suspend keeping",
                                                        "second restore", "second suspend discarding"}));
    EXPECT_TRUE(isReady(TransferQueueLifecycle(worker).detach(true)));  // never attached
}
