#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using Line = TransferNotifier::LogLine;

namespace {

TransferTask task(TransferState state, TransferDirection direction, std::uint64_t bytes, int files = 1,
                  std::optional<std::string> error = std::nullopt) {
    TransferTask made;
    made.id = TransferID::make();
    made.state = state;
    made.direction = direction;
    made.progress.bytesDone = bytes;
    made.progress.filesDone = files;
    made.progress.filesTotal = files;
    made.progress.currentFile = "folder/report.txt";
    made.errorMessage = std::move(error);
    return made;
}

// Feeds the running form of `tasks`, then the finished form, and returns what the second gives.
std::optional<TransferNotifier::Report> finish(TransferNotifier& notifications,
                                               const std::vector<TransferTask>& tasks, bool active) {
    std::vector<TransferTask> running = tasks;
    for (TransferTask& each : running)
        each.state = TransferState::transferring;
    EXPECT_FALSE(notifications.handle(running, active));
    return notifications.handle(tasks, active);
}

}  // namespace

TEST(TransferNotifier, ASingleBatchNamesItsDirectionAndSummary) {
    using enum TransferState;
    using enum TransferDirection;
    TransferNotifier notifications;
    const auto sent = finish(notifications, {task(completed, upload, 1536)}, false);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->lines, (std::vector<Line>{{"传输完成", "上传｜1/1 个文件｜1.5 KB"}}));
    EXPECT_EQ(sent->title, "上传完成");
    EXPECT_EQ(sent->body, "report.txt · 1.5 KB");

    TransferNotifier other;
    const auto lost = finish(other, {task(failed, download, 0, 1, std::nullopt)}, false);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->lines, (std::vector<Line>{{"传输失败", "下载｜1/1 个文件｜0 B｜失败：未知原因"}}));
    EXPECT_EQ(lost->title, "下载失败");
    EXPECT_EQ(lost->body, "report.txt");
    EXPECT_EQ(TransferNotifier::summary(task(failed, download, 2048, 3, "权限不足")),
              "3/3 个文件 · 2.0 KB · 权限不足");

    TransferTask skipping = task(completed, download, 2048, 7);
    skipping.progress.filesSkipped = 4;
    EXPECT_EQ(TransferNotifier::report({skipping}).lines,
              (std::vector<Line>{{"传输完成", "下载｜7/7 个文件｜2.0 KB｜跳过 4 个链接或特殊文件"}}));
    EXPECT_EQ(TransferNotifier::summary(skipping), "7/7 个文件 · 2.0 KB · 跳过 4 个链接或特殊文件");
    // Entries left out for their names are told with why and which, in the log and the notification.
    skipping.progress.namesSkipped.add(SkippedRemoteEntries::Reason::invalidName, "../evil");
    EXPECT_EQ(TransferNotifier::report({skipping}).lines,
              (std::vector<Line>{{"传输完成",
                                  "下载｜7/7 个文件｜2.0 KB｜跳过 4 个链接或特殊文件｜"
                                  "跳过 1 个名称非法的条目：../evil"}}));
    EXPECT_EQ(TransferNotifier::summary(skipping),
              "7/7 个文件 · 2.0 KB · 跳过 4 个链接或特殊文件 · 跳过 1 个名称非法的条目：../evil");

    // A retry, or a run after a restart, says how many files were there already.
    TransferTask again = task(completed, download, 2048, 2014);
    again.progress.filesAlreadyThere = 2013;
    EXPECT_EQ(
        TransferNotifier::report({again}).lines,
        (std::vector<Line>{{"传输完成", "下载｜2014/2014 个文件｜2.0 KB｜2013 个文件此前已传完，未再传输"}}));
    EXPECT_EQ(TransferNotifier::summary(again),
              "2014/2014 个文件 · 2.0 KB · 2013 个文件此前已传完，未再传输");
}

TEST(TransferNotifier, SeveralBatchesAreOneNotificationCountingFailures) {
    using enum TransferState;
    using enum TransferDirection;
    TransferNotifier notifications;
    const auto report = finish(notifications,
                               {task(completed, upload, 1024), task(failed, upload, 512, 2, "连接已关闭"),
                                task(completed, download, 512)},
                               false);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->lines.size(), 3u);
    EXPECT_EQ(report->lines[1], (Line{"传输失败", "上传｜2/2 个文件｜512 B｜失败：连接已关闭"}));
    EXPECT_EQ(report->title, "传输结束，1 个批次失败");
    EXPECT_EQ(report->body, "3 个批次 · 2.0 KB");
    EXPECT_EQ(TransferNotifier::report({task(completed, upload, 1), task(completed, download, 1)}).title,
              "传输完成");
}

TEST(TransferNotifier, ForegroundFinishesAreLoggedNotAnnouncedCancelledOnesOnlyLoggedAndEachTaskOnce) {
    // A batch resumed, restored after a restart or retried ends while the program is in front:
    // its completion never reached the log.
    using enum TransferState;
    using enum TransferDirection;
    TransferNotifier notifications;
    TransferTask done = task(completed, upload, 10);
    const auto logged = finish(notifications, {done}, true);
    ASSERT_TRUE(logged);
    EXPECT_FALSE(logged->announce);
    EXPECT_EQ(logged->lines, (std::vector<Line>{{"传输完成", "上传｜1/1 个文件｜10 B"}}));
    // Switching away afterwards does not report it late.
    EXPECT_FALSE(notifications.handle({done}, false));

    // A paused task that is resumed and completes is logged when it completes.
    TransferTask resumed = task(paused, download, 0, 3);
    EXPECT_FALSE(notifications.handle({done, resumed}, true));
    resumed.state = transferring;
    EXPECT_FALSE(notifications.handle({done, resumed}, true));
    resumed.state = completed;
    resumed.progress.bytesDone = 3072;
    const auto resumedLine = notifications.handle({done, resumed}, true);
    ASSERT_TRUE(resumedLine);
    EXPECT_EQ(resumedLine->lines, (std::vector<Line>{{"传输完成", "下载｜3/3 个文件｜3.0 KB"}}));

    // A cancel is logged (it used to leave no line) but never announced.
    TransferNotifier background;
    const auto cancel = finish(background, {task(cancelled, upload, 10)}, false);
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->announce);
    EXPECT_EQ(cancel->lines, (std::vector<Line>{{"传输已取消", "上传｜1/1 个文件｜10 B"}}));
    TransferTask later = task(completed, download, 10);
    EXPECT_TRUE(finish(background, {later}, false));
    EXPECT_FALSE(background.handle({later}, false));
}

TEST(TransferNotifier, EveryFailureIsLoggedButOnlyBackgroundOnesAreAnnounced) {
    // A disk-full failure in the foreground once reached the status strip but not the log.
    using enum TransferState;
    using enum TransferDirection;
    TransferNotifier notifications;
    const TransferTask full = task(failed, download, 5, 1, "本地文件读写失败：No space left on device");
    const auto report = finish(notifications, {full, task(completed, upload, 10)}, true);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->announce);
    EXPECT_EQ(report->lines, (std::vector<Line>{{"传输失败",
                                                 "下载｜1/1 个文件｜5 B｜失败：本地文件读写失败：No space "
                                                 "left on device"},
                                                {"传输完成", "上传｜1/1 个文件｜10 B"}}));
    EXPECT_FALSE(notifications.handle({full}, true));  // once

    // In the background the failure is announced and logged once, not twice.
    TransferNotifier background;
    const auto announced = finish(background, {full}, false);
    ASSERT_TRUE(announced);
    EXPECT_TRUE(announced->announce);
    EXPECT_EQ(announced->lines.size(), 1u);
}

// A transfer that began a file over instead of continuing its partial file says so in the log
// when it does (once), and its completion line says so too.
TEST(TransferNotifier, AFileBegunOverIsLoggedOnceAndInTheCompletion) {
    using enum TransferState;
    using enum TransferDirection;
    TransferNotifier notifications;
    TransferTask running = task(transferring, upload, 10);
    EXPECT_FALSE(notifications.handle({running}, true));
    running.startedOverBecause = "本地文件在上次传输之后有过改动";
    const auto said = notifications.handle({running}, true);
    ASSERT_TRUE(said);
    EXPECT_FALSE(said->announce);
    EXPECT_EQ(said->lines,
              (std::vector<Line>{{"从头重传", "上传｜folder/report.txt｜本地文件在上次传输之后有过改动"}}));
    EXPECT_FALSE(notifications.handle({running}, true));

    TransferTask done = running;
    done.state = completed;
    const auto finished = notifications.handle({done}, false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->lines,
              (std::vector<Line>{
                  {"传输完成", "上传｜1/1 个文件｜10 B｜已从头重传：本地文件在上次传输之后有过改动"}}));
}

TEST(TransferNotifier, MarkupIsEscaped) {
    EXPECT_EQ(TransferNotifier::escapeMarkup("<b>a & 'b'\"</b>"),
              "&lt;b&gt;a &amp; &apos;b&apos;&quot;&lt;/b&gt;");
}
