#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

BackgroundReaper& BackgroundReaper::shared() {
    static BackgroundReaper reaper;
    return reaper;
}

BackgroundReaper::BackgroundReaper() : thread_([this](std::stop_token stop) { loop(stop); }) {}

BackgroundReaper::~BackgroundReaper() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundReaper::run(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void BackgroundReaper::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

bool BackgroundReaper::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return jobs_.empty() && !running_; });
}

void BackgroundReaper::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop still runs every job handed over: they release what must not leak.
        changed_.wait(lock, stop, [&] { return !jobs_.empty(); });
        if (jobs_.empty())
            return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Nothing waits for a release; it has already been given up on.
        }
        job = nullptr;  // captured objects die here, off the caller's thread
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora
