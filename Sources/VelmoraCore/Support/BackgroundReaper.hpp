#pragma once

// Lets go of objects whose last release may wait (a writer thread to join, a shell to end) on a
// thread of its own, so that the GUI thread never waits for them. Jobs run in the order they
// were handed over; the destructor runs what is left and joins. Any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

class BackgroundReaper final {
public:
    /// The process's reaper, made on first use; it finishes its jobs when the process exits.
    static BackgroundReaper& shared();

    BackgroundReaper();
    ~BackgroundReaper();
    BackgroundReaper(const BackgroundReaper&) = delete;
    BackgroundReaper& operator=(const BackgroundReaper&) = delete;

    /// Runs `job` on the reaper's thread; a job that throws is dropped.
    void run(std::function<void()> job);

    /// Returns once every job handed over before the call has run. Not on the GUI thread.
    void drain();
    /// The same, giving up after `timeout`; true when everything ran.
    bool drain(std::chrono::milliseconds timeout);

private:
    void loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::jthread thread_;  // last: joined before the queue goes away
};

}  // namespace velmora
