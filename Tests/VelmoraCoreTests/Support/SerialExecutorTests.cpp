// The serial executor: one thread, started by the first job, that runs jobs in their order.

#include "VelmoraCore/Support/SerialExecutor.hpp"

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

TEST(SerialExecutor, RunsJobsInTheirOrderOnOneLazilyStartedThreadAndSurvivesAThrowingJob) {
    SerialExecutor executor;
    EXPECT_FALSE(executor.hasThread());  // an executor nobody used costs no thread

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int job = 0; job < 50; ++job) {
        executor.run([&, job] {
            const std::lock_guard lock(mutex);
            order.push_back(job);
            threads.push_back(std::this_thread::get_id());
        });
        if (job == 10)
            executor.run([] { throw std::runtime_error("dropped"); });
    }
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
        std::mutex gate;
        std::unique_lock held(gate);
        executor.run([&] { const std::lock_guard wait(gate); });
        for (int job = 0; job < 5; ++job)
            executor.run([&] { ++ran; });
        held.unlock();
        executor.close();
        EXPECT_EQ(ran, 5);
        executor.run([&] { ++ran; });
        EXPECT_FALSE(executor.hasThread());
    }
    EXPECT_EQ(ran, 5);
}
