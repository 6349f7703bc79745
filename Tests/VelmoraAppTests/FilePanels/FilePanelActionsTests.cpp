/*
 * Drives the remote file panel through its user actions against a live SFTP server and checks the
 * outcome on disk as well as in dialogs, notices and menus. The fixture fills a folder on the
 * served disk, attaches a panel and lists that folder before a test body runs. An action then
 * opens an alert, waitForAlert finds it, answer presses one of its buttons, and a loadFinished spy
 * or a polled condition tells when the work is over. Served files lie on this machine, so results
 * are read with plain filesystem calls. A spy has to exist, and be empty, before the action it
 * watches is started.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Support/SFTPTestFixture.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/FilePanels/PermissionEditorView.hpp"
#include "VelmoraApp/FilePanels/RemoteFileOperations.hpp"
#include "VelmoraApp/FilePanels/RemotePanelMenuController.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Looks through the application's widgets and returns the first visible alert, or null when there
// is none. The visibility test skips alerts that have been closed but not yet destroyed.
AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    return nullptr;
}

// Waits for the next alert, answers it with button `index` after typing `typed` into its field.
AlertDialog* waitForAlert() {
    // Stays null when the wait runs out, so callers check the result before using it. An alert
    // that is already open is found at once.
    AlertDialog* found = nullptr;
    waitUntil([&] { return (found = openAlert()) != nullptr; });
    return found;
}

// A failed ASSERT here leaves this helper but not the test that called it. With `typed` unset the
// alert's field is left as it is; with it set, the accessory view has to be a line edit.
void answer(AlertDialog* alert, int index, const std::optional<QString>& typed = std::nullopt) {
    ASSERT_NE(alert, nullptr);
    if (typed) {
        auto* field = qobject_cast<QLineEdit*>(alert->accessoryView());
        ASSERT_NE(field, nullptr);
        field->setText(*typed);
    }
    // In these tests button 0 carries out the action and button 1 turns it down.
    alert->buttons()[static_cast<std::size_t>(index)]->click();
    // No event loop runs between the steps of a test, so objects released with deleteLater during
    // the click are destroyed here, before the next scan for an open alert.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class FilePanelActionsLive : public test::SFTPServerTest {
protected:
    void SetUp() override {
        // The preference lives in the user settings and outlasts the process; removing it makes
        // each test start from the default.
        QSettings(QStringLiteral("com.velmora"), QStringLiteral("preferences"))
            .remove(PreferenceStore::showHiddenFilesKey);
        FilePanelController::Options options;
        options.themeProvider = &themes_.manager;
        // Queue records go to a temporary folder, so one test's transfers are not found by
        // another.
        options.queueStore = std::make_shared<TransferQueueStore>(queueFolder_.path() / "transfers.json");
        panel_ = std::make_unique<FilePanelController>(nullptr, options);
        panel_->view()->resize(520, 600);
        base_ = root_ / "actions";
        fs::create_directories(base_ / "tree" / "inner");
        test::writeFile(base_ / "tree" / "inner" / "deep.txt", "deep");
        test::writeFile(base_ / "plain.txt", "plain");
        // Attaching starts a listing of its own. The wait lets that one end first, so that its
        // loadFinished is not taken for the answer to the reload that follows.
        panel_->attach(readySession(), "actions@127.0.0.1");
        ASSERT_TRUE(waitUntil([&] { return panel_->currentPath().has_value() && !panel_->isLoading(); }));
        ASSERT_TRUE(reload());
    }
    // The order matters: an alert left open by a failed test is dismissed, the panel is detached
    // and the returned future waited for, the panel is destroyed, and the base class's TearDown
    // comes last.
    void TearDown() override {
        if (AlertDialog* stray = openAlert())
            stray->reject();
        if (panel_ && panel_->isAttached())
            panel_->detach(false).wait();
        panel_.reset();
        SFTPServerTest::TearDown();
    }

    /// Loads the test folder and waits for the listing.
    bool reload() {
        // Made before load() is called, so the signal cannot arrive unseen.
        QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
        panel_->load(remote(base_), false);
        // A loadFinished for a failed listing ends the wait too; the signal's success flag is not
        // read here.
        return waitUntil([&] { return !finished.isEmpty(); });
    }
    /// Waits for the next listing the panel shows (an operation reloads when done).
    bool nextListing(QSignalSpy& finished) {
        // Takes the caller's spy, because it must have been watching since before the operation
        // began. A signal still in it from an earlier step would end the wait immediately.
        return waitUntil([&] { return !finished.isEmpty(); });
    }

    // Replaces the selection with the named rows. A name missing from the current listing fails
    // the test, so files made on disk after the last listing need a reload first.
    void select(std::initializer_list<const char*> names) {
        panel_->tableView()->clearSelection();
        for (const char* name : names) {
            const auto& rows = panel_->entries();
            const auto row =
                std::find_if(rows.begin(), rows.end(), [&](const RemoteEntry& e) { return e.name == name; });
            ASSERT_NE(row, rows.end()) << name;
            // The position in entries() serves as the model row, which holds as long as both keep
            // the same order. The Rows flag widens the single cell at column 0 to the whole row,
            // and Select adds to the rows already chosen.
            panel_->tableView()->selectionModel()->select(
                panel_->tableView()->model()->index(static_cast<int>(row - rows.begin()), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Declared before panel_, which holds a pointer to its manager, and therefore destroyed after
    // it.
    testing::TestThemes themes_;
    test::TemporaryDirectory queueFolder_{"velmora-queue"};
    // Plays the user's own disk: the source of uploads and the target of downloads.
    test::TemporaryDirectory local_{"velmora-local"};
    std::unique_ptr<FilePanelController> panel_;
    // The folder on the served disk that the tests change; remote(base_) gives its path as the
    // panel sees it.
    fs::path base_;
};

// The steps build on each other: the folder created first is renamed, has its permissions changed
// and is finally deleted along with the tree.
TEST_F(FilePanelActionsLive, NewFolderRenameWithoutReplacingAndDeleteATree) {
    // A refused name asks nothing of the server.
    panel_->frame().perform(FilePanelAction::newFolder);
    // Two blanks are nothing once trimmed, so a second alert, the refusal, is expected in place of
    // a new folder.
    answer(waitForAlert(), 0, QStringLiteral("  "));
    AlertDialog* refused = waitForAlert();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->messageText(), QStringLiteral("名称无效"));
    answer(refused, 0);

    // Created after the refused attempt, so the reload that follows the real creation is what ends
    // the wait.
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    panel_->frame().perform(FilePanelAction::newFolder);
    // The blanks around the name are dropped: the directory on disk has to be exactly 「新建」, with
    // no blank before or after.
    answer(waitForAlert(), 0, QStringLiteral("  新建 "));
    ASSERT_TRUE(nextListing(finished));
    EXPECT_TRUE(fs::is_directory(base_ / "新建"));

    // Renaming onto an existing name leaves both alone.
    select({"新建"});
    panel_->frame().perform(FilePanelAction::rename);
    answer(waitForAlert(), 0, QStringLiteral("plain.txt"));
    AlertDialog* exists = waitForAlert();
    ASSERT_NE(exists, nullptr);
    EXPECT_EQ(exists->messageText(), QStringLiteral("已存在"));
    EXPECT_EQ(exists->informativeText(), QStringLiteral("远端已存在「plain.txt」。"));
    answer(exists, 0);
    EXPECT_TRUE(fs::is_directory(base_ / "新建"));
    // Content is compared as well as existence, since a rename that replaced its target would
    // still leave something called plain.txt.
    EXPECT_EQ(test::readFile(base_ / "plain.txt"), "plain");

    // The spy still holds the signal from the folder's creation; without clearing it nextListing
    // would return before the rename was done.
    finished.clear();
    select({"新建"});
    panel_->frame().perform(FilePanelAction::rename);
    answer(waitForAlert(), 0, QStringLiteral("mine"));
    ASSERT_TRUE(nextListing(finished));
    EXPECT_TRUE(fs::is_directory(base_ / "mine"));

    // Permissions of the folder the server's account made.
    select({"mine"});
    panel_->frame().perform(FilePanelAction::permissions);
    AlertDialog* editor = waitForAlert();
    ASSERT_NE(editor, nullptr);
    auto* view = qobject_cast<PermissionEditorView*>(editor->accessoryView());
    ASSERT_NE(view, nullptr);
    // A blank between digits is not accepted as a mode, and the confirming button is off for as
    // long as the field holds one.
    view->field()->setText(QStringLiteral("64 4"));
    EXPECT_FALSE(editor->buttons()[0]->isEnabled());
    view->field()->setText(QStringLiteral("700"));
    // Octal 7 is read, write and execute for the owner; the two zeros give group and others
    // nothing, hence six dashes.
    EXPECT_EQ(view->symbolicLabel()->text(), QStringLiteral("rwx------"));
    editor->buttons()[0]->click();
    // The end of this step is read from the notice and not from a listing. Only the headline's
    // beginning is compared.
    ASSERT_TRUE(waitUntil(
        [&] { return panel_->statusView()->notice()->headline.starts_with("「mine」权限已改为"); }));
    // The mask keeps just the permission bits, which for mode 700 have to equal owner_all.
    EXPECT_EQ(fs::status(base_ / "mine").permissions() & fs::perms::all, fs::perms::owner_all);

    // Deleting a folder tree and a folder.
    finished.clear();
    select({"tree", "mine"});
    panel_->frame().perform(FilePanelAction::delete_);
    AlertDialog* confirm = waitForAlert();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->messageText(), QStringLiteral("删除 2 个远端条目"));
    // Both names carry a slash because they are folders, and mine/ comes before tree/ although the
    // selection was made in the other order.
    EXPECT_EQ(confirm->informativeText(),
              QStringLiteral("此操作不可撤销，目录会连同内容一起删除：\nmine/\ntree/"));
    answer(confirm, 0);
    ASSERT_TRUE(nextListing(finished));
    EXPECT_FALSE(fs::exists(base_ / "tree"));
    EXPECT_FALSE(fs::exists(base_ / "mine"));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "已删除 2 项");
}

// Covers pairs of names that differ in bytes but look the same: a no-break space against a blank,
// and a decomposed against a composed accent.
TEST_F(FilePanelActionsLive, NamesThatLookAlikeShowApartAndASameNameRenameSaysSo) {
    // "a\u00A0b.txt" and "a b.txt", "e\u0301.txt" and "\u00e9.txt" had identical rows and
    // questions, and renaming one of a pair to the other did nothing without a word.
    for (const char* name : {"a\u00A0b.txt", "a b.txt", "e\u0301.txt", "\u00e9.txt"})
        test::writeFile(base_ / name, name);
    ASSERT_TRUE(reload());
    QStringList shown;
    QAbstractItemModel* model = panel_->tableView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toString();
    // Sorted so that the comparison does not depend on the panel's row order.
    shown.sort();
    // One name of each pair is shown plainly and its twin with the code point spelled out, for
    // example a<U+00A0>b.txt beside a b.txt. The composed é stays as it is; the separate combining
    // accent is marked.
    EXPECT_EQ(shown, (QStringList{"a b.txt", "a<U+00A0>b.txt", "e<U+0301>.txt", "plain.txt", "tree",
                                  QString::fromUtf8("\u00e9.txt")}));

    select({"a\u00A0b.txt"});
    panel_->frame().perform(FilePanelAction::delete_);
    AlertDialog* confirm = waitForAlert();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->informativeText(),
              QStringLiteral("确定删除文件「a<U+00A0>b.txt」吗？此操作不可撤销。"));
    // Declines the deletion; only the wording of the question matters here.
    answer(confirm, 1);

    // The composed form typed over the decomposed name: the same name, which the server keeps.
    select({"e\u0301.txt"});
    panel_->frame().perform(FilePanelAction::rename);
    AlertDialog* prompt = waitForAlert();
    ASSERT_NE(prompt, nullptr);
    auto* field = qobject_cast<QLineEdit*>(prompt->accessoryView());
    ASSERT_NE(field, nullptr);
    // The field starts with the marked form, so the user can see which of the two files is being
    // renamed.
    EXPECT_EQ(field->text(), QStringLiteral("e<U+0301>.txt"));
    answer(prompt, 0, QString::fromUtf8("\u00e9.txt"));
    // Read with no wait after the click, so the renaming has to be turned down before the click
    // returns, without a round trip to the server.
    EXPECT_EQ(panel_->statusView()->notice()->headline,
              "「\u00e9.txt」与「e<U+0301>.txt」是同一名称的不同写法，未重命名");
    select({"plain.txt"});
    panel_->frame().perform(FilePanelAction::rename);
    // Trimming comes before the comparison: with its blanks removed the typed text equals the old
    // name and counts as no change.
    answer(waitForAlert(), 0, QStringLiteral(" plain.txt "));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "名称没有改变，「plain.txt」未重命名");
    // Each of these files was written with its own name as content, so a rename that had replaced
    // one with its twin would show up as the wrong text.
    EXPECT_EQ(test::readFile(base_ / "e\u0301.txt"), "e\u0301.txt");
    EXPECT_EQ(test::readFile(base_ / "\u00e9.txt"), "\u00e9.txt");
    EXPECT_EQ(test::readFile(base_ / "plain.txt"), "plain");
}

TEST_F(FilePanelActionsLive, ARenameKeepsTheBytesTheUserDidNotChange) {
    // The field held "name��.txt", and the file became "name\xef\xbf\xbd\xef\xbf\xbd.md".
    const struct {
        // The raw bytes on disk; `shown` is the text expected in the rename field, and `renamed`
        // the raw bytes expected after the extension is changed.
        std::string name;
        QString shown;
        std::string renamed;
    } cases[] = {
        {"name\xff\xfe.txt", QStringLiteral("name<0xFF><0xFE>.txt"), "name\xff\xfe.md"},
        {"<0xFF>.txt", QStringLiteral("<U+003C>0xFF>.txt"), "<0xFF>.md"},
    };
    for (const auto& example : cases) {
        test::writeFile(base_ / example.name, "kept");
        ASSERT_TRUE(reload());
        const auto& rows = panel_->entries();
        // Matched on the last path component, which keeps the raw bytes, so the row is found
        // whatever text the panel shows for it.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const RemoteEntry& entry) {
            return entry.path.lastComponent() == example.name;
        });
        ASSERT_NE(row, rows.end()) << example.renamed;
        panel_->tableView()->clearSelection();
        panel_->tableView()->selectRow(static_cast<int>(row - rows.begin()));

        QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
        panel_->frame().perform(FilePanelAction::rename);
        AlertDialog* prompt = waitForAlert();
        ASSERT_NE(prompt, nullptr);
        auto* field = qobject_cast<QLineEdit*>(prompt->accessoryView());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), example.shown);
        // Edits the text the way a user would, leaving the marks in place: name<0xFF><0xFE>.md has
        // to turn back into the bytes ff fe followed by .md. In the second case the file really
        // contains the characters <0xFF>; its first character is shown as <U+003C>, which keeps it
        // from being read as a byte.
        answer(prompt, 0, QString(field->text()).replace(QStringLiteral(".txt"), QStringLiteral(".md")));
        ASSERT_TRUE(nextListing(finished));
        EXPECT_EQ(test::readFile(base_ / example.renamed), "kept") << example.renamed;
        EXPECT_FALSE(fs::exists(base_ / example.name)) << example.renamed;
    }
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(base_))
        left.push_back(item.path().filename().string());
    std::sort(left.begin(), left.end());
    // The complete listing is compared, so a stray file under a wrongly converted name would be
    // noticed. plain.txt and tree come from the fixture.
    EXPECT_EQ(left, (std::vector<std::string>{"<0xFF>.md", "name\xff\xfe.md", "plain.txt", "tree"}));
}

// Sends a folder up and brings it back down, comparing hashes after each leg, and checks the
// questions asked when a name is already taken on either side.
TEST_F(FilePanelActionsLive, UploadAFolderAndDownloadASelectionByteForByte) {
    const fs::path outbound = local_.path() / "outbound";
    fs::create_directories(outbound / "sub");
    // 300 * 1024 + 7 is 307207 bytes, deliberately not a whole number of kilobytes, so the end of
    // the file does not fall on a round block boundary.
    test::writeRandomFile(outbound / "big.bin", 300 * 1024 + 7, 1);
    test::writeRandomFile(outbound / "sub" / "small.bin", 999, 2);

    // The emptiness check is needed because all_of is true for no tasks, which would report
    // success before anything was queued.
    const auto allDone = [&] {
        const auto tasks = panel_->queue().engine()->snapshot();
        return !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask& t) {
            return t.state == TransferState::completed;
        });
    };
    // The queued notice and the engine's progress race to the strip; either may show last, and a
    // busy window thread may show them a moment after the batch is known.
    const auto headline = [&] {
        // The notice is optional; the substitute text keeps failure messages printable when there
        // is none.
        const auto& notice = panel_->statusView()->notice();
        return notice ? notice->headline : std::string("(none)");
    };
    const auto headlineIsOneOf = [&](std::initializer_list<std::string> texts) {
        return waitUntil([&] { return std::find(texts.begin(), texts.end(), headline()) != texts.end(); });
    };
    panel_->transfers().enqueueUpload({outbound}, remote(base_));
    // A slow window thread may take the queued answer and the finished snapshot in one go, which
    // leaves no batch pending by the time it looks.
    ASSERT_TRUE(waitUntil([&] { return panel_->queue().batchID().has_value() || allDone(); }));
    EXPECT_TRUE(headlineIsOneOf({"已加入上传队列", "等待上传", "上传中", "传输完成"})) << headline();
    ASSERT_TRUE(waitUntil(allDone));
    EXPECT_EQ(test::sha256OfFile(base_ / "outbound" / "big.bin"), test::sha256OfFile(outbound / "big.bin"));
    EXPECT_EQ(test::sha256OfFile(base_ / "outbound" / "sub" / "small.bin"),
              test::sha256OfFile(outbound / "sub" / "small.bin"));

    // The same upload again asks first; "取消" queues nothing.
    const std::size_t queued = panel_->queue().engine()->snapshot().size();
    panel_->transfers().enqueueUpload({outbound}, remote(base_));
    AlertDialog* question = waitForAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), QStringLiteral("远端已存在同名文件"));
    answer(question, 1);
    // `queued` was taken before the second upload, so an equal count means the declined question
    // added no task.
    EXPECT_EQ(panel_->queue().engine()->snapshot().size(), queued);

    // The panel's listing can be older than the upload, and select() finds names only in the
    // current entries.
    ASSERT_TRUE(reload());
    const fs::path inbound = local_.path() / "inbound";
    fs::create_directories(inbound);
    select({"outbound", "plain.txt"});
    panel_->transfers().enqueueDownload(panel_->selectedEntries(), inbound);
    // The finished upload tasks stay in the snapshot, so allDone() is still true from before.
    // Waiting for the count to grow first makes the later waits speak about the download.
    ASSERT_TRUE(waitUntil([&] { return panel_->queue().engine()->snapshot().size() > queued; }));
    ASSERT_TRUE(waitUntil([&] { return panel_->queue().batchID().has_value() || allDone(); }));
    EXPECT_TRUE(headlineIsOneOf({"已加入 2 项的下载队列", "等待下载", "下载中", "传输完成"})) << headline();
    ASSERT_TRUE(waitUntil(allDone));
    EXPECT_EQ(test::sha256OfFile(inbound / "outbound" / "big.bin"), test::sha256OfFile(outbound / "big.bin"));
    EXPECT_EQ(test::sha256OfFile(inbound / "outbound" / "sub" / "small.bin"),
              test::sha256OfFile(outbound / "sub" / "small.bin"));
    EXPECT_EQ(test::readFile(inbound / "plain.txt"), "plain");

    // A file already there under the name the download writes is asked about.
    select({"plain.txt"});
    panel_->transfers().enqueueDownload(panel_->selectedEntries(), inbound);
    AlertDialog* local = waitForAlert();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->messageText(), QStringLiteral("本地已存在同名文件"));
    EXPECT_EQ(local->informativeText(),
              QStringLiteral("继续会覆盖：\n") + QString::fromStdString((inbound / "plain.txt").string()));
    answer(local, 1);
}

TEST_F(FilePanelActionsLive, AFolderDownloadedOverALocalCopyAsksFirstAndCancelKeepsTheEdit) {
    // Downloading a folder again replaced the file the user had edited in the local copy, without
    // a question; a file's download and a folder's upload both asked.
    const fs::path inbound = local_.path() / "inbound";
    fs::create_directories(inbound);
    const auto taskCount = [&] { return panel_->queue().engine()->snapshot().size(); };
    const auto allDone = [&] {
        const auto tasks = panel_->queue().engine()->snapshot();
        return !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask& t) {
            return t.state == TransferState::completed;
        });
    };
    select({"tree"});
    panel_->transfers().enqueueDownload(panel_->selectedEntries(), inbound);
    // A folder counts as one task, whatever it contains.
    ASSERT_TRUE(waitUntil([&] { return taskCount() == 1 && allDone(); }));
    EXPECT_EQ(openAlert(), nullptr) << "nothing was there: nothing to ask";

    const fs::path edited = inbound / "tree" / "inner" / "deep.txt";
    // This edit and the extra file below make two files in the local copy, the number that the
    // question quotes further down.
    test::writeFile(edited, "my edit");
    test::writeFile(inbound / "tree" / "mine.txt", "only here");
    // Every name and byte under the local folder: a cancelled download leaves it as it was.
    const auto localTree = [&] {
        // Maps each path to its content, with "/" for entries that are not regular files, so two
        // snapshots are equal only if names and bytes are.
        std::map<std::string, std::string> tree;
        for (const auto& item : fs::recursive_directory_iterator(local_.path()))
            tree[item.path().string()] = item.is_regular_file() ? test::readFile(item.path()) : "/";
        return tree;
    };
    // The log is shared and may hold lines from earlier downloads, so the tests below compare the
    // count with one taken just before.
    const auto downloadsLogged = [] {
        std::size_t count = 0;
        std::ifstream in(OperationLog::shared()->fileURL());
        for (std::string line; std::getline(in, line);)
            count += line.find("发起下载") != std::string::npos ? 1 : 0;
        return count;
    };

    // The local panel shows the folder that holds the copy; the rows are dropped onto its row.
    LocalFilePanelController::Environment environment;
    environment.themeProvider = &themes_.manager;
    environment.folders = UserFolders{local_.path(), std::nullopt, std::nullopt, std::nullopt};
    LocalFilePanelController localPanel(std::move(environment));
    localPanel.view()->resize(600, 400);
    localPanel.view()->show();
    // Waits until `inbound` is the panel's single entry; the drop helper relies on it being row 0.
    ASSERT_TRUE(waitUntil([&] {
        return !localPanel.isLoading() && localPanel.entries().size() == 1 &&
               localPanel.entries().front().url == inbound;
    }));
    // Wired as the program wires it.
    localPanel.onRemoteDrop = [&](const QMimeData& data, const fs::path& folder, std::function<void()> queued,
                                  std::function<void(LocalFilePanelController::RemoteDropEnd)> finished) {
        // Both callbacks are handed on, so the local panel learns when the download is queued and
        // how it ended. The two enums are separate types and are mapped by hand; whatever is
        // neither completed nor declined becomes incomplete.
        return panel_->transfers().downloadDraggedRows(
            data, folder, localPanel.view()->window(), queued,
            [finished](FilePanelController::DownloadEnd end) {
                using End = LocalFilePanelController::RemoteDropEnd;
                finished(end == FilePanelController::DownloadEnd::completed  ? End::completed
                         : end == FilePanelController::DownloadEnd::declined ? End::declined
                                                                             : End::incomplete);
            });
    };
    // Owned outside the lambda, so the dragged data is still alive after performDrop returns,
    // while the question waits for its answer.
    std::unique_ptr<QMimeData> dragged;
    const auto dropOntoInbound = [&] {
        dragged = panel_->transfers().makeDragData();
        ASSERT_NE(dragged, nullptr);
        // The drag's last position over the folder's row, as a drag over it leaves it.
        QWidget* viewport = localPanel.fileTable()->viewport();
        // Twenty pixels in and ten below the top of row 0 is a point on the row; it is turned into
        // window coordinates, which dropHint is given.
        const QPoint onRow = viewport->mapTo(viewport->window(),
                                             QPoint(20, localPanel.fileTable()->rowViewportPosition(0) + 10));
        // Must come before performDrop, which receives the data but no position: asking for the
        // hint is what leaves the drag over the folder's row.
        ASSERT_EQ(localPanel.frame().dropHint(onRow), std::optional<QString>("释放以保存到「inbound」"));
        ASSERT_TRUE(localPanel.frame().performDrop(dragged.get()));
    };
    // The two ways to start the same download. For the menu-style action the expected status is
    // the text already there, since that action does not speak through the local panel.
    const struct {
        const char* way;
        std::function<void()> start;
        /// What the local panel says once the download is queued.
        QString queuedStatus;
    } ways[] = {
        {"the download action",
         [&] { panel_->transfers().enqueueDownload(panel_->selectedEntries(), inbound); },
         localPanel.statusLabel()->text()},
        {"a drop onto the local folder's row", dropOntoInbound,
         QStringLiteral("已加入传输队列，下载到 ") + pathToQString(inbound)},
    };

    std::size_t queued = taskCount();
    for (const auto& example : ways) {
        SCOPED_TRACE(example.way);
        const auto before = localTree();
        const std::size_t loggedBefore = downloadsLogged();
        example.start();
        AlertDialog* question = nullptr;
        // Ends on a question or on a new task, so a download that starts without asking fails here
        // at once with its own message and not after a full timeout.
        ASSERT_TRUE(waitUntil([&] { return (question = openAlert()) != nullptr || taskCount() > queued; }));
        ASSERT_NE(question, nullptr) << "downloaded over the local copy without asking";
        EXPECT_EQ(question->messageText(), QStringLiteral("本地已存在同名文件夹"));
        EXPECT_EQ(question->informativeText(),
                  QStringLiteral("继续会覆盖：\n") + pathToQString(inbound / "tree") +
                      QStringLiteral("（文件夹，已有 2 个文件，同名的会被替换）"));
        EXPECT_EQ(taskCount(), queued) << "queued before the answer";

        // "取消": nothing queued, written or logged, and no word of a transfer.
        answer(question, 1);
        // Lets work posted by the click run first; otherwise the checks below could pass merely
        // because nothing had happened yet.
        QCoreApplication::processEvents();
        EXPECT_EQ(taskCount(), queued);
        EXPECT_EQ(localTree(), before);
        EXPECT_EQ(downloadsLogged(), loggedBefore);
        EXPECT_FALSE(localPanel.statusLabel()->text().contains(QStringLiteral("已加入传输队列")))
            << localPanel.statusLabel()->text().toStdString();

        // "覆盖": the server's copy replaces the edited file; a file only here stays.
        example.start();
        question = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (question = openAlert()) != nullptr; }));
        answer(question, 0);
        // Exactly one more task than before, and finished; `queued` is then raised to be the
        // baseline for the second way.
        ASSERT_TRUE(waitUntil([&] { return taskCount() == queued + 1 && allDone(); }));
        EXPECT_EQ(localPanel.statusLabel()->text(), example.queuedStatus);
        ++queued;
        EXPECT_EQ(test::readFile(edited), "deep");
        EXPECT_EQ(test::readFile(inbound / "tree" / "mine.txt"), "only here");
        EXPECT_EQ(downloadsLogged(), loggedBefore + 1);
        // Puts the edit back, so the second way meets the same two-file local copy as the first.
        test::writeFile(edited, "my edit");
    }
}

// Starts with another row selected, to show that the right click moves the selection before the
// menu is built.
TEST_F(FilePanelActionsLive, RowMenuSelectionCopyAndGoTo) {
    select({"plain.txt"});
    const int treeRow = [&] {
        const auto& rows = panel_->entries();
        return static_cast<int>(
            std::find_if(rows.begin(), rows.end(), [](const RemoteEntry& e) { return e.name == "tree"; }) -
            rows.begin());
    }();
    // A right click on an unselected row selects only that row.
    const QRect cell = panel_->tableView()->visualRect(panel_->tableView()->model()->index(treeRow, 0));
    // The point is the middle of the cell in viewport coordinates, as visualRect returns them.
    panel_->menus().showRowMenu(cell.center());
    ASSERT_NE(panel_->menus().rowMenu(), nullptr);
    ASSERT_EQ(panel_->selectedEntries().size(), 1u);
    EXPECT_EQ(panel_->selectedEntries().front().name, "tree");
    const QList<QAction*> items = panel_->menus().rowMenu()->actions();
    EXPECT_EQ(items.front()->text(), QStringLiteral("打开目录"));
    EXPECT_EQ(items.back()->text(), QStringLiteral("删除「tree」"));
    panel_->menus().rowMenu()->close();

    panel_->operations().copyPaths();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(remote(base_ / "tree").raw()));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "已拷贝 1 条路径");

    // A path without a leading slash is refused on the spot, and the notice can be read without
    // waiting.
    panel_->operations().goToTypedPath(QStringLiteral("relative/path"));
    EXPECT_EQ(panel_->statusView()->notice()->headline, "路径无效：relative/path");
    QSignalSpy finished(panel_.get(), &FilePanelController::loadFinished);
    // The blanks around the path are trimmed before it is loaded.
    panel_->operations().goToTypedPath(QString::fromStdString("  " + remote(base_ / "tree").raw() + " "));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(panel_->currentPath(), remote(base_ / "tree"));
    EXPECT_FALSE(panel_->folder().follower().machine().shouldFollowTerminal());
}

}  // namespace
}  // namespace velmora
