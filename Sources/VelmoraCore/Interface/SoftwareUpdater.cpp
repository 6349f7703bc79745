/*
 * Runs an update framework obtained from a factory and acts as its delegate. Callbacks log where
 * they arrive, but changes to `retryIndex_` are posted to the main thread. An aborted check leads
 * to a delayed background check, whose own failure comes back through `didAbort` and uses the next
 * delay; a completed check resets the sequence. `start` must come before any manual check can go
 * through.
 */
#include "VelmoraCore/Interface/SoftwareUpdater.hpp"

#include "VelmoraCore/Interface/Diag.hpp"

namespace velmora {

namespace {

std::string wholeSeconds(double seconds) {
    return std::to_string(static_cast<long long>(seconds));
}

}  // namespace

SoftwareUpdater::SoftwareUpdater(std::function<std::unique_ptr<UpdateFramework>()> makeFramework,
                                 UpdateScheduler& scheduler, std::function<void(const std::string&)> log)
    : makeFramework_(std::move(makeFramework)), scheduler_(scheduler), sink_(std::move(log)) {}

// Members declared after `framework_`, such as `self_`, are destroyed before it, so the delegate
// is cleared first to keep the framework from calling into a half-destroyed object.
SoftwareUpdater::~SoftwareUpdater() {
    if (framework_)
        framework_->setDelegate(nullptr);
}

void SoftwareUpdater::log(const std::string& message) const {
    if (sink_) {
        sink_(message);
        return;
    }
    Diag::log([&] { return "[Updater] " + message; });
}

void SoftwareUpdater::start() {
    framework_ = makeFramework_();
    if (!framework_)
        return;
    // Set before `start`, so that events reported while starting already reach this object.
    framework_->setDelegate(this);
    framework_->setAutomaticallyChecksForUpdates(true);
    framework_->setUpdateCheckInterval(checkInterval);
    startError_ = framework_->start();
    if (startError_) {
        log("更新器启动失败：" + startError_->description);
        return;
    }
    log("更新器已启动（间隔 " + wholeSeconds(checkInterval / 3600) + "h，自动检查开启）");
}

std::optional<std::string> SoftwareUpdater::checkForUpdates() {
    // Tested first because `framework_` still exists after a failed start and would otherwise lead
    // to the "busy" answer.
    if (startError_) {
        log("忽略手动检查：更新器未启动");
        return "此版本不检查更新：" + startError_->description + "。";
    }
    if (!framework_ || !framework_->canCheckForUpdates()) {
        log("忽略手动检查：更新器未就绪或正忙");
        return std::string(framework_ ? "正在检查更新，请稍候。" : "更新器尚未就绪，请稍后再试。");
    }
    log("手动检查更新");
    framework_->checkForUpdates();
    return std::nullopt;
}

std::string SoftwareUpdater::describe(const UpdateError& error, int depth) {
    std::string line = error.domain + "#" + std::to_string(error.code) + " " + error.description;
    if (!error.failureReason.empty())
        line += " / " + error.failureReason;
    // Depths 0, 1 and 2 descend and depth 3 does not, which also ends a chain of errors that loops
    // back on itself.
    if (error.underlying && depth <= 2)
        line += " ← " + describe(*error.underlying, depth + 1);
    return line;
}

void SoftwareUpdater::didFindValidUpdate(const FoundUpdate& update) {
    log("发现更新 " + update.displayVersion + "（build " + update.version + "）");
    // Locking keeps only the stored pointer alive, not the updater, so the updater must be
    // destroyed on the main thread, where these tasks run.
    scheduler_.onMain([weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock())
            (*self)->retryIndex_ = 0;
    });
}

void SoftwareUpdater::didNotFindUpdate() {
    log("检查完成：已是最新版本");
    scheduler_.onMain([weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock())
            (*self)->retryIndex_ = 0;
    });
}

void SoftwareUpdater::didAbort(const UpdateError& error) {
    log("检查失败：" + describe(error, 0));
    scheduler_.onMain([weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock())
            (*self)->scheduleRetryAfterFailure();
    });
}

void SoftwareUpdater::willScheduleCheck(double seconds) {
    log("检查已排期，将在 " + wholeSeconds(seconds) + " 秒后执行");
}

void SoftwareUpdater::scheduleRetryAfterFailure() {
    // The bound goes with the two entries of `retryDelays`: index 0 waits 30 s, index 1 waits 180
    // s, and index 2 stops here until a completed check resets it. Change both together.
    if (retryIndex_ > 1) {
        log("补查次数已用尽，等待下一个检查周期");
        return;
    }
    const double delay = retryDelays[static_cast<std::size_t>(retryIndex_)];
    ++retryIndex_;
    log("将在 " + wholeSeconds(delay) + " 秒后补查");
    scheduler_.after(delay, [weak = std::weak_ptr(self_)] {
        const auto self = weak.lock();
        if (!self || !(*self)->framework_)
            return;
        SoftwareUpdater& updater = **self;
        // Asked again now because another check may have begun during the delay. A skipped retry
        // has still used up its delay.
        if (updater.framework_->canCheckForUpdates()) {
            updater.log("执行补查");
            updater.framework_->checkForUpdatesInBackground();
        } else {
            updater.log("补查跳过：更新器正忙");
        }
    });
}

}  // namespace velmora
