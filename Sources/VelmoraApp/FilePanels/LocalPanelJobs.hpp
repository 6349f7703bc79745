#pragma once

// The local panel's ways off the GUI thread: listings and quick questions on one serial executor,
// changes to the disk (copies of drops, the trash, renames, permissions) on a second, so that a
// long copy never holds a listing up. Each executor answers through runThenAnswer, in the order
// its jobs ran; an answer whose panel is gone is dropped. Nothing waits on the GUI thread: when
// the panel goes, its jobs are asked to stop and the executors finish on the background reaper.
// GUI thread only.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include <QObject>

#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/SerialExecutor.hpp"

namespace velmora {

class LocalPanelJobs final {
public:
    /// Which executor a job runs on.
    enum class Lane { listing, change };

    LocalPanelJobs(QObject* receiver, BackgroundReaper& reaper) : receiver_(receiver), reaper_(reaper) {}

    ~LocalPanelJobs() {
        closing_.request_stop();
        reaper_.run([listings = std::shared_ptr<SerialExecutor>(std::move(listings_)),
                     changes = std::shared_ptr<SerialExecutor>(std::move(changes_))]() mutable {
            listings.reset();
            changes.reset();
        });
    }

    LocalPanelJobs(const LocalPanelJobs&) = delete;
    LocalPanelJobs& operator=(const LocalPanelJobs&) = delete;

    /// Runs `work` on `lane`; `done` gets its result or its failure on the GUI thread, unless the
    /// receiver is gone. The returned source stops the job (it checks the token), as the panel's
    /// end does.
    template <typename Result>
    std::stop_source run(Lane lane, std::function<Result(std::stop_token)> work,
                         std::function<void(Result, std::exception_ptr)> done) {
        std::stop_source stop;
        auto link = std::make_shared<std::stop_callback<std::function<void()>>>(
            closing_.get_token(), std::function<void()>([stop]() mutable { stop.request_stop(); }));
        runThenAnswer<QObject>(lane == Lane::listing ? *listings_ : *changes_, receiver_,
                               [work = std::move(work), done = std::move(done), token = stop.get_token(),
                                link = std::move(link)]() -> std::function<void(QObject&)> {
                                   Result result{};
                                   std::exception_ptr failure;
                                   try {
                                       result = work(token);
                                   } catch (...) {
                                       failure = std::current_exception();
                                   }
                                   return [done, result = std::move(result), failure](QObject&) mutable {
                                       done(std::move(result), failure);
                                   };
                               });
        return stop;
    }

private:
    QObject* receiver_;
    BackgroundReaper& reaper_;
    std::stop_source closing_;
    std::unique_ptr<SerialExecutor> listings_ = std::make_unique<SerialExecutor>();
    std::unique_ptr<SerialExecutor> changes_ = std::make_unique<SerialExecutor>();
};

}  // namespace velmora
