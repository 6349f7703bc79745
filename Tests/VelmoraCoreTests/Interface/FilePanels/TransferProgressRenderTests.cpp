/*
 * Checks how a snapshot of transfer tasks becomes what the progress strip shows: a notice with
 * headline and details, a bar, the pause control and a request to reload. Tests build tasks with
 * the two helpers, hand them to render in order of creation together with a Memory, and compare
 * the Result. render records in that Memory what it has reported, so a test that follows transfers
 * over several snapshots passes the same one again, while independent cases start with a fresh
 * one. progressNotice, wholePercent and the pause texts are also checked directly, without a
 * snapshot.
 */
#include "VelmoraCore/Interface/FilePanels/TransferProgressRender.hpp"

#include <gtest/gtest.h>

using namespace velmora;
namespace Render = velmora::TransferProgressRender;
using Kind = TransferNotice::Kind;

namespace {

// The ID is made anew on each call, so a test that follows one transfer through several snapshots
// must copy or change the task it already holds; calling this again would give a different
// transfer.
TransferTask task(TransferState state, TransferDirection direction = TransferDirection::upload,
                  TransferProgress progress = {}) {
    TransferTask made;
    made.id = TransferID::make();
    made.state = state;
    made.direction = direction;
    made.progress = std::move(progress);
    return made;
}

// A total of nullopt (unknown) and a total of 0 are different inputs, and the percentage test
// covers both. The file counts keep their defaults, so a test that needs them sets them
// afterwards.
TransferProgress bytes(std::uint64_t done, std::optional<std::uint64_t> total) {
    TransferProgress progress;
    progress.bytesDone = done;
    progress.bytesTotal = total;
    return progress;
}

}  // namespace

// The cases fix the order of choice: a transferring or preparing task beats a paused one, and a
// paused one beats a queued one, wherever they stand in the snapshot. Among equals the first wins,
// as in the last case, where the queued download at index 1 is taken before the queued upload at
// index 2. Completed and failed tasks are passed over while another one is active or waiting.
TEST(TransferProgressRender, PicksTheCurrentTaskAndNamesItsState) {
    using enum TransferState;
    using enum TransferDirection;
    struct Case {
        std::vector<TransferTask> snapshot;
        // Index into snapshot of the task the strip must stand for. The IDs are made at run time,
        // so the expected ID and direction are read from that element rather than written in the
        // table.
        std::size_t current;
        Kind kind;
        std::string headline;
        // Whether the pause button continues instead of pausing. A queued task is Kind::waiting
        // too but expects false, so this cannot be derived from kind.
        bool resumes;
    };
    const std::vector<Case> cases = {
        {{task(queued), task(paused, download), task(transferring, download)},
         2,
         Kind::running,
         "下载中",
         false},
        {{task(completed), task(preparing)}, 1, Kind::running, "上传中", false},
        {{task(queued, download), task(paused, download)}, 1, Kind::waiting, "已暂停下载", true},
        {{task(failed), task(paused)}, 1, Kind::waiting, "已暂停上传", true},
        {{task(completed), task(queued, download), task(queued)}, 1, Kind::waiting, "等待下载", false},
    };
    for (const Case& c : cases) {
        Render::Memory lastCompleted;
        const Render::Result result = Render::render(c.snapshot, lastCompleted);
        SCOPED_TRACE(c.headline);
        EXPECT_TRUE(result.changesDisplay);
        EXPECT_EQ(result.batchID, c.snapshot[c.current].id);
        EXPECT_TRUE(result.controlsShown);
        EXPECT_EQ(result.pauseResumes, c.resumes);
        EXPECT_TRUE(result.bar.visible);
        EXPECT_FALSE(result.bar.hideLater);
        // ASSERT leaves the test here when there is no notice, because the lines below dereference
        // it.
        ASSERT_TRUE(result.notice);
        EXPECT_EQ(result.notice->kind, c.kind);
        EXPECT_EQ(result.notice->headline, c.headline);
        EXPECT_EQ(result.notice->direction, c.snapshot[c.current].direction);
        // Two of the snapshots hold a completed upload. With a memory that has seen nothing before
        // and another task still current, that old completion is no news and must not reload.
        EXPECT_FALSE(result.reload);
    }
    EXPECT_EQ(Render::pauseSymbol(true), "play.fill");
    EXPECT_EQ(Render::pauseTooltip(true), "继续当前传输");
    EXPECT_EQ(Render::pauseTooltip(false), "暂停当前传输");
}

TEST(TransferProgressRender, PercentAndBarFollowTheBytesAndAnUnknownTotalSlides) {
    struct Case {
        TransferProgress progress;
        std::optional<int> percent;
        std::optional<double> fraction;
    };
    // The percentage is a rounded whole number, while the bar keeps the unrounded share: 199 of
    // 200 bytes gives 99 beside 0.995. An unknown total and a total of 0 give neither value.
    const std::vector<Case> cases = {
        {bytes(0, std::nullopt), std::nullopt, std::nullopt},
        {bytes(10, 0), std::nullopt, std::nullopt},
        {bytes(1, 200), 1, 0.005},     // 0.5 rounds away from zero
        {bytes(1, 400), 0, 0.0025},    // 0.25 rounds down
        {bytes(199, 200), 99, 0.995},  // 99.5 would round up, but a byte is still to go
        {bytes(200, 200), 100, 1.0},
        {bytes(300, 200), 100, 1.0},  // more than the total: full
    };
    for (const Case& c : cases) {
        Render::Memory lastCompleted;
        const auto result = Render::render(
            {task(TransferState::transferring, TransferDirection::upload, c.progress)}, lastCompleted);
        ASSERT_TRUE(result.notice);
        EXPECT_EQ(result.notice->percent, c.percent);
        // The doubles are compared exactly. This works as long as the share is one plain division,
        // since 1.0 / 200 gives the same double as the literal 0.005.
        EXPECT_EQ(result.bar.fraction, c.fraction);
    }
    // A paused batch whose bytes are nearly all sent once read "100%" with 112 files still to go.
    TransferProgress filesMissing = bytes(51'299'990, 51'300'000);
    // 51,299,990 of 51,300,000 bytes is about 99.99998 percent and would round to 100; 1203 - 1091
    // leaves the 112 files.
    filesMissing.filesDone = 1091;
    filesMissing.filesTotal = 1203;
    EXPECT_EQ(Render::wholePercent(filesMissing), 99);
    // Now the bytes are complete, so the file count alone has to hold the result at 99.
    filesMissing.bytesDone = 51'300'000;
    EXPECT_EQ(Render::wholePercent(filesMissing), 99);
    filesMissing.filesDone = 1203;
    EXPECT_EQ(Render::wholePercent(filesMissing), 100);
}

TEST(TransferProgressRender, DetailListsFilesSpeedAndTimeLeftOnlyWhenTheyTellSomething) {
    TransferProgress full = bytes(1, 10);
    full.filesDone = 2;
    full.filesTotal = 5;
    // 1536.9 / 1024 is about 1.501, shown with one decimal as 1.5 KB/s.
    full.bytesPerSecond = 1536.9;
    // Half a second rounds up, so 12.5 is shown as 13 seconds.
    full.eta = 12.5;
    full.currentFile = "dir/a.txt";
    TransferProgress quiet = bytes(1, 10);
    quiet.filesDone = 0;
    quiet.filesTotal = 1;
    // Neither a single file nor a speed of 1 byte per second is worth a detail, and no time left
    // is set, so the list must come out empty.
    quiet.bytesPerSecond = 1;
    const auto busy =
        Render::progressNotice(task(TransferState::transferring, TransferDirection::upload, full));
    EXPECT_EQ(busy.detail, (std::vector<std::string>{"2/5 个文件", "1.5 KB/s", "剩余 13 秒"}));
    EXPECT_EQ(busy.fileName, "dir/a.txt");
    const auto calm =
        Render::progressNotice(task(TransferState::transferring, TransferDirection::upload, quiet));
    EXPECT_TRUE(calm.detail.empty());
    EXPECT_EQ(calm.fileName, std::nullopt);
    // Waiting tasks move nothing: a paused one once kept showing its last speed and time left.
    for (const TransferState waiting : {TransferState::paused, TransferState::queued})
        EXPECT_EQ(Render::progressNotice(task(waiting, TransferDirection::upload, full)).detail,
                  (std::vector<std::string>{"2/5 个文件"}));
}

// With nothing running or waiting, the last task of a snapshot decides notice, bar and reload, so
// the order inside the braces matters in each call below.
TEST(TransferProgressRender, FinishedLastTaskDecidesTheNoticeAndACompletedUploadReloadsOnce) {
    using enum TransferState;
    TransferProgress done = bytes(2048, 2048);
    done.filesDone = 3;
    done.filesTotal = 3;
    // Kept in a variable because later snapshots must show the same ID for the upload to count as
    // already reported.
    TransferTask upload = task(completed, TransferDirection::upload, done);
    Render::Memory lastCompleted;

    auto result = Render::render({task(failed), upload}, lastCompleted);
    EXPECT_FALSE(result.batchID);
    EXPECT_FALSE(result.controlsShown);
    // The members are visible, fraction and hideLater: a full bar that stays for a moment and then
    // goes.
    EXPECT_EQ(result.bar, (Render::Bar{true, 1.0, true}));
    ASSERT_TRUE(result.notice);
    EXPECT_EQ(result.notice->kind, Kind::finished);
    EXPECT_EQ(result.notice->headline, "传输完成");
    EXPECT_EQ(result.notice->detail, (std::vector<std::string>{"3 个文件", "2.0 KB"}));
    EXPECT_TRUE(result.reload);
    // Links and special files the plan left out are told, not passed over in silence.
    TransferTask skipping = upload;
    skipping.progress.filesSkipped = 4;
    // The copy shares its ID with upload, so it gets a memory of its own and leaves lastCompleted
    // to the checks further down.
    Render::Memory skippingCompleted;
    EXPECT_EQ(Render::render({skipping}, skippingCompleted).notice->detail,
              (std::vector<std::string>{"3 个文件", "2.0 KB", "跳过 4 个链接或特殊文件"}));
    // So is a file begun over rather than continued: the bytes are the new ones.
    TransferTask begunOver = upload;
    begunOver.startedOverBecause = "已传部分与本地文件的内容不符";
    Render::Memory begunOverCompleted;
    EXPECT_EQ(Render::render({begunOver}, begunOverCompleted).notice->detail,
              (std::vector<std::string>{"3 个文件", "2.0 KB", "已从头重传：已传部分与本地文件的内容不符"}));
    // render has stored the ID in the memory passed to it. This is what keeps the next snapshot
    // with the same upload from reloading again.
    EXPECT_EQ(lastCompleted.lastCompletedID, upload.id);
    // The same completed upload in later snapshots shows the same but reloads no more.
    result = Render::render({task(failed), upload}, lastCompleted);
    EXPECT_EQ(result.notice->kind, Kind::finished);
    EXPECT_FALSE(result.reload);

    // A download created after the upload finishes last: no reload for it.
    Render::Memory none;
    result = Render::render({task(completed), task(completed, TransferDirection::download)}, none);
    EXPECT_FALSE(result.reload);
    EXPECT_EQ(result.notice->direction, TransferDirection::download);

    TransferTask failure = task(failed, TransferDirection::download);
    failure.errorMessage = "权限不足";
    result = Render::render({upload, failure}, lastCompleted);
    // The hidden bar still carries 1.0 although this task has moved no bytes, so the fraction of a
    // failed task does not come from its progress.
    EXPECT_EQ(result.bar, (Render::Bar{false, 1.0, false}));
    EXPECT_EQ(result.notice->kind, Kind::failed);
    EXPECT_EQ(result.notice->headline, "权限不足");
    EXPECT_TRUE(result.notice->detail.empty());
    EXPECT_FALSE(result.reload);
    // Without an error message the headline falls back to a general text.
    result = Render::render({task(failed)}, lastCompleted);
    EXPECT_EQ(result.notice->headline, "传输失败");
    failure.progress.currentFile = "notes.txt";
    result = Render::render({failure}, lastCompleted);
    EXPECT_EQ(result.notice->fileName, "notes.txt");
    // A cancelled transfer that moved something says where its partial file stays; that it can be
    // continued only while what continues it is kept; and whose it is once another took it over.
    struct Cancelled {
        TransferDirection direction;
        bool resumable;
        // Outranks resumable: the last two outcomes differ in that flag, yet both say that a new
        // transfer has taken over.
        bool takenOver;
        const char* headline;
    };
    const Cancelled outcomes[] = {
        {TransferDirection::upload, true, false, "已取消；已传部分保留在服务器，可续传"},
        {TransferDirection::download, true, false, "已取消；已下载部分保留在本机，可续传"},
        {TransferDirection::upload, false, false, "已取消；已传部分保留在服务器"},
        {TransferDirection::download, false, false, "已取消；已下载部分保留在本机"},
        {TransferDirection::upload, true, true, "已取消；已传部分已由新的传输接续"},
        {TransferDirection::download, false, true, "已取消；已下载部分已由新的传输接续"},
    };
    for (const auto& [direction, resumable, takenOver, headline] : outcomes) {
        // Both the moved bytes and the partial file are set here. The cancelled task after this
        // loop has neither and gets the plain headline.
        TransferTask left = task(cancelled, direction, bytes(1024, 4096));
        left.progress.partialFile = "/home/u/.big.iso.velmora-part";
        left.partialFileResumable = resumable;
        left.partialFileTakenOver = takenOver;
        Render::Memory memory;
        EXPECT_EQ(Render::render({left}, memory).notice->headline, headline);
    }
    result = Render::render({task(cancelled)}, lastCompleted);
    EXPECT_EQ(result.notice->kind, Kind::cancelled);
    EXPECT_EQ(result.notice->headline, "传输已取消");
    EXPECT_FALSE(result.bar.visible);

    // With no task at all there is no notice, and changesDisplay tells the caller to leave the
    // strip as it is.
    const auto empty = Render::render({}, lastCompleted);
    EXPECT_FALSE(empty.changesDisplay);
    EXPECT_FALSE(empty.notice);
}

// A single memory runs through the first part, so the calls form one story and cannot be
// reordered: what counts as news depends on the states seen in the snapshot before.
TEST(TransferProgressRender, TheOutcomeIsTheTransferThatFinishedLastAndAnEndWhileOthersWaitIsShown) {
    // A single upload finished while a batch was paused: no word and no reload; when the batch
    // was resumed and finished, the strip read "传输完成 1 个文件 · 44 B" (the newer single).
    using enum TransferState;
    TransferProgress batchProgress = bytes(12'000'000, 51'300'000);
    batchProgress.filesDone = 250;
    batchProgress.filesTotal = 602;
    TransferTask batch = task(transferring, TransferDirection::upload, batchProgress);
    TransferProgress singleProgress = bytes(0, 44);
    singleProgress.filesTotal = 1;
    TransferTask single = task(queued, TransferDirection::upload, singleProgress);
    Render::Memory memory;
    // Captures by reference: each call changes batch, single and memory for the calls that follow.
    // Progress is filled in on completion and never taken back.
    const auto show = [&](TransferState batchState, TransferState singleState) {
        batch.state = batchState;
        single.state = singleState;
        if (singleState == completed) {
            single.progress.bytesDone = 44;
            single.progress.filesDone = 1;
        }
        if (batchState == completed) {
            batch.progress.bytesDone = 51'300'000;
            batch.progress.filesDone = 602;
        }
        return Render::render({batch, single}, memory);
    };

    EXPECT_EQ(Render::render({batch}, memory).notice->headline, "上传中");
    EXPECT_EQ(show(paused, queued).notice->headline, "已暂停上传");
    EXPECT_EQ(show(paused, transferring).notice->headline, "上传中");
    // The previous call showed the single upload running, so its end is news here, and it takes
    // the notice although the paused batch is still the current task.
    auto result = show(paused, completed);
    ASSERT_TRUE(result.notice);
    EXPECT_EQ(result.notice->kind, Kind::finished);
    EXPECT_EQ(result.notice->detail, (std::vector<std::string>{"1 个文件", "44 B"}));
    EXPECT_TRUE(result.reload);
    // The buttons still stand for the paused batch, and the bar shows how far it got.
    EXPECT_EQ(result.batchID, batch.id);
    EXPECT_TRUE(result.pauseResumes);
    // About 0.234, the batch's own share, not the full bar of the finished upload.
    EXPECT_EQ(result.bar, (Render::Bar{true, 12'000'000.0 / 51'300'000.0, false}));
    // The paused batch's ticking progress does not take the news away, nor reload again.
    result = show(paused, completed);
    EXPECT_EQ(result.notice->kind, Kind::finished);
    EXPECT_FALSE(result.reload);

    EXPECT_EQ(show(transferring, completed).notice->headline, "上传中");
    // The single upload stands last in the snapshot, but the batch is the one that has just ended,
    // so its figures are shown: 51,300,000 / 1,048,576 is about 48.9 MB. It is a different upload
    // from the one reported before, hence the second reload.
    result = show(completed, completed);
    EXPECT_EQ(result.notice->kind, Kind::finished);
    EXPECT_EQ(result.notice->detail, (std::vector<std::string>{"602 个文件", "48.9 MB"}));
    EXPECT_TRUE(result.reload);
    EXPECT_FALSE(result.controlsShown);

    // Pausing the batch again after the single ended brings the pause back to the strip.
    Render::Memory again;
    batch.state = transferring;
    single.state = queued;
    EXPECT_EQ(Render::render({batch, single}, again).notice->headline, "上传中");
    single.state = completed;
    EXPECT_EQ(Render::render({batch, single}, again).notice->headline, "上传中");
    batch.state = paused;
    // Here the upload ended while the batch was still running, so the pause is the newer event and
    // wins. Above, the pause came first and the completion won.
    EXPECT_EQ(Render::render({batch, single}, again).notice->headline, "已暂停上传");
}
