#pragma once

// The program's small wrapper around an update framework: it starts the framework once, forwards
// the menu's check, writes a log line for every event the framework reports, and retries a failed
// check twice, after 30 s and after 180 s. The framework and the clock are interfaces, so the
// wrapper runs against the real feed checker and against fakes alike. Its state is touched on the
// main thread only (the scheduler's `onMain` gets there).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// A framework error and the errors beneath it.
struct UpdateError {
    std::string domain{};
    long code = 0;
    std::string description{};
    /// Empty when there is none.
    std::string failureReason{};
    std::shared_ptr<const UpdateError> underlying{};
};

struct FoundUpdate {
    std::string displayVersion;
    /// The build number.
    std::string version;
};

class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;
    virtual void didFindValidUpdate(const FoundUpdate& update) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbort(const UpdateError& error) = 0;
    virtual void willScheduleCheck(double seconds) = 0;
};

/// What the wrapper asks of the framework; the delegate's callbacks may come on any thread.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    virtual void setDelegate(UpdateFrameworkDelegate* delegate) = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;
    /// An error when it cannot start.
    virtual std::optional<UpdateError> start() = 0;
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
};

class UpdateScheduler {
public:
    virtual ~UpdateScheduler() = default;
    /// Runs `task` on the main thread after `seconds`.
    virtual void after(double seconds, std::function<void()> task) = 0;
    /// Runs `task` on the main thread soon.
    virtual void onMain(std::function<void()> task) = 0;
};

class SoftwareUpdater final : public UpdateFrameworkDelegate {
public:
    static constexpr std::array<double, 2> retryDelays{30.0, 180.0};
    static constexpr double checkInterval = 3600.0;

    /// `log` gets every line (the default writes to the diagnostic log).
    SoftwareUpdater(std::function<std::unique_ptr<UpdateFramework>()> makeFramework,
                    UpdateScheduler& scheduler, std::function<void(const std::string&)> log = {});
    ~SoftwareUpdater() override;

    void start();
    /// The menu's check. When it starts none, what the window should say instead: a build whose
    /// framework could not start (no feed configured) checks for no updates at all.
    std::optional<std::string> checkForUpdates();
    [[nodiscard]] int retryIndex() const { return retryIndex_; }
    [[nodiscard]] UpdateFramework* framework() const { return framework_.get(); }

    /// One line for an error and at most three errors beneath it.
    [[nodiscard]] static std::string describe(const UpdateError& error, int depth = 0);

    // UpdateFrameworkDelegate.
    void didFindValidUpdate(const FoundUpdate& update) override;
    void didNotFindUpdate() override;
    void didAbort(const UpdateError& error) override;
    void willScheduleCheck(double seconds) override;

private:
    void scheduleRetryAfterFailure();
    void log(const std::string& message) const;

    std::function<std::unique_ptr<UpdateFramework>()> makeFramework_;
    UpdateScheduler& scheduler_;
    std::function<void(const std::string&)> sink_;
    std::unique_ptr<UpdateFramework> framework_;
    std::optional<UpdateError> startError_;
    int retryIndex_ = 0;
    /// Delayed tasks hold it weakly: nothing runs after the wrapper is gone.
    std::shared_ptr<SoftwareUpdater*> self_ = std::make_shared<SoftwareUpdater*>(this);
};

}  // namespace velmora
