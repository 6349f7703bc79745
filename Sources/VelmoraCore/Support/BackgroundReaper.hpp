#pragma once

// Lets go of objects whose last release may wait (a writer thread to join, a shell to end) on a
// thread of its own, so that the GUI thread never waits for them. Jobs run in the order they
// were handed over; the destructor runs what is left and joins. Any thread.

#include <chrono>
#include <functional>

#include "VelmoraCore/Support/SerialExecutor.hpp"

namespace velmora {

class BackgroundReaper final {
public:
    /// The process's reaper, made on first use; it finishes its jobs when the process exits.
    static BackgroundReaper& shared();

    BackgroundReaper() = default;
    BackgroundReaper(const BackgroundReaper&) = delete;
    BackgroundReaper& operator=(const BackgroundReaper&) = delete;

    /// Runs `job` on the reaper's thread; a job that throws is dropped.
    void run(std::function<void()> job) { executor_.run(std::move(job)); }

    /// Returns once every job handed over before the call has run. Not on the GUI thread.
    void drain() { executor_.drain(); }
    /// The same, giving up after `timeout`; true when everything ran.
    bool drain(std::chrono::milliseconds timeout) { return executor_.drain(timeout); }

private:
    SerialExecutor executor_;
};

}  // namespace velmora
