// The serial executor: one thread, started by the first job, that runs jobs in their order.

#include "VelmoraCore/Support/SerialExecutor.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

TEST(SerialExecutor, RunsJobsInTheirOrderOnOneLazilyStartedThreadAndSurvivesAThrowingJob) {
    SerialExecutor executor;
    EXPECT_FALSE(executor.hasThread());  // an executor nobody used costs no thread

    // The jobs write both vectors on the executor's thread, so each push happens under this lock.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int job = 0; job < 50; ++job) {
        executor.run([&, job] {
            const std::lock_guard lock(mutex);
            order.push_back(job);
            threads.push_back(std::this_thread::get_id());
        });
        // The throwing job is queued between jobs 10 and 11, so the 39 jobs after it show that the
        // thread outlived the exception.
        if (job == 10)
            executor.run([] { throw std::runtime_error("dropped"); });
    }
    // The checks below read the vectors without the lock, which works only because drain waits for
    // the queued jobs.
    executor.drain();
    EXPECT_TRUE(executor.hasThread());
    ASSERT_EQ(order.size(), 50u);
    for (int job = 0; job < 50; ++job)
        EXPECT_EQ(order[static_cast<std::size_t>(job)], job);
    for (const std::thread::id thread : threads) {
        EXPECT_EQ(thread, threads.front());
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(SerialExecutor, CloseRunsWhatIsQueuedAndDropsWhatComesAfter) {
    int ran = 0;
    {
        SerialExecutor executor;
        // The first job blocks on this gate while the test holds it, so the five counting jobs
        // pile up behind it in the queue.
        std::mutex gate;
        std::unique_lock held(gate);
        executor.run([&] { const std::lock_guard wait(gate); });
        for (int job = 0; job < 5; ++job)
            executor.run([&] { ++ran; });
        // The gate has to open before close, which runs the queue to its end and would otherwise
        // wait for a job that waits for this thread.
        held.unlock();
        executor.close();
        EXPECT_EQ(ran, 5);
        executor.run([&] { ++ran; });
        EXPECT_FALSE(executor.hasThread());
    }
    EXPECT_EQ(ran, 5);
}

TEST(SerialExecutor, AThreadThatEndsWhenIdleComesBackForTheNextJobAndKeepsEachCallersOrder) {
    SerialExecutor executor(SerialExecutor::Idle::endsThread);
    std::mutex mutex;
    std::vector<std::vector<int>> seen(4);
    for (int round = 0; round < 3; ++round) {
        // Callers on several threads hand jobs over while the thread runs dry and ends.
        std::vector<std::jthread> callers;
        for (std::size_t caller = 0; caller < seen.size(); ++caller)
            callers.emplace_back([&, caller, round] {
                // Rounds lie 1000 apart and jobs stay below 200, so a caller's values rise over
                // all rounds: round 2, job 5 gives 2005.
                for (int job = 0; job < 200; ++job)
                    executor.run([&, caller, value = round * 1000 + job] {
                        const std::lock_guard lock(mutex);
                        seen[caller].push_back(value);
                    });
            });
        // Destroying the jthreads joins them, so every job is handed over before drain is called.
        callers.clear();
        executor.drain();
        EXPECT_FALSE(executor.hasThread()) << "no thread while there is nothing to do";
    }
    for (const std::vector<int>& values : seen) {
        ASSERT_EQ(values.size(), 600u);
        EXPECT_TRUE(std::ranges::is_sorted(values));
    }
    executor.close();
    // If this job ran after close, it would empty the vector and the size below would be 0.
    executor.run([&] { seen.clear(); });
    EXPECT_EQ(seen.size(), 4u);
}
