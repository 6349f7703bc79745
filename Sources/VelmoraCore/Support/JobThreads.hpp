#pragma once

// Threads kept for jobs that may each block for long, all running at once: a job starts at once on
// an idle thread, or on a new one when none is idle, and a thread that finished waits for the next
// job instead of ending. For work that comes as many short jobs, where starting and joining a
// thread per job cost more than the job. `stop` (and the destructor) runs what is queued, then
// ends the threads and joins them; a job may drop the owner itself (its own thread is let go
// instead of joined). A job that throws is dropped. `run` from any thread.

#include <functional>
#include <memory>

namespace velmora {

class JobThreads final {
public:
    JobThreads();
    ~JobThreads();
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    /// Starts `job` now; false (and `job` dropped) once `stop` was called.
    bool run(std::function<void()> job);
    /// Takes no more jobs, waits for the running and queued ones, then ends the threads.
    void stop();

private:
    // Shared with the threads: one that outlives its owner (the owner dropped in one of its jobs)
    // touches only this.
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmora
