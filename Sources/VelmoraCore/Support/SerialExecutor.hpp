#pragma once

// Runs jobs one after another, in the order they were handed over, on one thread of its own. The
// thread starts with the first job, so an executor nobody has used yet costs none; one made with
// `Idle::endsThread` also lets its thread end whenever its queue runs empty (for rare, short
// calls that must not cost an idle tab a thread). A job that throws is dropped. `close` (and the
// destructor) runs what is left and joins; jobs handed over after it are dropped. `run` and
// `drain` from any thread; `close` and the destructor never from a job of the same executor.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

class SerialExecutor final {
public:
    /// What the thread does once the queue is empty: waits for the next job, or ends (the next
    /// job starts another).
    enum class Idle { keepsThread, endsThread };

    explicit SerialExecutor(Idle idle = Idle::keepsThread) : endsThreadWhenIdle_(idle == Idle::endsThread) {}
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    /// Queues `job` behind every job handed over before it.
    void run(std::function<void()> job);

    /// Returns once every job handed over before the call has run. Not on the GUI thread.
    void drain();
    /// The same, giving up after `timeout`; true when everything ran.
    bool drain(std::chrono::milliseconds timeout);

    /// Runs what is queued, then stops the thread and joins it.
    void close();

    /// Whether a thread runs or waits for jobs (tests count threads with it).
    [[nodiscard]] bool hasThread() const;

private:
    void loop(std::stop_token stop);
    [[nodiscard]] bool idleLocked() const { return jobs_.empty() && !running_; }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> jobs_;
    const bool endsThreadWhenIdle_;
    bool running_ = false;
    bool closed_ = false;
    /// The thread has left its loop; the next job joins it and starts another.
    bool threadEnded_ = false;
    std::jthread thread_;  // last: joined before the queue goes away
};

}  // namespace velmora
