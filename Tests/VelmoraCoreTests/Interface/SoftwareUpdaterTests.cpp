#include "VelmoraCore/Interface/SoftwareUpdater.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct FakeFramework final : UpdateFramework {
    UpdateFrameworkDelegate* delegate = nullptr;
    std::optional<UpdateError> startError;
    bool automatic = false;
    double interval = 0;
    bool canCheck = true;
    int userChecks = 0;
    int backgroundChecks = 0;

    void setDelegate(UpdateFrameworkDelegate* d) override { delegate = d; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void setUpdateCheckInterval(double seconds) override { interval = seconds; }
    std::optional<UpdateError> start() override { return startError; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
};

// Runs main-thread tasks when told; remembers delayed ones with their delays.
struct FakeScheduler final : UpdateScheduler {
    std::deque<std::function<void()>> soon;
    std::vector<std::pair<double, std::function<void()>>> later;
    void after(double seconds, std::function<void()> task) override {
        later.emplace_back(seconds, std::move(task));
    }
    void onMain(std::function<void()> task) override { soon.push_back(std::move(task)); }
    void drain() {
        while (!soon.empty()) {
            auto task = std::move(soon.front());
            soon.pop_front();
            task();
        }
    }
};

struct UpdaterFixture {
    FakeScheduler scheduler;
    std::vector<std::string> lines;
    FakeFramework* framework = nullptr;
    std::optional<UpdateError> startError;
    SoftwareUpdater updater{[this] {
                                auto made = std::make_unique<FakeFramework>();
                                made->startError = startError;
                                framework = made.get();
                                return made;
                            },
                            scheduler, [this](const std::string& line) { lines.push_back(line); }};
    void fail() {
        framework->delegate->didAbort({.domain = "feed", .code = 2, .description = "连接被拒绝"});
        scheduler.drain();
    }
};

TEST(SoftwareUpdater, StartsOnceAndLogsTheOutcome) {
    UpdaterFixture f;
    f.updater.start();
    EXPECT_TRUE(f.framework->automatic);
    EXPECT_EQ(f.framework->interval, 3600.0);
    EXPECT_EQ(f.lines, std::vector<std::string>{"更新器已启动（间隔 1h，自动检查开启）"});

    UpdaterFixture unconfigured;
    unconfigured.startError = UpdateError{.domain = "feed", .code = 1, .description = "未配置更新源"};
    unconfigured.updater.start();
    // The window says so instead of a check that never reports.
    EXPECT_EQ(unconfigured.updater.checkForUpdates(), "此版本不检查更新：未配置更新源。");
    EXPECT_EQ(unconfigured.framework->userChecks, 0);
    EXPECT_EQ(unconfigured.lines,
              (std::vector<std::string>{"更新器启动失败：未配置更新源", "忽略手动检查：更新器未启动"}));
}

TEST(SoftwareUpdater, WithoutASinkNothingGoesToStandardError) {
    FakeScheduler scheduler;
    SoftwareUpdater updater([] { return std::make_unique<FakeFramework>(); }, scheduler);
    testing::internal::CaptureStderr();
    updater.start();
    EXPECT_FALSE(updater.checkForUpdates());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SoftwareUpdater, ManualCheckOnlyWhenTheFrameworkMay) {
    UpdaterFixture f;
    EXPECT_EQ(f.updater.checkForUpdates(), "更新器尚未就绪，请稍后再试。");  // before start
    f.updater.start();
    f.framework->canCheck = false;
    EXPECT_EQ(f.updater.checkForUpdates(), "正在检查更新，请稍候。");
    f.framework->canCheck = true;
    EXPECT_FALSE(f.updater.checkForUpdates());
    EXPECT_EQ(f.framework->userChecks, 1);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"忽略手动检查：更新器未就绪或正忙",
                                                 "更新器已启动（间隔 1h，自动检查开启）",
                                                 "忽略手动检查：更新器未就绪或正忙", "手动检查更新"}));
}

TEST(SoftwareUpdater, FailuresRetryAfter30And180SecondsThenWaitAndASuccessResets) {
    UpdaterFixture f;
    f.updater.start();
    f.lines.clear();
    f.fail();
    f.fail();
    f.fail();
    ASSERT_EQ(f.scheduler.later.size(), 2u);
    EXPECT_EQ(f.scheduler.later[0].first, 30.0);
    EXPECT_EQ(f.scheduler.later[1].first, 180.0);
    EXPECT_EQ(f.lines,
              (std::vector<std::string>{
                  "检查失败：feed#2 连接被拒绝", "将在 30 秒后补查", "检查失败：feed#2 连接被拒绝",
                  "将在 180 秒后补查", "检查失败：feed#2 连接被拒绝", "补查次数已用尽，等待下一个检查周期"}));

    // A retry that finds the framework busy skips and schedules nothing.
    f.lines.clear();
    f.framework->canCheck = false;
    f.scheduler.later[0].second();
    f.framework->canCheck = true;
    f.scheduler.later[1].second();
    EXPECT_EQ(f.framework->backgroundChecks, 1);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"补查跳过：更新器正忙", "执行补查"}));
    EXPECT_EQ(f.scheduler.later.size(), 2u);

    for (const bool found : {true, false}) {
        found ? f.framework->delegate->didFindValidUpdate({"1.4", "140"})
              : f.framework->delegate->didNotFindUpdate();
        f.scheduler.drain();
        EXPECT_EQ(f.updater.retryIndex(), 0);
        f.fail();
        EXPECT_EQ(f.scheduler.later.back().first, 30.0);
    }
    f.framework->delegate->willScheduleCheck(3599.9);
    EXPECT_EQ(f.lines.back(), "检查已排期，将在 3599 秒后执行");
    EXPECT_NE(std::find(f.lines.begin(), f.lines.end(), "发现更新 1.4（build 140）"), f.lines.end());
}

TEST(SoftwareUpdater, RetriesDoNothingOnceTheWrapperIsGone) {
    FakeScheduler scheduler;
    FakeFramework* framework = nullptr;
    {
        SoftwareUpdater updater(
            [&] {
                auto made = std::make_unique<FakeFramework>();
                framework = made.get();
                return made;
            },
            scheduler, [](const std::string&) {});
        updater.start();
        updater.didAbort({.domain = "feed", .code = 1, .description = "x"});
        scheduler.drain();
        ASSERT_EQ(scheduler.later.size(), 1u);
    }
    scheduler.later[0].second();  // must not touch the freed wrapper
}

TEST(SoftwareUpdater, DescribesTheTopErrorAndAtMostThreeBeneath) {
    auto chain = [](int depth) {
        std::shared_ptr<const UpdateError> error;
        for (int i = depth; i >= 0; --i)
            error = std::make_shared<UpdateError>(UpdateError{.domain = "d" + std::to_string(i),
                                                              .code = i,
                                                              .description = "e" + std::to_string(i),
                                                              .failureReason = i == 1 ? "原因" : "",
                                                              .underlying = error});
        return *error;
    };
    EXPECT_EQ(SoftwareUpdater::describe(chain(0)), "d0#0 e0");
    EXPECT_EQ(SoftwareUpdater::describe(chain(4)), "d0#0 e0 ← d1#1 e1 / 原因 ← d2#2 e2 ← d3#3 e3");
}

}  // namespace
}  // namespace velmora
