/*
 * Tests the remote file panel against live SFTP servers: what it lists, how it sorts, names and
 * sizes its rows, and what it says when a load or the connection fails. Fixtures attach a
 * FilePanelController to a session, start a load and wait for loadFinished, whose first argument
 * is the folder and whose second is success. Three further fixtures run servers with a single
 * session channel, with broken entry names, or with no answer. The operation log and the user
 * settings outlast a single test, so log checks compare counts or the newest line, and the
 * hidden-files preference is reset. Panels are detached before the server goes.
 */
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/FilePanels/RemotePanelMenuController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"

#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/WorkspaceLayout.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Declared ahead because the tests use it well before its definition, which stands in a later
// block of the same unnamed namespace.
std::vector<std::string> logLines(const std::string& text);
using testing::waitUntil;

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const RemoteEntry& entry : entries)
        out.push_back(entry.name);
    return out;
}

// Prepares a panel that is not yet attached; tests call attachAndWaitForHome themselves, so some
// can look at the unconnected state first.
class FilePanelControllerLive : public test::SFTPServerTest {
protected:
    void SetUp() override {
        // Hidden files are shown by default; a value stored by an earlier run would change the
        // listings expected below.
        QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
            .remove(PreferenceStore::showHiddenFilesKey);
        FilePanelController::Options options;
        options.themeProvider = &themes_.manager;
        options.queueStore = std::make_shared<TransferQueueStore>(queueFolder_.path() / "transfers.json");
        panel_ = std::make_unique<FilePanelController>(nullptr, options);
        panel_->view()->resize(520, 600);
        // A folder with folders and files whose order shows the sort.
        base_ = root_ / "panel";
        fs::create_directories(base_ / "dir10");
        fs::create_directories(base_ / "dir9");
        test::writeFile(base_ / "dir9" / "inner.txt", "inner");
        // Ten bytes here, two and one in the next files: sizes that all differ, so sorting by size
        // has just one right result.
        test::writeFile(base_ / "file10.txt", "1234567890");
        test::writeFile(base_ / "File2.txt", "12");
        test::writeFile(base_ / ".hidden", "h");
    }
    void TearDown() override {
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        // The hidden-files test writes this preference, and it must not reach later tests or the
        // user's own settings.
        QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
            .remove(PreferenceStore::showHiddenFilesKey);
        SFTPServerTest::TearDown();
    }

    /// Loads a folder and waits for its answer.
    bool loadAndWait(const fs::path& folder) {
        QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
        panel_->load(remote(folder), false);
        // The && keeps takeFirst from running on an empty list after a timeout. Argument 1 of the
        // signal is the success flag, so a failed listing and a timeout both give false.
        return waitUntil([&] { return !finished.isEmpty(); }) && finished.takeFirst().at(1).toBool();
    }

    void attachAndWaitForHome() {
        panel_->attach(readySession(), "tester@127.0.0.1:" + std::to_string(server_.port()));
        // The path may be set while rows are still on their way, so both conditions are needed
        // before a test starts its own load.
        ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));
    }

    testing::TestThemes themes_;
    test::TemporaryDirectory queueFolder_{"velmora-queue"};
    std::unique_ptr<FilePanelController> panel_;
    fs::path base_;
};

TEST(FilePanelController, ThePlaceholderSaysWhenItsTabConnectsAndShowsEveryLine) {
    // The placeholder was one line tall in a narrow panel, its wrapped lines cut in half, and it
    // said "not connected" while its tab was connecting.
    testing::TestThemes themes;
    FilePanelController::Options options;
    options.themeProvider = &themes.manager;
    FilePanelController panel(nullptr, options);
    panel.view()->resize(300, 500);
    panel.view()->show();
    QLabel* label = panel.emptyLabel();
    // The size given above takes effect once the layout has run; measuring the label before that
    // would use a stale width.
    ASSERT_TRUE(waitUntil([&] { return panel.tableView()->width() > 100; }));
    for (const bool connecting : {true, false}) {
        panel.showConnecting(connecting);
        EXPECT_EQ(label->text(), connecting ? FilePanelController::connectingText()
                                            : FilePanelController::unconnectedText());
        EXPECT_EQ(panel.frame().header()->subtitleLabel()->text(),
                  connecting ? QStringLiteral("正在连接…") : QStringLiteral("未连接"));
        // Asks the font how tall the wrapped text is at the label's present width. The height of
        // 10'000 is just room enough not to limit the answer.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->width(), 10'000), Qt::AlignCenter | Qt::TextWordWrap, label->text());
        EXPECT_GE(label->height(), needed.height()) << label->text().toStdString();
    }
    // The loop ends with the unconnected text, so this measures that one: it has to take at least
    // three lines at this width.
    EXPECT_GE(label->height(), 3 * label->fontMetrics().lineSpacing()) << "the hint wraps in a narrow panel";
}

TEST_F(FilePanelControllerLive, AttachListsTheHomeFolderAndDetachReturnsToTheUnconnectedLook) {
    EXPECT_EQ(panel_->emptyLabel()->text(), FilePanelController::unconnectedText());
    // The hint must not name a Mac keyboard shortcut.
    EXPECT_FALSE(panel_->emptyLabel()->text().contains(QStringLiteral("⌘")));

    attachAndWaitForHome();
    const passwd* account = ::getpwnam(test::TestSSHServer::loginUser().c_str());
    ASSERT_NE(account, nullptr);
    // The expected home comes from the account database and is made canonical, because the server
    // reports a path with symbolic links resolved.
    EXPECT_EQ(panel_->currentPath(), RemotePath(fs::canonical(account->pw_dir).string()));
    EXPECT_TRUE(panel_->queue().engine() != nullptr);
    EXPECT_EQ(panel_->frame().header()->pathView()->path(),
              QString::fromStdString(panel_->currentPath()->raw()));
    EXPECT_TRUE(panel_->frame().header()->subtitleLabel()->isHidden());
    EXPECT_EQ(panel_->statusView()->notice()->kind, TransferNotice::Kind::message);

    // Detaching clears the panel before it returns: the checks below run without waiting. What is
    // left to finish sits behind the future, which has to be ready within 30 seconds.
    const auto suspension = panel_->detach(false);
    EXPECT_FALSE(panel_->isAttached());
    EXPECT_FALSE(panel_->currentPath());
    EXPECT_TRUE(panel_->entries().empty());
    EXPECT_EQ(panel_->frame().header()->subtitleLabel()->text(), QStringLiteral("未连接"));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "等待 SSH 会话就绪");
    EXPECT_EQ(panel_->emptyLabel()->text(), FilePanelController::unconnectedText());
    EXPECT_EQ(suspension.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(FilePanelControllerLive, EntersAFolderGoesUpAndSortsFoldersFirstInNaturalOrder) {
    attachAndWaitForHome();
    ASSERT_TRUE(loadAndWait(base_));
    // Folders come first, and digits compare as numbers: dir9 before dir10 and File2 before
    // file10, where plain text order would put dir10 ahead of dir9.
    EXPECT_EQ(names(panel_->entries()),
              (std::vector<std::string>{"dir9", "dir10", ".hidden", "File2.txt", "file10.txt"}));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "5 项");
    EXPECT_TRUE(panel_->emptyLabel()->isHidden());
    // Column 1 holds the size, for which a folder has a dash.
    EXPECT_EQ(panel_->tableView()->model()->data(panel_->tableView()->model()->index(0, 1)).toString(),
              QStringLiteral("—"));

    // Largest first keeps folders on top and the selection on its entry.
    panel_->tableView()->selectRow(4);  // file10.txt
    // The false asks for descending order: 10, 2 and 1 bytes, with the folders still on top. The
    // selected file moves from row 4 to row 2, and the selection has to follow the entry and not
    // the row number.
    panel_->sortBy({FileSortKey::size, false});
    EXPECT_EQ(names(panel_->entries()),
              (std::vector<std::string>{"dir9", "dir10", "file10.txt", "File2.txt", ".hidden"}));
    ASSERT_EQ(panel_->selectedEntries().size(), 1u);
    EXPECT_EQ(panel_->selectedEntries().front().name, "file10.txt");
    // A click on the name header sorts by name again, ascending first.
    panel_->tableView()->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_EQ(panel_->folder().sortOrder(), (FileSortOrder{FileSortKey::name, true}));
    EXPECT_EQ(panel_->entries().front().name, "dir9");

    // Double-clicking a folder opens it; the user's navigation stops following the terminal.
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // The signal is emitted directly, which runs the panel's handler without a simulated mouse.
    // Row 0 is dir9 after the sort by name.
    emit panel_->tableView()->doubleClicked(panel_->tableView()->model()->index(0, 0));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "dir9"));
    EXPECT_EQ(names(panel_->entries()), std::vector<std::string>{"inner.txt"});
    EXPECT_FALSE(panel_->folder().follower().machine().shouldFollowTerminal());

    // Empties the spy, as the signal from opening dir9 would otherwise end the next wait at once.
    finished.clear();
    panel_->goUp();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_));
}

TEST_F(FilePanelControllerLive, AtItsStartingWidthNamesSizesAndDatesShowWhole) {
    // Beside the terminal the time column once squeezed names of 24 characters to "big3…bin",
    // and then only showed once the panel was widened.
    const std::string name = "big300b-archive-2024.bin";
    // A day of this year other than today.
    const QDate today = QDate::currentDate();
    // December 28 of this year, or the 27th if today is the 28th, so the date is never today's.
    const QDate thisYear = QDate(today.year(), 12, today.month() == 12 && today.day() == 28 ? 27 : 28);
    // Reads the date and time in the local zone, the one the panel shows them in.
    const auto localTime = [](QDate day, QTime time) {
        return std::chrono::system_clock::from_time_t(QDateTime(day, time).toSecsSinceEpoch());
    };
    test::writeFile(base_ / name, "x");
    // Extends the one-byte file to 300.5 * 1024 * 1024 bytes, which the size column is expected to
    // show as 300.5 MB. The times are set afterwards, because resizing changes the modification
    // time.
    fs::resize_file(base_ / name, 300 * 1024 * 1024 + 512 * 1024);
    test::setModified(base_ / name, localTime(thisYear, QTime(23, 58)));
    test::setModified(base_ / "File2.txt", localTime(QDate(2008, 8, 28), QTime(8, 8)));
    attachAndWaitForHome();
    ASSERT_TRUE(loadAndWait(base_));
    // Gives -1 for a missing name, which the assertions below catch before it is used as a row.
    const auto rowOf = [&](const std::string& wanted) {
        const auto found = std::find_if(panel_->entries().begin(), panel_->entries().end(),
                                        [&](const RemoteEntry& entry) { return entry.name == wanted; });
        return found == panel_->entries().end() ? -1 : static_cast<int>(found - panel_->entries().begin());
    };
    const int row = rowOf(name);
    const int olderRow = rowOf("File2.txt");
    ASSERT_GE(row, 0);
    ASSERT_GE(olderRow, 0);
    FocusReportingTableView* table = panel_->tableView();
    const auto text = [&](int row, int column, int role = Qt::DisplayRole) {
        return table->model()->index(row, column).data(role).toString();
    };
    // Uses the font the model gives its cells, since the application's default could have other
    // widths.
    const QFontMetrics metrics(table->model()->index(row, 0).data(Qt::FontRole).value<QFont>());
    // The icon and the cell's insets come off the name column, the style's margins off the others.
    const auto expectWhole = [&](int row, int column) {
        // A text counts as whole when its width fits into the column less an allowance of 40
        // pixels for the name column or 12 for the others.
        EXPECT_GE(table->columnWidth(column) - (column == 0 ? 40 : 12),
                  metrics.horizontalAdvance(text(row, column)))
            << text(row, column).toStdString();
    };
    // The remote area's initial width less the card's margin on both sides, so the test follows if
    // either constant changes.
    const int startingWidth =
        static_cast<int>(WorkspaceLayout::initialRemoteWidth) - 2 * PanelCardView::margin;
    panel_->view()->show();
    for (const int width : {startingWidth, 700}) {
        SCOPED_TRACE(width);
        panel_->view()->resize(width, 600);
        // The time column can be hidden when space is short, so its return is awaited before the
        // columns are measured.
        ASSERT_TRUE(waitUntil([&] { return !table->isColumnHidden(2); }));
        for (int column = 0; column < 3; ++column) {
            expectWhole(row, column);
            expectWhole(olderRow, column);
        }
    }
    EXPECT_EQ(text(row, 1), "300.5 MB");
    // A date in the current year is shown without the year, and the full date and time are in the
    // tooltip; a file from 2008 shows the year alone.
    EXPECT_EQ(text(row, 2), thisYear.toString("MM-dd"));
    EXPECT_EQ(text(row, 2, Qt::ToolTipRole), thisYear.toString("yyyy-MM-dd 23:58"));
    EXPECT_EQ(text(olderRow, 2), "2008");
    EXPECT_EQ(text(olderRow, 2, Qt::ToolTipRole), "2008-08-28 08:08");
}

TEST_F(FilePanelControllerLive, TheHiddenSwitchIsStoredAndRelists) {
    attachAndWaitForHome();
    ASSERT_TRUE(loadAndWait(base_));
    EXPECT_TRUE(panel_->folder().includeHidden());
    EXPECT_EQ(panel_->buttons().hidden->toolTip(), QStringLiteral("隐藏以 . 开头的条目"));

    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // Switching makes the panel list the folder again, hence the wait. The one entry starting with
    // a dot is then gone, and the others keep their order.
    panel_->toggleHidden();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(names(panel_->entries()),
              (std::vector<std::string>{"dir9", "dir10", "File2.txt", "file10.txt"}));
    // Read through a fresh QSettings object, to check what was stored and not what the panel
    // remembers.
    EXPECT_EQ(QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
                  .value(PreferenceStore::showHiddenFilesKey),
              QVariant(false));
    // The tooltip names what a click would do next, so it turns around with the state.
    EXPECT_EQ(panel_->buttons().hidden->toolTip(), QStringLiteral("显示以 . 开头的条目"));

    // A new panel reads the stored choice; a value that is not a Boolean counts as shown.
    EXPECT_FALSE(
        FilePanelController(nullptr, {&themes_.manager, nullptr, nullptr, {}, {}}).folder().includeHidden());
    // A number is neither true nor false as stored here, and the panel falls back to showing
    // hidden files.
    QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
        .setValue(PreferenceStore::showHiddenFilesKey, 7);
    EXPECT_TRUE(
        FilePanelController(nullptr, {&themes_.manager, nullptr, nullptr, {}, {}}).folder().includeHidden());
}

// "无法读取该目录" used to stand over the previous folder's rows while the header still named that
// folder, so the rows read as the unreadable folder's own.
TEST_F(FilePanelControllerLive, AFailedLoadShowsTheFolderItFailedOnWithoutRowsAndAnOlderAnswerIsDropped) {
    attachAndWaitForHome();
    ASSERT_TRUE(loadAndWait(base_));

    // Counted before the failure, because lines from earlier tests may be in the log; exactly one
    // may be added.
    const std::size_t failuresBefore = logLines("远端目录读取失败").size();
    EXPECT_FALSE(loadAndWait(base_ / "missing"));
    const std::vector<std::string> failures = logLines("远端目录读取失败");
    ASSERT_EQ(failures.size(), failuresBefore + 1);
    EXPECT_NE(failures.back().find("missing"), std::string::npos) << failures.back();
    EXPECT_TRUE(panel_->entries().empty());
    EXPECT_EQ(panel_->tableView()->model()->rowCount(), 0);
    // The path moves to the folder that failed, so the header, the message and the empty table all
    // speak of the same place.
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "missing"));
    EXPECT_EQ(panel_->frame().header()->pathView()->path(),
              QString::fromStdString(remote(base_ / "missing").raw()));
    EXPECT_EQ(panel_->emptyLabel()->text(), QStringLiteral("无法读取该目录"));
    EXPECT_FALSE(panel_->emptyLabel()->isHidden());
    EXPECT_EQ(panel_->statusView()->notice()->kind, TransferNotice::Kind::failed);
    EXPECT_FALSE(panel_->isLoading());
    // Nothing is made or sent into it; up leads out, refresh asks it again.
    EXPECT_FALSE(panel_->buttons().upload->isEnabled());
    EXPECT_TRUE(panel_->buttons().up->isEnabled());
    EXPECT_FALSE(loadAndWait(base_ / "missing"));
    // Refreshing asks for the failed folder again and leaves the panel on it; it does not fall
    // back to the previous one.
    panel_->refresh();
    ASSERT_TRUE(waitUntil([&] { return !panel_->isLoading(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "missing"));
    // Going up starts from the failed folder's path, whose parent is base_, so there is a way out
    // even though nothing could be listed.
    QSignalSpy backUp(panel_.get(), &FilePanelController::loadFinished);
    panel_->goUp();
    ASSERT_TRUE(waitUntil([&] { return !backUp.isEmpty(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_));
    EXPECT_FALSE(panel_->entries().empty());
    EXPECT_TRUE(panel_->emptyLabel()->isHidden());

    // Two quick loads: only the second one's answer is shown.
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // Both calls are made before events are processed, so the second request replaces the first
    // while that one is still unanswered.
    panel_->load(remote(base_ / "dir9"), false);
    panel_->load(remote(base_ / "dir10"), false);
    ASSERT_TRUE(waitUntil([&] { return !panel_->isLoading(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "dir10"));
    // dir10 has no content, so any row here would have come from the dropped listing of dir9.
    EXPECT_TRUE(panel_->entries().empty());
    EXPECT_EQ(panel_->emptyLabel()->text(), QStringLiteral("这个目录是空的"));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "空目录");
    // Flush the worker with one more load: the first answer never reached the table.
    ASSERT_TRUE(loadAndWait(base_ / "dir10"));
    // Argument 0 is the folder the answer was for. None of the recorded signals may name dir9.
    for (const QList<QVariant>& answer : finished)
        EXPECT_EQ(answer.at(0).toString().toStdString(), remote(base_ / "dir10").raw());
}

// Goes through the whole cycle: following, leaving by the user's own navigation, returning by the
// button, and stopping at a folder that cannot be listed.
TEST_F(FilePanelControllerLive, FollowsTheTerminalAfterItSettlesAndStopsWhenTheUserBrowses) {
    attachAndWaitForHome();
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // Three reports in a row stand for a shell changing folders quickly. They are gathered into
    // one load of the last folder, dir9, so one signal is expected and not three.
    panel_->follow().report(remote(base_));
    panel_->follow().report(remote(base_ / "dir10"));
    panel_->follow().report(remote(base_ / "dir9"));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "dir9"));
    EXPECT_TRUE(panel_->buttons().follow->isHidden());

    // The user goes up; the shell moves on: the panel stays and offers the way back.
    finished.clear();
    panel_->goUp();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    // After goUp the panel no longer follows: the report is kept as the button's target, but the
    // listing stays where the user put it.
    panel_->follow().report(remote(base_ / "dir10"));
    EXPECT_FALSE(panel_->buttons().follow->isHidden());
    EXPECT_EQ(panel_->buttons().follow->toolTip(),
              QString::fromStdString("回到终端目录：" + remote(base_ / "dir10").raw()));
    finished.clear();
    panel_->buttons().follow->click();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "dir10"));
    EXPECT_TRUE(panel_->buttons().follow->isHidden());

    // A folder SFTP cannot see stops following and says so; the rows shown stay good, with no
    // failure over them.
    finished.clear();
    // No such folder exists. The listing fails, and loadFinished still arrives, so the usual wait
    // works for the failure too.
    panel_->follow().report(remote(base_ / "gone"));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(panel_->folder().follower().machine().shouldFollowTerminal());
    EXPECT_EQ(panel_->statusView()->notice()->headline,
              "终端目录不在 SFTP 可见范围内，已停止跟随：" + remote(base_ / "gone").raw());
    // Unlike a failed load that the user asked for, a failed follow keeps the old path and its
    // rows, since the user did not choose to go there.
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "dir10"));
    EXPECT_NE(panel_->emptyLabel()->text(), QStringLiteral("无法读取该目录"));
    EXPECT_FALSE(panel_->buttons().follow->isHidden());
}

TEST_F(FilePanelControllerLive, NamesThatAreNotUtf8ShowTheirOwnBytes) {
    // Both names were shown as "name��.txt", so two different files looked the same.
    attachAndWaitForHome();
    // The folder name carries a byte that is not UTF-8 as well, so the path bar is put to the same
    // test as the rows.
    const fs::path folder = base_ / "odd\xff";
    fs::create_directories(folder);
    test::writeFile(folder / "name\xff\xfe.txt", "a");
    test::writeFile(folder / "name\xfe\xff.txt", "b");
    ASSERT_TRUE(loadAndWait(folder));
    QStringList shown;
    for (int row = 0; row < panel_->tableView()->model()->rowCount(); ++row)
        shown.append(panel_->tableView()->model()->index(row, 0).data().toString());
    shown.sort();
    // Each such byte is written out in its own mark, so names that hold the same two bytes in
    // opposite order stay distinct.
    EXPECT_EQ(shown, (QStringList{"name<0xFE><0xFF>.txt", "name<0xFF><0xFE>.txt"}));

    // The path bar marks the folder's byte too, and its segment leads back to that very folder.
    PathBreadcrumbView* bar = panel_->frame().header()->pathView();
    ASSERT_FALSE(bar->segments().empty());
    EXPECT_EQ(bar->segments().back().title, "odd<0xFF>");
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // Presses the last cell, which stands for the folder shown. The load has to use the original
    // byte, because the text odd<0xFF> names no folder on the server.
    bar->pressCell(bar->cells().size() - 1);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.takeFirst().at(1).toBool());
    EXPECT_EQ(panel_->currentPath(), remote(folder));

    // So do the texts that name a selected entry.
    const auto row =
        std::find_if(panel_->entries().begin(), panel_->entries().end(),
                     [](const RemoteEntry& e) { return e.path.lastComponent() == "name\xff\xfe.txt"; });
    ASSERT_NE(row, panel_->entries().end());
    panel_->tableView()->selectRow(static_cast<int>(row - panel_->entries().begin()));
    panel_->menus().showMoreMenu(panel_->buttons().more);
    ASSERT_NE(panel_->menus().moreMenu(), nullptr);
    // The deletion item is last in the menu and uses the same marks as the row.
    EXPECT_EQ(panel_->menus().moreMenu()->actions().last()->text(),
              QStringLiteral("删除「name<0xFF><0xFE>.txt」"));
    panel_->menus().moreMenu()->close();
}

// A name written with a mark's text and one holding that byte, a name with a blank at its end and
// one without, once showed as the same row.
TEST_F(FilePanelControllerLive, LookAlikeNamesShowAsDifferentRows) {
    attachAndWaitForHome();
    const fs::path folder = base_ / "alike";
    fs::create_directories(folder);
    for (const char* name : {"c<0xFF>.txt", "c\xff.txt", "trail ", "trail", "two\nlines"})
        test::writeFile(folder / name, "x");
    // The five names form look-alike groups: a written-out mark against the real byte, and a
    // trailing blank against none. The fifth holds a line break.
    ASSERT_TRUE(loadAndWait(folder));
    QStringList shown;
    for (int row = 0; row < panel_->tableView()->model()->rowCount(); ++row)
        shown.append(panel_->tableView()->model()->index(row, 0).data().toString());
    shown.sort();
    // The first entry is the file with the byte ff. The file whose name is literally c<0xFF>.txt
    // has its opening bracket marked, so the two cannot be confused. A blank at the end and a line
    // break are marked too, as neither would be visible.
    EXPECT_EQ(shown, (QStringList{"c<0xFF>.txt", "c<U+003C>0xFF>.txt", "trail", "trail<U+0020>",
                                  "two<U+000A>lines"}));
}

TEST_F(FilePanelControllerLive, TheMoreMenuNamesTheSelectionAsPlainText) {
    attachAndWaitForHome();
    test::writeFile(base_ / "a&b", "x");
    ASSERT_TRUE(loadAndWait(base_));
    const auto row = std::find_if(panel_->entries().begin(), panel_->entries().end(),
                                  [](const RemoteEntry& e) { return e.name == "a&b"; });
    ASSERT_NE(row, panel_->entries().end());
    panel_->tableView()->selectRow(static_cast<int>(row - panel_->entries().begin()));
    panel_->menus().showMoreMenu(panel_->buttons().more);
    ASSERT_NE(panel_->menus().moreMenu(), nullptr);
    const QList<QAction*> items = panel_->menus().moreMenu()->actions();
    // Checked with ASSERT because the lines below use fixed positions up to 7.
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[0]->text(), QStringLiteral("隐藏以 . 开头的条目"));
    // The check mark shows that the panel is listing hidden files at the moment.
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[2]->isEnabled());  // nobody asked the terminal for its folder
    // A single & in a Qt menu text marks the next letter as a shortcut and is not drawn. Doubling
    // it makes the menu show a&b.
    EXPECT_EQ(items[7]->text(), QStringLiteral("删除「a&&b」"));
    panel_->menus().moreMenu()->close();
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

/// The operation log's lines that hold `text`.
std::vector<std::string> logLines(const std::string& text) {
    // Reads the whole log from disk at each call, so the result includes lines from earlier tests.
    // If the file cannot be opened the result is empty.
    std::ifstream in(OperationLog::shared()->fileURL());
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// A server that takes one session channel per connection, whose only one the terminal holds.
class FilePanelBesideTheTerminalLive : public test::SFTPServerTest {
protected:
    // The options have to be ready for the base class's constructor, before this object's members
    // exist, so they come from a static function.
    FilePanelBesideTheTerminalLive() : SFTPServerTest(oneSessionChannel()) {}
    static test::SSHServerOptions oneSessionChannel() {
        test::SSHServerOptions options;
        options.maxSessions = 1;
        return options;
    }
    // The panel goes before the terminal and the terminal before the server. Either may be missing
    // if a test stopped early, hence the checks.
    void TearDown() override {
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        if (terminal_)
            terminal_->close();
        SFTPServerTest::TearDown();
    }
    testing::TestThemes themes_;
    std::unique_ptr<FilePanelController> panel_;
    std::shared_ptr<PTYChannel> terminal_;
};

TEST_F(FilePanelBesideTheTerminalLive, SaysAtOnceWhyItCannotOpenAndRefreshOpensItOverASecondConnection) {
    const std::string endpoint = "tester@127.0.0.1:" + std::to_string(server_.port());
    const std::shared_ptr<SSHSession> session = readySession();
    // Opened before the panel is attached, so the terminal takes the only session channel and the
    // panel's request for SFTP on this connection is refused.
    terminal_ = session->openPTY("xterm-256color", 80, 24);
    FilePanelController::Options options;
    options.themeProvider = &themes_.manager;
    panel_ = std::make_unique<FilePanelController>(nullptr, options);

    // The key is withdrawn after the sign-in: the second connection is refused as well.
    test::writeFile(server_.folder() / "authorized_keys", "");
    // Counted before attaching, so that the one line expected from this failure can be told from
    // older ones.
    const std::size_t failuresBefore = logLines("远端文件面板无法打开").size();
    panel_->attach(session, endpoint);
    ASSERT_TRUE(waitUntil([&] {
        return panel_->statusView()->notice()->kind == TransferNotice::Kind::failed;
    })) << panel_->statusView()->notice()->headline;
    EXPECT_TRUE(panel_->buttons().refresh->isEnabled());
    const std::string shown = panel_->emptyLabel()->text().toStdString();
    // The message gives both causes: the server refused another channel on this connection, and
    // the attempt over a second connection failed as well.
    EXPECT_NE(shown.find("服务器拒绝在这条连接上再开 SFTP 通道"), std::string::npos) << shown;
    EXPECT_NE(shown.find("改用第二条连接也未成功"), std::string::npos) << shown;
    EXPECT_EQ(panel_->frame().header()->subtitleLabel()->text(), QStringLiteral("无法打开远端目录"));
    EXPECT_EQ(panel_->statusView()->notice()->kind, TransferNotice::Kind::failed);
    const std::vector<std::string> failures = logLines("远端文件面板无法打开");
    ASSERT_EQ(failures.size(), failuresBefore + 1);
    EXPECT_NE(failures.back().find(endpoint), std::string::npos) << failures.back();

    // With the key accepted again the second connection can sign in, and a refresh is enough to
    // open the panel; it is not attached anew.
    server_.authorizeKey(key_);
    panel_->refresh();
    ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));
    const std::vector<std::string> moved = logLines("远端文件面板改用第二条连接");
    ASSERT_FALSE(moved.empty());
    // The log line names the endpoint and then the reason for moving to a second connection.
    EXPECT_NE(moved.back().find(endpoint + "｜服务器拒绝在这条连接上再开 SFTP 通道"), std::string::npos)
        << moved.back();
    // The terminal keeps its channel.
    std::string seen;
    // The shell works out 6*7, so beside42 appears only in the command's output. The echoed
    // command line contains beside$((6*7)) and cannot satisfy the search.
    const std::string command = "echo beside$((6*7))\n";
    terminal_->write(std::vector<std::uint8_t>(command.begin(), command.end()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Output arrives in pieces that may split the word, so they are joined before searching. Each
    // wait lasts at most 200 ms, which lets the 30-second deadline be checked even when nothing
    // arrives.
    while (seen.find("beside42") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        if (const auto chunk = terminal_->output().nextFor(std::chrono::milliseconds(200)))
            seen.append(chunk->begin(), chunk->end());
    EXPECT_NE(seen.find("beside42"), std::string::npos) << seen;
}

// The session's sftp-server stops itself before its first answer.
// A server whose listings hold an entry with an empty name, one named "../x" and one whose name is
// 5000 bytes long.
class FilePanelBrokenNamesLive : public test::SFTPServerTest {
protected:
    FilePanelBrokenNamesLive() : SFTPServerTest(brokenNames()) {}
    static test::SSHServerOptions brokenNames() {
        test::SSHServerOptions options;
        // Pairs the name of a file on disk with the name the listing gives for it: blank becomes
        // an empty name, climbs becomes ../x, and long becomes 5000 times the letter n.
        options.sftpSubsystem = test::renamingSFTPSubsystem(
            {{"blank", "HEX:", "unused"}, {"climbs", "../x", "unused"}, {"long", "REPEAT:5000:n", "unused"}});
        return options;
    }
    void TearDown() override {
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        SFTPServerTest::TearDown();
    }

    testing::TestThemes themes_;
    test::TemporaryDirectory queueFolder_{"velmora-queue"};
    test::TemporaryDirectory local_{"velmora-inbox"};
    std::unique_ptr<FilePanelController> panel_;
};

// The empty name ended the listing: a folder of 19 entries showed "这个目录是空的", and its download
// said "传输完成 1/1 个文件" without after.txt. Names that are not one path component were told only
// on stderr.
TEST_F(FilePanelBrokenNamesLive, ListsEveryGoodEntryDownloadsEveryGoodFileAndSaysWhatItLeftOutAndWhy) {
    const fs::path served = root_ / "served";
    fs::create_directories(served);
    std::vector<std::string> good = {"after.txt", "before.txt"};
    // Adds file10 to file26, 17 names, which with the first two makes 19. Two digits throughout
    // keep text order and number order the same, so this one list serves for the panel's rows and
    // for the sorted download.
    for (int index = 10; index < 27; ++index)
        good.push_back("file" + std::to_string(index) + ".txt");
    for (const std::string& name : good)
        test::writeFile(served / name, "content of " + name);
    for (const char* bad : {"blank", "climbs", "long"})
        test::writeFile(served / bad, "bad");

    FilePanelController::Options options;
    options.themeProvider = &themes_.manager;
    options.queueStore = std::make_shared<TransferQueueStore>(queueFolder_.path() / "transfers.json");
    panel_ = std::make_unique<FilePanelController>(nullptr, options);
    panel_->view()->resize(520, 600);
    panel_->attach(readySession(), "tester@127.0.0.1:" + std::to_string(server_.port()));
    ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));

    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    panel_->load(remote(served), false);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    ASSERT_TRUE(finished.takeFirst().at(1).toBool());
    EXPECT_EQ(names(panel_->entries()), good);
    EXPECT_TRUE(panel_->emptyLabel()->isHidden());
    const std::optional<TransferNotice> listed = panel_->statusView()->notice();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->headline, "19 项");
    ASSERT_EQ(listed->detail.size(), 2u);
    // Either order is accepted, because a directory's entries come in no fixed order.
    EXPECT_TRUE(listed->detail[0] == "跳过 2 个名称非法的条目：（空名称）、../x" ||
                listed->detail[0] == "跳过 2 个名称非法的条目：../x、（空名称）")
        << listed->detail[0];
    // A name that is too long is cut to its first 32 characters and followed by its full length.
    EXPECT_EQ(listed->detail[1], "跳过 1 个名称过长的条目：" + std::string(32, 'n') + "…（5000 字节）");

    // Built by hand, as the panel is showing the inside of this folder and so has no row for the
    // folder itself.
    RemoteEntry folder;
    folder.name = "served";
    folder.path = remote(served);
    folder.attributes.isDirectory = true;
    panel_->transfers().enqueueDownload({folder}, local_.path());
    // A failure ends the wait as well, so a failed transfer is reported through its headline and
    // not as a timeout.
    const auto ended = [&] {
        const auto& notice = panel_->statusView()->notice();
        return notice && (notice->kind == TransferNotice::Kind::finished ||
                          notice->kind == TransferNotice::Kind::failed);
    };
    ASSERT_TRUE(waitUntil(ended, std::chrono::seconds(120)));
    const TransferNotice outcome = *panel_->statusView()->notice();
    EXPECT_EQ(outcome.headline, "传输完成");
    EXPECT_EQ(outcome.detail.at(0), "19 个文件");
    // The notes on skipped entries are the last two lines of the detail. The one about the long
    // name must match the listing's word for word; the other is compared by its beginning, since
    // the order of its two names may differ.
    const std::vector<std::string> notes(outcome.detail.end() - 2, outcome.detail.end());
    EXPECT_EQ(notes[1], listed->detail[1]);
    EXPECT_TRUE(notes[0].starts_with("跳过 2 个名称非法的条目：")) << notes[0];
    std::vector<std::string> arrived;
    for (const auto& item : fs::directory_iterator(local_.path() / "served"))
        arrived.push_back(item.path().filename().string());
    std::sort(arrived.begin(), arrived.end());
    // Equal lists mean that the good files all arrived and that nothing was created for the three
    // skipped entries.
    EXPECT_EQ(arrived, good);
    EXPECT_EQ(test::readFile(local_.path() / "served" / "after.txt"), "content of after.txt");
}

// Runs a server that accepts the SFTP channel and then stays silent until wake() is called.
class FilePanelSilentServerLive : public test::SFTPServerTest {
protected:
    FilePanelSilentServerLive() : SFTPServerTest(stoppingServer()) {}
    static test::SSHServerOptions stoppingServer() {
        test::SSHServerOptions options;
        // The shell stops itself before it becomes the sftp-server. The request is left unanswered
        // until SIGCONT, after which the exec runs and the server works normally.
        options.sftpSubsystem = "kill -STOP $$; exec " + test::TestSSHServer::sftpServerPath().string();
        return options;
    }
    void TearDown() override {
        // Comes first, because a stopped process cannot answer or finish while the detach is being
        // waited for.
        wake();
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        SFTPServerTest::TearDown();
    }
    void wake() const {
        // A process that is already running just goes on after SIGCONT, so calling this more than
        // once does no harm.
        for (const pid_t each : server_.connectionProcesses())
            ::kill(each, SIGCONT);
    }

    // Shortens the answer limit to four seconds while the fixture lives; the expected messages
    // quote this number.
    const test::ScopedVariable limit_{"VELMORA_SFTP_ANSWER_SECONDS", std::string("4")};
    testing::TestThemes themes_;
    std::unique_ptr<FilePanelController> panel_;
};

// The terminal's folder, reported while the home lookup waits for the silent server, used to be
// listed after it and then the home folder looked up again: three limits before the panel said
// anything. It says so once, after one limit, and refresh asks the woken server again.
TEST_F(FilePanelSilentServerLive, ASilentServerIsReportedOnceAfterOneLimit) {
    const std::string endpoint = "tester@127.0.0.1:" + std::to_string(server_.port());
    FilePanelController::Options options;
    options.themeProvider = &themes_.manager;
    panel_ = std::make_unique<FilePanelController>(nullptr, options);
    const std::size_t failuresBefore = logLines("远端文件面板无法打开").size();

    const auto asked = std::chrono::steady_clock::now();
    panel_->attach(readySession(), endpoint);
    // Sent right after attach, while the home folder is still being looked up, so that two
    // requests are pending against the silent server.
    panel_->follow().report(remote(root_));
    ASSERT_TRUE(
        waitUntil([&] { return panel_->statusView()->notice()->kind == TransferNotice::Kind::failed; },
                  std::chrono::seconds(90)));
    const auto waited = std::chrono::steady_clock::now() - asked;
    // The limit is 4 seconds. At least 3 shows that the panel really waited, with a margin for
    // timing, and less than 8 rules out two full limits one after the other.
    EXPECT_GE(waited, std::chrono::seconds(3));
    EXPECT_LT(waited, std::chrono::seconds(8)) << "waited more than one limit for the same silent server";
    EXPECT_EQ(panel_->statusView()->notice()->headline, "服务器 4 秒没有回应，已中止");
    EXPECT_EQ(panel_->emptyLabel()->text(), QStringLiteral("服务器 4 秒没有回应，已中止"));
    EXPECT_EQ(panel_->frame().header()->subtitleLabel()->text(), QStringLiteral("无法打开远端目录"));
    EXPECT_TRUE(panel_->buttons().refresh->isEnabled());
    // One line more than before: the two pending requests together produce a single report.
    EXPECT_EQ(logLines("远端文件面板无法打开").size(), failuresBefore + 1);

    // The server has to run again before the refresh, which would otherwise wait for another
    // limit.
    wake();
    panel_->refresh();
    ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));
    const passwd* account = ::getpwnam(test::TestSSHServer::loginUser().c_str());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(panel_->currentPath(), RemotePath(fs::canonical(account->pw_dir).string()));
}

// Needs no server: it checks how a workspace wires the panel to its card, to drops on the terminal
// and to the terminal's folder reports.
TEST(FilePanelController, AWorkspacePutsItsPanelInTheRemoteCardAndFeedsItTheTerminalsFolder) {
    testing::TestThemes themes;
    // Declared before the workspace, which is given its address, so it is destroyed after it.
    BackgroundReaper reaper;
    Workspace workspace(Workspace::Kind::remote, QStringLiteral("远程"),
                        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::makeVolatile()),
                        testing::terminalFont(), &themes.manager, &reaper);
    FilePanelController& panel = workspace.prepareRemotePanel();
    EXPECT_EQ(&workspace.prepareRemotePanel(), &panel);  // made once
    ASSERT_NE(workspace.remoteCard(), nullptr);
    EXPECT_TRUE(workspace.remoteCard()->isAncestorOf(panel.view()));
    // The cast makes both sides pointers to the same base type, which is also where a base's
    // address may differ from the whole object's. Files dropped on the terminal thus go to the
    // panel's frame.
    EXPECT_EQ(workspace.container()->dropDelegate(), static_cast<FileDropTarget*>(&panel.frame()));

    // Unattached, a report is remembered but nothing is loaded.
    workspace.onTerminalDirectory("/srv/www");
    // The folder is kept by the follower although no session exists, and asking isLoading confirms
    // that the report did not start a request.
    EXPECT_EQ(panel.folder().follower().terminalDirectory(), RemotePath("/srv/www"));
    EXPECT_FALSE(panel.isLoading());
    EXPECT_EQ(panel.frame().header()->titleLabel()->text(), QStringLiteral("远端"));
}

}  // namespace
}  // namespace velmora
