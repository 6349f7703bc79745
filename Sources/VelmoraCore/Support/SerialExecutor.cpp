#include "VelmoraCore/Support/SerialExecutor.hpp"

namespace velmora {

SerialExecutor::~SerialExecutor() {
    close();
}

void SerialExecutor::run(std::function<void()> job) {
    std::jthread ended;
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return;
        jobs_.push_back(std::move(job));
        if (!thread_.joinable() || threadEnded_) {
            ended = std::move(thread_);
            threadEnded_ = false;
            thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
        }
    }
    changed_.notify_all();
    // `ended` is joined here: it has left its loop and only returns.
}

void SerialExecutor::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return idleLocked(); });
}

bool SerialExecutor::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return idleLocked(); });
}

void SerialExecutor::close() {
    std::jthread thread;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

bool SerialExecutor::hasThread() const {
    const std::lock_guard lock(mutex_);
    return thread_.joinable() && !threadEnded_;
}

void SerialExecutor::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop still runs every job handed over: they release what must not leak.
        changed_.wait(lock, stop, [&] { return !jobs_.empty() || endsThreadWhenIdle_; });
        if (jobs_.empty()) {
            threadEnded_ = true;
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Nobody waits for the job's result here; a job that must report does it itself.
        }
        job = nullptr;  // captured objects die here, off the caller's thread
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora
