// Threads kept for jobs: every job starts at once, finished threads serve the next jobs, and the
// owner may be dropped by one of its own jobs.

#include "VelmoraCore/Support/JobThreads.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;

TEST(JobThreads, StartsEveryJobAtOnceAndServesLaterJobsOnThreadsItKept) {
    JobThreads threads;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool allStarted = false;
    std::set<std::thread::id> used;
    // Three jobs that each wait for the other two: they finish only if they run at once.
    for (int job = 0; job < 3; ++job) {
        threads.run([&] {
            std::unique_lock lock(mutex);
            used.insert(std::this_thread::get_id());
            ++started;
            changed.notify_all();
            allStarted = changed.wait_for(lock, 10s, [&] { return started == 3; }) || allStarted;
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started == 3; }));
    }
    // Later jobs, one after another and one that throws, run on threads that are already there.
    for (int job = 0; job < 30; ++job) {
        std::promise<void> done;
        threads.run([&, job] {
            {
                const std::lock_guard lock(mutex);
                used.insert(std::this_thread::get_id());
            }
            done.set_value();
            if (job == 5)
                throw std::runtime_error("dropped");
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready) << job;
    }
    threads.stop();
    EXPECT_TRUE(allStarted);
    // A job is handed over while the thread that ran the last one may still be on its way back;
    // then one more thread starts. Far fewer than a thread per job, however busy the machine.
    EXPECT_LE(used.size(), 8u);
    EXPECT_FALSE(used.contains(std::this_thread::get_id()));
}

TEST(JobThreads, StopRunsWhatIsQueuedAndAJobMayDropItsOwner) {
    std::atomic<int> ran{0};
    {
        JobThreads threads;
        for (int job = 0; job < 5; ++job) {
            threads.run([&] {
                std::this_thread::sleep_for(5ms);
                ++ran;
            });
        }
        threads.stop();
        EXPECT_EQ(ran.load(), 5);
        threads.run([&] { ++ran; });  // after stop: dropped
    }
    EXPECT_EQ(ran.load(), 5);

    // The owner's last reference goes with the job that holds it: its thread is let go, not joined.
    auto owner = std::make_shared<JobThreads>();
    std::promise<void> dropped;
    JobThreads& raw = *owner;
    raw.run([owner = std::move(owner), &dropped]() mutable {
        owner.reset();
        dropped.set_value();
    });
    EXPECT_EQ(dropped.get_future().wait_for(10s), std::future_status::ready);
}
