/*
 * Moves blocking store calls onto one worker thread and carries each result back as a closure.
 * `run` queues a job holding its own copies of the store, the post function and the alive flag, so
 * a job touches no member of the lookup and can outlive it. With an empty `Post` there is no
 * worker and both steps happen inline.
 */
#include "VelmoraCore/Stores/CredentialLookup.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

struct CredentialLookup::Worker {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<std::jthread> thread;

    void loop(const std::stop_token& stop) {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                // A stop request ends the wait, but the result is still the predicate's, so jobs
                // left in the queue would run before the loop ends. The destructor therefore
                // clears them before it asks for the stop.
                if (!changed.wait(lock, stop, [this] { return !jobs.empty(); }))
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A job reports its own failures through its answer; nothing may end the worker.
            }
        }
    }
};

CredentialLookup::CredentialLookup(CredentialStore store, Post post)
    : store_(std::move(store)), post_(std::move(post)), alive_(std::make_shared<bool>(true)) {
    if (!post_)
        return;
    worker_ = std::make_shared<Worker>();
    worker_->thread = std::make_shared<std::jthread>(
        [worker = worker_](const std::stop_token& stop) { worker->loop(stop); });
}

CredentialLookup::~CredentialLookup() {
    *alive_ = false;
    if (!worker_)
        return;
    std::shared_ptr<std::jthread> thread;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->jobs.clear();
        // The worker owns the thread and the thread's closure owns the worker; moving the thread
        // out breaks that cycle.
        thread = std::move(worker_->thread);
    }
    thread->request_stop();
    // A keyring call in flight may hold the worker for many seconds: join it elsewhere.
    BackgroundReaper::shared().run([thread] { thread->join(); });
}

void CredentialLookup::run(std::function<std::function<void()>(const CredentialStore&)> work) {
    if (!worker_) {
        // Exceptions from `work` reach the caller here, whereas on the worker the loop swallows
        // them.
        if (auto answer = work(store_))
            answer();
        return;
    }
    auto job = [store = store_, post = post_, alive = alive_, work = std::move(work)] {
        std::function<void()> answer = work(store);
        if (!answer)
            return;
        post([alive, answer = std::move(answer)] {
            // A plain bool is enough because `Post` delivers on the thread that also destroys the
            // lookup.
            if (*alive)
                answer();
        });
    };
    const std::lock_guard lock(worker_->mutex);
    worker_->jobs.push_back(std::move(job));
    worker_->changed.notify_one();
}

void CredentialLookup::read(const SessionProfile& profile, CredentialKind kind,
                            std::function<void(const CredentialReadResult&)> answer) {
    run([profile, kind, answer = std::move(answer)](const CredentialStore& store) -> std::function<void()> {
        return [result = store.read(profile, kind), answer] { answer(result); };
    });
}

}  // namespace velmora
