/*
 * Runs blocking jobs side by side on threads that share one queue under one mutex. Queuing a job
 * starts a thread only when the queue is longer than the idle count, and each thread lowers that
 * count while it works. Stopping lets the queue empty before the threads leave.
 */
#include "VelmoraCore/Support/JobThreads.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

struct JobThreads::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    // Threads not running a job, including those started but not yet serving. With 2 idle and 3
    // jobs queued, `run` starts a third thread.
    std::size_t idle = 0;
    bool stopping = false;

    static void serve(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            // An empty queue here means stopping, so queued jobs run before any thread leaves.
            if (state->jobs.empty())
                return;
            std::function<void()> job = std::move(state->jobs.front());
            state->jobs.pop_front();
            --state->idle;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Dropped, as the serial executor drops it: the thread serves the next.
            }
            // What the job holds goes outside the lock: it may be the owner, whose stop locks it.
            job = nullptr;
            lock.lock();
            ++state->idle;
        }
    }
};

JobThreads::JobThreads() : state_(std::make_shared<State>()) {}

JobThreads::~JobThreads() {
    stop();
}

bool JobThreads::run(std::function<void()> job) {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping)
        return false;
    state_->jobs.push_back(std::move(job));
    if (state_->idle < state_->jobs.size()) {
        // Counted idle until it takes its first job.
        ++state_->idle;
        state_->threads.emplace_back([state = state_] { State::serve(state); });
    }
    state_->changed.notify_one();
    return true;
}

void JobThreads::stop() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Taken out under the lock but joined outside it, because the threads need the mutex to
        // finish. A second call finds none.
        threads.swap(state_->threads);
        state_->changed.notify_all();
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

}  // namespace velmora
