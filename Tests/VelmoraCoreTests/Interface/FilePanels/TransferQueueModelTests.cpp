/*
 * Checks the texts and layout values of the transfer queue: which tasks get a row and in what
 * order, the title, the height, and the name, detail and buttons of a row. shownTasks filters and
 * sorts a snapshot, and its result is what title and fittedTitle count; the row functions take a
 * single task or just its state. The two fitting functions receive a predicate that tells whether
 * a text fits, so the tests can count characters instead of measuring a font.
 */
#include "VelmoraCore/Interface/FilePanels/TransferQueueModel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

using namespace velmora;
namespace Model = velmora::TransferQueueModel;

namespace {

// Progress keeps its defaults, for which detailText gives the bare state, such as "传输中". Tests add
// just the values they want to see in the text.
TransferTask task(TransferState state, TransferDirection direction = TransferDirection::upload) {
    TransferTask made;
    made.id = TransferID::make();
    made.state = state;
    made.direction = direction;
    return made;
}

}  // namespace

TEST(TransferQueueModel, ActiveRowsComeFirstThenFailuresAndTheTitleCountsThem) {
    using enum TransferState;
    const std::vector<TransferTask> snapshot = {task(failed),    task(transferring), task(completed),
                                                task(cancelled), task(paused),       task(queued)};
    const auto shown = Model::shownTasks(snapshot);
    // Four of six remain: the active tasks in snapshot order (indexes 1, 4 and 5), then the
    // failure from index 0. The completed task and the cancelled one without a partial file get no
    // row.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].id, snapshot[1].id);
    EXPECT_EQ(shown[1].id, snapshot[4].id);
    EXPECT_EQ(shown[2].id, snapshot[5].id);
    EXPECT_EQ(shown[3].id, snapshot[0].id);
    // The queued task counts as in progress along with the transferring one, which makes 2; the
    // paused one has a count of its own.
    EXPECT_EQ(Model::title(shown), "传输队列 · 2 个进行中 / 1 条已暂停 / 1 条失败");
    // The measure word changes: a count of tasks in progress that stands alone reads "条", while
    // one followed by other counts reads "个".
    EXPECT_EQ(Model::title(Model::shownTasks({task(transferring), task(queued)})), "传输队列 · 2 条进行中");
    // A paused row alone once read "1 条进行中".
    EXPECT_EQ(Model::title(Model::shownTasks({task(paused)})), "传输队列 · 1 条已暂停");
    EXPECT_EQ(Model::title(Model::shownTasks({task(queued), task(paused)})),
              "传输队列 · 1 个进行中 / 1 条已暂停");
    EXPECT_EQ(Model::title(Model::shownTasks({task(transferring), task(failed)})),
              "传输队列 · 1 个进行中 / 1 条失败");
    EXPECT_EQ(Model::title(Model::shownTasks({task(failed)})), "传输队列 · 1 条失败");
    EXPECT_TRUE(Model::shownTasks({task(completed), task(cancelled)}).empty());
    EXPECT_EQ(Model::title({}), "传输队列");
}

TEST(TransferQueueModel, ACancelledTransferThatLeftAPartialFileKeepsARowToClear) {
    // Bytes sent and partial file are separate parameters because a row needs both; the loop at
    // the end of this test leaves out one at a time.
    const auto cancelled = [](TransferDirection direction, std::uint64_t sent, bool partial) {
        TransferTask made = task(TransferState::cancelled, direction);
        made.progress.bytesDone = sent;
        if (partial)
            made.progress.partialFile = "/home/u/.big.iso.velmora-part";
        return made;
    };
    // An upload's partial file stays on the server, a download's on this computer (hidden there).
    const std::pair<TransferTask, std::string> kept[] = {
        {cancelled(TransferDirection::upload, 4096, true), "已取消 · 已传部分保留在服务器"},
        {cancelled(TransferDirection::download, 4096, true), "已取消 · 已下载部分保留在本机"},
    };
    for (const auto& [row, detail] : kept) {
        const auto shown =
            Model::shownTasks({row, task(TransferState::failed), task(TransferState::transferring)});
        ASSERT_EQ(shown.size(), 3u);
        // The cancelled row is first in the snapshot but comes last on screen, after the active
        // task and the failure.
        EXPECT_EQ(shown[2].id, row.id);
        EXPECT_EQ(Model::detailText(row), detail);
        EXPECT_TRUE(Model::rowButtons(row).cancel);
        // The cancel button serves to clear the row here. Its tooltip ends in "…" while the row
        // owns the partial file, and loses it once another transfer has taken the file over.
        EXPECT_EQ(Model::rowButtons(row).cancelTooltip, "清除这一条…");
        EXPECT_FALSE(Model::rowButtons(row).retry);

        // Once a later transfer of the same destination has taken the partial file over, the
        // row says so and only clears: the file is not its to delete.
        TransferTask handedOn = row;
        handedOn.partialFileTakenOver = true;
        EXPECT_TRUE(Model::ownsPartialFile(row));
        EXPECT_FALSE(Model::ownsPartialFile(handedOn));
        EXPECT_EQ(Model::shownTasks({handedOn}).size(), 1u);
        EXPECT_EQ(Model::detailText(handedOn), "已取消 · 已由新的传输接续");
        EXPECT_TRUE(Model::rowButtons(handedOn).cancel);
        EXPECT_EQ(Model::rowButtons(handedOn).cancelTooltip, "清除这一条");
    }
    // Nothing moved or no partial file known: no row.
    for (const TransferTask& gone :
         {cancelled(TransferDirection::upload, 0, true), cancelled(TransferDirection::upload, 4096, false),
          cancelled(TransferDirection::download, 0, true),
          cancelled(TransferDirection::download, 4096, false)}) {
        EXPECT_TRUE(Model::shownTasks({gone}).empty());
        EXPECT_EQ(Model::detailText(gone), "已取消");
    }
}

// The expanded values fit 30 plus 46 per row, capped at four rows: 30 + 46 = 76 and 30 + 4 * 46 =
// 214. Collapsed, or with no rows at all, the height is 26.
TEST(TransferQueueModel, HeightsGrowWithRowsUpToFourWhileExpanded) {
    EXPECT_EQ(Model::height(1, true), 76);
    EXPECT_EQ(Model::height(4, true), 214);
    EXPECT_EQ(Model::height(6, true), 214);
    EXPECT_EQ(Model::height(6, false), 26);
    EXPECT_EQ(Model::height(0, true), 26);
}

// One task is changed step by step, so each expectation builds on the values set before it.
TEST(TransferQueueModel, RowTextsFollowStateAndProgress) {
    TransferTask running = task(TransferState::transferring, TransferDirection::download);
    // With no current file the name is the direction alone; once a file is known it becomes an
    // arrow and the file name.
    EXPECT_EQ(Model::rowName(running), "下载");
    EXPECT_EQ(Model::detailText(running), "传输中");
    running.progress.bytesPerSecond = 1;  // exactly 1 byte per second is no speed to show
    running.progress.filesTotal = 1;
    EXPECT_EQ(Model::detailText(running), "传输中");

    running.progress.currentFile = "报告.pdf";
    running.progress.bytesTotal = 1000;
    running.progress.bytesDone = 999;
    // 2048.9 / 1024 is about 2.001, shown as 2.0 KB/s.
    running.progress.bytesPerSecond = 2048.9;
    running.progress.filesDone = 2;
    running.progress.filesTotal = 5;
    EXPECT_EQ(Model::rowName(running), "↓ 报告.pdf");
    // The name as every list shows it: a mark's text in it is not taken for a byte.
    running.progress.currentFile = "c<0xFF>.txt ";
    // Replacing the "<" is enough to keep the text from reading as a mark, so the ">" stays. The
    // space at the end is spelled out because it could not be seen.
    EXPECT_EQ(Model::rowName(running), "↓ c<U+003C>0xFF>.txt<U+0020>");
    running.progress.currentFile = "报告.pdf";
    // 99.9% of the bytes with three files to go is not done.
    EXPECT_EQ(Model::detailText(running), "99% · 2.0 KB/s · 2/5 个文件");
    // A file begun over rather than continued says why, ahead of its progress.
    running.startedOverBecause = "远端文件在上次传输之后有过改动";
    EXPECT_EQ(Model::detailText(running),
              "已从头重传：远端文件在上次传输之后有过改动 · 99% · 2.0 KB/s · 2/5 个文件");
    // Each note is taken back before the next is set, so each expected text has a single reason in
    // front of the same progress.
    running.startedOverBecause.reset();
    running.waitsForPartialFile = true;
    EXPECT_EQ(Model::detailText(running), "等待另一条传输写完同一个文件 · 99% · 2.0 KB/s · 2/5 个文件");
    running.waitsForPartialFile = false;
    // A run that found files an earlier one had put in place says how many it left as they were.
    running.progress.filesAlreadyThere = 2;
    EXPECT_EQ(Model::detailText(running), "2 个文件此前已传完，未再传输 · 99% · 2.0 KB/s · 2/5 个文件");
    running.progress.filesAlreadyThere = 0;

    // Halves away from zero; 100 only once every byte and every file is done.
    struct Rounding {
        std::uint64_t bytes;
        int files;
        int percent;
    };
    // Measured against the 1000 bytes and 5 files set above: 5 bytes are 0.5 percent and give 1, 4
    // bytes are 0.4 and give 0. 995 bytes are 99.5 percent but stay at 99 even with all files
    // done, and 1500 bytes stay at 99 while files are missing. Just the last pair reaches 100.
    const Rounding rounding[] = {{1, 2, 0},     {5, 2, 1},     {4, 2, 0},    {995, 2, 99},
                                 {1000, 2, 99}, {1500, 2, 99}, {995, 5, 99}, {1000, 5, 100}};
    for (const auto& [done, files, expected] : rounding) {
        running.progress.bytesDone = done;
        running.progress.filesDone = files;
        EXPECT_EQ(Model::percent(running.progress), expected) << done << " " << files;
    }
    // A total of 0 gives no percentage rather than 0 or 100.
    running.progress.bytesTotal = 0;
    EXPECT_FALSE(Model::percent(running.progress));

    TransferTask failedTask = task(TransferState::failed);
    EXPECT_EQ(Model::detailText(failedTask), "失败");
    failedTask.errorMessage = "连接已断开";
    EXPECT_EQ(Model::detailText(failedTask), "连接已断开");
    EXPECT_EQ(Model::detailTone(TransferState::failed), Model::DetailTone::danger);
    EXPECT_EQ(Model::detailTone(TransferState::paused), Model::DetailTone::secondary);
    TransferTask done = task(TransferState::completed);
    done.progress.bytesDone = 2048;
    EXPECT_EQ(Model::detailText(done), "已完成 · 2.0 KB");
    // In a completed row this note follows the size, whereas in the running row above it came
    // first.
    done.progress.filesAlreadyThere = 3;
    EXPECT_EQ(Model::detailText(done), "已完成 · 2.0 KB · 3 个文件此前已传完，未再传输");
    EXPECT_EQ(Model::rowName(task(TransferState::queued)), "上传");
}

// A bare state is enough for these rows. The cancelled rows above pass the whole task, because
// their tooltip depends on who owns the partial file.
TEST(TransferQueueModel, ButtonsByState) {
    EXPECT_EQ(Model::rowButtons(TransferState::paused),
              (Model::RowButtons{true, true, false, "play.fill", "继续这一条", "取消这一条"}));
    EXPECT_EQ(Model::rowButtons(TransferState::transferring),
              (Model::RowButtons{true, true, false, "pause.fill", "暂停这一条", "取消这一条"}));
    // A failed row offers retry alone: there is nothing left to pause or cancel.
    const Model::RowButtons failed = Model::rowButtons(TransferState::failed);
    EXPECT_TRUE(failed.retry);
    EXPECT_FALSE(failed.toggle);
    EXPECT_FALSE(failed.cancel);
}

namespace {

// Widths counted in characters.
std::function<bool(std::string_view)> within(std::size_t characters) {
    // Captures the limit by value, since the predicate is used after within has returned.
    return [characters](std::string_view text) {
        std::size_t count = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
        // points: "传" is three bytes but one character, and so is "…".
        for (const char c : text)
            count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return count <= characters;
    };
}

}  // namespace

// A narrow row once showed "已暂停：服" and lost its file count off the edge.
TEST(TransferQueueModel, ARowsReasonGivesWayBeforeItsFileCount) {
    TransferTask paused = task(TransferState::paused);
    paused.errorMessage = "服务器 30 秒没有回应，已暂停；服务器恢复后点继续";
    paused.progress.filesDone = 246;
    paused.progress.filesTotal = 301;
    const std::string whole = "已暂停：服务器 30 秒没有回应，已暂停；服务器恢复后点继续 · 246/301 个文件";
    EXPECT_EQ(Model::detailText(paused), whole);

    TransferTask waiting = task(TransferState::transferring);
    waiting.waitsForPartialFile = true;
    waiting.progress.bytesDone = 300;
    waiting.progress.bytesTotal = 1000;
    waiting.progress.bytesPerSecond = 2048;
    waiting.progress.filesDone = 2;
    waiting.progress.filesTotal = 5;
    EXPECT_EQ(Model::detailText(waiting), "等待另一条传输写完同一个文件 · 30% · 2.0 KB/s · 2/5 个文件");

    // Paused without an error message, so there is no reason to shorten. filesDone is left unset
    // and shows as 0 of 3.
    TransferTask byUser = task(TransferState::paused);
    byUser.progress.filesTotal = 3;
    TransferTask single = task(TransferState::paused);
    single.errorMessage = "连接已断开";
    TransferTask failed = task(TransferState::failed);
    failed.errorMessage = "权限不足";

    // Read from wide to narrow, each task's cases show the order of loss: first the reason is cut
    // with "…", then it goes entirely, then the speed, then the unit after the file count, then
    // the state word. The percentage stays beside the count at the narrowest width tried.
    const struct {
        const TransferTask* task;
        // Many widths sit right on a limit. At 22 the text with "服务器…" has exactly 22 characters;
        // at 18 just four would be left for "已暂停：", so the reason is dropped.
        std::size_t width;
        // The last remaining part is returned even when it does not fit: width 1 still gives
        // "246/301", and a failure keeps its whole message.
        std::string shown;
    } cases[] = {
        {&paused, 200, whole},
        {&paused, 36, "已暂停：服务器 30 秒没有回应，已暂停… · 246/301 个文件"},
        {&paused, 22, "已暂停：服务器… · 246/301 个文件"},
        {&paused, 18, "已暂停 · 246/301 个文件"},
        {&paused, 14, "已暂停 · 246/301"},
        {&paused, 8, "246/301"},
        {&paused, 1, "246/301"},
        {&waiting, 35, "等待另一条传输… · 30% · 2.0 KB/s · 2/5 个文件"},
        {&waiting, 24, "30% · 2.0 KB/s · 2/5 个文件"},
        {&waiting, 14, "30% · 2/5 个文件"},
        {&waiting, 9, "30% · 2/5"},
        {&byUser, 20, "已暂停 · 0/3 个文件"},
        {&byUser, 9, "已暂停 · 0/3"},
        {&byUser, 8, "0/3"},
        {&single, 6, "已暂停：连…"},
        {&single, 3, "已暂停"},
        {&failed, 1, "权限不足"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.width);
        EXPECT_EQ(Model::fittedDetailText(*example.task, within(example.width)), example.shown);
    }
}

// A narrow title once ended "传输队列 · 1 条已暂", in the middle of a word and without "…".
TEST(TransferQueueModel, ANarrowTitleLeavesOutWholeCounts) {
    using enum TransferState;
    const auto shown = Model::shownTasks({task(transferring), task(paused), task(failed)});
    // The full title has 30 characters. At 29 the last count goes and "…" is added, which makes
    // 23; at 22 that is one too long, so another count goes, leaving 14; at 13 no count is left.
    // Below that the title word itself is cut.
    const struct {
        std::size_t width;
        std::string title;
    } cases[] = {
        {30, "传输队列 · 1 个进行中 / 1 条已暂停 / 1 条失败"},
        {29, "传输队列 · 1 个进行中 / 1 条已暂停…"},
        {22, "传输队列 · 1 个进行中…"},
        {13, "传输队列…"},
        {3, "传输…"},
    };
    for (const auto& example : cases)
        EXPECT_EQ(Model::fittedTitle(shown, within(example.width)), example.title) << example.width;
    // Exactly 13 characters, so it fits without "…"; one less drops the count.
    EXPECT_EQ(Model::fittedTitle(Model::shownTasks({task(paused)}), within(13)), "传输队列 · 1 条已暂停");
    EXPECT_EQ(Model::fittedTitle(Model::shownTasks({task(paused)}), within(12)), "传输队列…");
}

// Direction picks the place and the wording, resumable picks between continuing and starting over,
// so the four cases cover each combination.
TEST(TransferQueueModel, ClearingAKeptPartialFilePromisesAResumeOnlyWhereItHolds) {
    struct Case {
        TransferDirection direction;
        bool resumable;
        const char* text;
    };
    const Case cases[] = {
        {TransferDirection::upload, true, "已传的部分保留在服务器上，再次上传同一文件时会从断点继续。"},
        {TransferDirection::download, true,
         "已下载的部分保留在本机（隐藏文件），再次下载同一文件时会从断点继续。"},
        {TransferDirection::upload, false,
         "已传的部分保留在服务器上，但无从确认它来自哪个文件，再次上传时会从头重传。"},
        {TransferDirection::download, false,
         "已下载的部分保留在本机（隐藏文件），但无从确认它来自哪个文件，再次下载时会从头重传。"},
    };
    for (const auto& [direction, resumable, text] : cases) {
        TransferTask left = task(TransferState::cancelled, direction);
        // Progress stays empty, so the text is shown to depend on state, direction and this flag,
        // not on the bytes moved or the file's path.
        left.partialFileResumable = resumable;
        EXPECT_EQ(Model::keptPartialText(left), text);
    }
}
