#pragma once

// The background threads of the local file panel: each job (a folder listing, a drop, a file
// operation) runs on a thread of its own, and its answer comes back to the GUI thread through a
// queued call on the receiver, which is dropped once the receiver is gone. The GUI thread never
// waits for a job: finished threads are joined when the next job starts, and threads still
// running when the owner goes away are handed to the background reaper. GUI thread only.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QObject>

#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

class LocalPanelJobs final {
public:
    LocalPanelJobs(QObject* receiver, BackgroundReaper& reaper)
        : sink_(std::make_shared<Sink>(receiver)), reaper_(reaper) {}

    ~LocalPanelJobs() {
        {
            const std::lock_guard lock(sink_->mutex);
            sink_->receiver = nullptr;
        }
        for (Job& job : jobs_) {
            job.thread->request_stop();
            if (job.finished->load())
                job.thread->join();
            else
                reaper_.run([thread = job.thread] { thread->join(); });
        }
    }

    LocalPanelJobs(const LocalPanelJobs&) = delete;
    LocalPanelJobs& operator=(const LocalPanelJobs&) = delete;

    /// Runs `work` off the GUI thread; `done` gets its result or its failure on the GUI thread,
    /// unless the receiver is gone. The returned source stops the job (it checks the token).
    template <typename Result>
    std::stop_source run(std::function<Result(std::stop_token)> work,
                         std::function<void(Result, std::exception_ptr)> done) {
        reapFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto thread = std::make_shared<std::jthread>(
            [sink = sink_, finished, work = std::move(work), done = std::move(done)](std::stop_token stop) {
                Result result{};
                std::exception_ptr failure;
                try {
                    result = work(stop);
                } catch (...) {
                    failure = std::current_exception();
                }
                {
                    // Posting under the lock keeps the receiver alive until the call is queued.
                    const std::lock_guard lock(sink->mutex);
                    if (sink->receiver != nullptr) {
                        QMetaObject::invokeMethod(
                            sink->receiver,
                            [done, result = std::move(result), failure]() mutable {
                                done(std::move(result), failure);
                            },
                            Qt::QueuedConnection);
                    }
                }
                finished->store(true);
            });
        std::stop_source source = thread->get_stop_source();
        jobs_.push_back({std::move(thread), std::move(finished)});
        return source;
    }

    /// Jobs whose thread has not been joined yet.
    [[nodiscard]] std::size_t pendingCount() const { return jobs_.size(); }

private:
    struct Sink {
        explicit Sink(QObject* owner) : receiver(owner) {}
        std::mutex mutex;
        QObject* receiver;
    };
    struct Job {
        std::shared_ptr<std::jthread> thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void reapFinished() {
        std::erase_if(jobs_, [](Job& job) {
            if (!job.finished->load())
                return false;
            job.thread->join();
            return true;
        });
    }

    std::shared_ptr<Sink> sink_;
    BackgroundReaper& reaper_;
    std::vector<Job> jobs_;
};

}  // namespace velmora
