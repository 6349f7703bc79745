/*
 * Feeds hand-made transfer tasks straight into the queue panel and its rows, with no engine behind
 * them, then reads back the labels, order, heights and button callbacks. Each call to the panel's
 * `update` passes the complete task list, and rows are found again by task ID, so a test keeps the
 * tasks it wants to look up. The later tests squeeze the widgets and measure the displayed text
 * with the label's own font, so their results depend on real layout and font metrics.
 */
#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

namespace velmora {
namespace {

// Each call makes a fresh ID, so progress on an existing row has to be shown by changing the kept
// task, not by building another. The direction starts as download, which gives the "↓" before the
// name; tests that want "↑" overwrite it.
TransferTask task(TransferState state, std::optional<std::string> file = std::nullopt) {
    TransferTask made;
    made.id = TransferID::make();
    made.state = state;
    made.direction = TransferDirection::download;
    made.progress.currentFile = std::move(file);
    return made;
}

TEST(TransferQueuePanel, ShowsActiveAndFailedRowsAndReportsEachRowsButtons) {
    testing::TestThemes themes;
    TransferQueuePanel panel(nullptr, &themes.manager);
    EXPECT_TRUE(panel.isHidden());

    TransferTask running = task(TransferState::transferring, "a.bin");
    TransferTask paused = task(TransferState::paused);
    TransferTask broken = task(TransferState::failed);
    broken.errorMessage = "连接已断开";
    // The input order differs from the expected one on purpose: broken, running, completed, paused
    // must come out as running, paused, broken, with the completed task dropped.
    panel.update({broken, running, task(TransferState::completed), paused});
    EXPECT_FALSE(panel.isHidden());
    EXPECT_EQ(panel.titleButton()->text(), QStringLiteral("传输队列 · 1 个进行中 / 1 条已暂停 / 1 条失败"));
    EXPECT_EQ(panel.order(), (std::vector<TransferID>{running.id, paused.id, broken.id}));
    EXPECT_EQ(panel.height(), 26);
    panel.toggleExpanded();
    // Three listed tasks give 3 * 46 + 30 = 168, so the completed task must not add to the height.
    EXPECT_EQ(panel.height(), 3 * 46 + 30);

    TransferQueueRow* failedRow = panel.row(broken.id);
    ASSERT_NE(failedRow, nullptr);
    EXPECT_EQ(failedRow->detailLabel()->text(), QStringLiteral("连接已断开"));
    EXPECT_FALSE(failedRow->retryButton()->isHidden());
    EXPECT_TRUE(failedRow->toggleButton()->isHidden());
    EXPECT_EQ(panel.row(running.id)->nameLabel()->text(), QStringLiteral("↓ a.bin"));

    // The callbacks are set after the rows already exist, so a click has to reach the handler that
    // is current at that moment. The same toggle button must ask for a pause on the running row
    // and a resume on the paused one.
    std::vector<std::string> asked;
    panel.onPause = [&](const TransferID& id) { asked.push_back("pause " + id.description()); };
    panel.onResume = [&](const TransferID& id) { asked.push_back("resume " + id.description()); };
    panel.onRetry = [&](const TransferID& id) { asked.push_back("retry " + id.description()); };
    panel.onCancel = [&](const TransferID& id) { asked.push_back("cancel " + id.description()); };
    panel.row(running.id)->toggleButton()->click();
    panel.row(paused.id)->toggleButton()->click();
    failedRow->retryButton()->click();
    panel.row(paused.id)->cancelButton()->click();
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "pause " + running.id.description(), "resume " + paused.id.description(),
                         "retry " + broken.id.description(), "cancel " + paused.id.description()}));

    // Progress alone updates the rows in place.
    TransferQueueRow* before = panel.row(running.id);
    // 100 of 200 bytes reads "50%". The ID is unchanged, and comparing row pointers tells an
    // updated row from a rebuilt one.
    running.progress.bytesTotal = 200;
    running.progress.bytesDone = 100;
    panel.update({broken, running, paused});
    EXPECT_EQ(panel.row(running.id), before);
    EXPECT_EQ(before->detailLabel()->text(), QStringLiteral("50%"));

    // Nothing left to show: hidden, and still expanded for the next transfers.
    panel.update({task(TransferState::completed), task(TransferState::cancelled)});
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.titleButton()->text(), QStringLiteral("传输队列"));
    EXPECT_TRUE(panel.isExpanded());
}

// A paused row's long reason used to be cut through its last glyph, without "…", and hid the
// file count after it.
TEST(TransferQueuePanel, ANarrowRowShortensThePauseReasonAndKeepsTheFileCount) {
    testing::TestThemes themes;
    TransferTask paused = task(TransferState::paused, "up300.bin");
    paused.errorMessage = "服务器 30 秒没有回应，已暂停；服务器恢复后点继续";
    paused.progress.filesDone = 246;
    paused.progress.filesTotal = 301;
    TransferQueueRow row(nullptr, &themes.manager);
    row.update(paused);
    // A visible widget handles each resize at once, so the text read in the loop already belongs
    // to the new width.
    row.show();
    for (const int width : {280, 360, 1200}) {
        SCOPED_TRACE(width);
        row.resize(width, row.height());
        const QLabel* detail = row.detailLabel();
        const QString shown = detail->text();
        EXPECT_TRUE(shown.endsWith(QStringLiteral(" · 246/301 个文件"))) << shown.toStdString();
        EXPECT_LE(QFontMetrics(detail->font()).horizontalAdvance(shown), detail->contentsRect().width())
            << shown.toStdString();
        // Widths 280 and 360 must shorten the reason and 1200 must not, which also catches a row
        // that shortens when there is room.
        EXPECT_EQ(shown.contains(QStringLiteral("…")), width < 1200) << shown.toStdString();
        EXPECT_TRUE(detail->toolTip().contains(QStringLiteral("服务器恢复后点继续")));
    }
}

// In a panel about 145 pixels wide a paused row once read "已暂停：服" with its file count cut
// off, and the title "传输队列 · 1 条已暂" stopped in the middle of a word without "…". With
// VELMORA_QUEUE_SCREENSHOTS naming a folder, a picture of the panel is saved there.
TEST(TransferQueuePanel, ANarrowPanelKeepsEachRowsFileAndCount) {
    testing::TestThemes themes;
    QWidget window;
    // The window owns the panel and is declared after the themes, so both are destroyed while the
    // theme manager still exists.
    auto* panel = new TransferQueuePanel(&window, &themes.manager);
    TransferTask paused = task(TransferState::paused, "up300.bin");
    paused.direction = TransferDirection::upload;
    paused.errorMessage = "服务器 30 秒没有回应，已暂停；服务器恢复后点继续";
    paused.progress.filesDone = 246;
    paused.progress.filesTotal = 301;
    TransferTask waiting = task(TransferState::transferring, "报告-2024-年度汇总.pdf");
    waiting.direction = TransferDirection::upload;
    // A transferring task that waits for a partial file still counts as in progress in the title.
    waiting.waitsForPartialFile = true;
    waiting.progress.filesTotal = 3;
    TransferTask broken = task(TransferState::failed, "b.bin");
    broken.errorMessage = "连接已断开";
    panel->update({paused, waiting, broken});
    panel->toggleExpanded();
    // Expanding changes the height, so the geometry is taken from the panel only afterwards.
    panel->setGeometry(0, 0, 145, panel->height());
    window.resize(145, panel->height());
    window.show();
    // Lets pending show and layout events run before any text is read or measured.
    QCoreApplication::processEvents();

    const QString whole = QStringLiteral("传输队列 · 1 个进行中 / 1 条已暂停 / 1 条失败");
    const QString title = panel->titleButton()->text();
    EXPECT_TRUE(title.endsWith(QStringLiteral("…"))) << title.toStdString();
    // Cut where a count ends, never inside one.
    const QString kept = title.chopped(1);
    // With the "…" removed, "传输队列 · 1 个进行中" passes because a space follows it in the full title;
    // "1 条已暂" would fail because "停" follows.
    EXPECT_TRUE(whole.startsWith(kept) && (whole.mid(kept.size(), 1) == " ")) << title.toStdString();
    EXPECT_LE(QFontMetrics(panel->titleButton()->font()).horizontalAdvance(title),
              panel->titleButton()->width());
    EXPECT_EQ(panel->titleButton()->toolTip(), whole);

    // The failed task is left out because it has no file count. The waiting one never sets
    // `filesDone`, so it must read "0/3".
    const struct {
        const TransferTask* task;
        QString name;
        QString count;
    } rows[] = {
        {&paused, QStringLiteral("↑ up300.bin"), QStringLiteral("246/301")},
        {&waiting, QStringLiteral("↑ 报告-2024-年度汇总.pdf"), QStringLiteral("0/3")},
    };
    for (const auto& each : rows) {
        const TransferQueueRow* row = panel->row(each.task->id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->nameLabel()->text(), each.name);
        const QString detail = row->detailLabel()->text();
        EXPECT_TRUE(detail.contains(each.count)) << detail.toStdString();
        EXPECT_LE(QFontMetrics(row->detailLabel()->font()).horizontalAdvance(detail),
                  row->detailLabel()->contentsRect().width())
            << detail.toStdString();
    }

    // An empty variable counts as unset. The picture is scaled to three times the window size, 435
    // pixels wide, and a failed save fails the test.
    if (const char* folder = std::getenv("VELMORA_QUEUE_SCREENSHOTS"); folder != nullptr && *folder != '\0') {
        const auto path = std::filesystem::path(folder) / "narrow-queue.png";
        EXPECT_TRUE(window.grab().scaled(window.size() * 3).save(QString::fromStdString(path.string())))
            << path;
    }
}

}  // namespace
}  // namespace velmora
