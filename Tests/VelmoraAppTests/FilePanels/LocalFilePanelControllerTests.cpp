// The local file panel, offscreen, on real files in temporary folders.

#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QTableView>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraApp/FilePanels/LocalFileTableModel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Interface/TabList.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

// Scans the application's widgets once, without waiting, and returns the first visible alert, or
// null when there is none. The tests keep one alert open at a time, so which widget comes first
// does not matter. The caller does not own the result and should not hold it past the click that
// closes the alert.
AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    }
    return nullptr;
}

/// Waits for the next alert and answers it with button `index`, typing `text` first when given.
::testing::AssertionResult answerAlert(int index, const std::optional<QString>& text = std::nullopt,
                                       QString* informative = nullptr) {
    // An action may open its alert later, from the event loop, so the lookup is polled for up to
    // 20 seconds before the helper gives up.
    if (!waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)))
        return ::testing::AssertionFailure() << "no alert appeared";
    AlertDialog* alert = openAlert();
    // The text is read before the click, since the alert may be gone once a button has been
    // pressed.
    if (informative != nullptr)
        *informative = alert->informativeText();
    if (text) {
        auto* field = alert->findChild<QLineEdit*>();
        if (field == nullptr)
            return ::testing::AssertionFailure() << "the alert has no text field";
        // The whole content is replaced, so a name the field was prefilled with does not mix with
        // the typed one.
        field->setText(*text);
    }
    // The index is not checked, so a caller must know how many buttons the alert has. In these
    // tests button 0 confirms and button 1 cancels the overwrite question.
    alert->buttons()[static_cast<std::size_t>(index)]->click();
    // The alert has to leave the screen before the helper returns; otherwise the next openAlert()
    // could find the one just answered instead of its follow-up. QPointer turns null when the
    // dialog is deleted, so the condition holds for a hidden alert and for a destroyed one.
    waitUntil([alert = QPointer(alert)] { return !alert || !alert->isVisible(); }, std::chrono::seconds(20));
    return ::testing::AssertionSuccess();
}

// Keeps the order of the entries, so a comparison with a list of names checks the sorting as well
// as the contents.
std::vector<std::string> names(const std::vector<LocalEntry>& entries) {
    std::vector<std::string> found;
    for (const LocalEntry& entry : entries)
        found.push_back(entry.name());
    return found;
}

// Gives each test a made-up home inside its own temporary folder, and a window to show the panel
// in. Tests put their files in place first, then call makePanel(), and after each navigation wait
// for the listing before they look at rows.
class LocalFilePanelTest : public ::testing::Test {
protected:
    // "Downloads" is left out on purpose of the folders made here, though makePanel() names it as
    // a place: one test needs a place whose folder does not exist. Each listing of the home
    // therefore holds Desktop and Documents besides the test's own files.
    void SetUp() override {
        fs::create_directories(home() / "Desktop");
        fs::create_directories(home() / "Documents");
    }

    [[nodiscard]] fs::path home() const { return folder_.path() / "home"; }

    // Overwrites the theme provider, the folders, openFile and reveal in the given environment and
    // leaves its other hooks alone, so a test can pass its own editPermissions or moveToTrash. It
    // waits for the first listing, so files written before the call are in the entries when it
    // returns.
    std::unique_ptr<LocalFilePanelController> makePanel(
        LocalFilePanelController::Environment environment = {}) {
        environment.themeProvider = &themes_.manager;
        environment.folders =
            UserFolders{home(), home() / "Desktop", home() / "Documents", home() / "Downloads"};
        // Records the path and reports success instead of starting a program. The hook captures
        // the fixture, which outlives the panel because a test's locals are destroyed before the
        // fixture is.
        environment.openFile = [this](const QUrl& url) {
            opened_.push_back(toPath(url.toLocalFile()));
            return true;
        };
        environment.reveal = [this](const std::vector<fs::path>& items) { revealed_ = items; };
        auto panel = std::make_unique<LocalFilePanelController>(std::move(environment));
        window_.resize(700, 420);
        // The view becomes a child of a window that is shown, so it has a real layout and its
        // positions can be mapped to window coordinates, as the drop test does.
        panel->view()->setParent(&window_);
        panel->view()->resize(window_.size());
        window_.show();
        waitForListing(*panel);
        return panel;
    }

    // Call it after the step that starts a load: an idle panel meets the condition too. Returns
    // false if the panel is still loading after 20 seconds.
    static bool waitForListing(const LocalFilePanelController& panel) {
        return waitUntil([&] { return !panel.isLoading(); }, std::chrono::seconds(20));
    }

    // The day and time are taken in the local time zone, the one the expected texts are written
    // in, and the result has whole seconds.
    static std::chrono::system_clock::time_point localTime(QDate day, QTime time) {
        return std::chrono::system_clock::from_time_t(QDateTime(day, time).toSecsSinceEpoch());
    }

    // Gives the position in entries(), or -1 when no entry has that name. The tests use it as a
    // table row as well, which relies on the table showing the entries in the same order.
    static int rowOf(const LocalFilePanelController& panel, const std::string& name) {
        const auto& entries = panel.entries();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const LocalEntry& entry) { return entry.name() == name; });
        return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
    }

    // Replaces the current selection with the rows of the wanted names. A missing name fails the
    // test, but the assertion leaves just this helper, so the calling test runs on with the rows
    // selected so far.
    static void select(LocalFilePanelController& panel, const std::vector<std::string>& wanted) {
        panel.fileTable()->clearSelection();
        for (const std::string& name : wanted) {
            const int row = rowOf(panel, name);
            ASSERT_GE(row, 0) << name;
            panel.fileTable()->selectionModel()->select(
                panel.fileTable()->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Declared first and so destroyed last, after the themes and the window.
    TemporaryDirectory folder_{"velmora-local-panel"};
    TestThemes themes_;
    QWidget window_;
    std::vector<fs::path> opened_;
    std::vector<fs::path> revealed_;
};

}  // namespace

TEST_F(LocalFilePanelTest, BrowsesWithPlacesHistoryAndTheButtons) {
    fs::create_directories(home() / "A" / "B");
    writeFile(home() / "A" / "note.txt", "note");
    writeFile(home() / ".secret", "hidden");
    auto panel = makePanel();

    EXPECT_EQ(panel->currentURL(), home());
    // Home, Desktop, Documents and Downloads, in that order; the missing Downloads is counted too.
    // The sidebar rows used below follow this order, so row 3 is Downloads.
    EXPECT_EQ(panel->places().size(), 4u);
    EXPECT_EQ(panel->sidebar()->currentIndex().row(), 0);
    // ".secret" is left out of the list, and the count in the status line covers just the three
    // entries shown.
    EXPECT_EQ(names(panel->entries()), (std::vector<std::string>{"A", "Desktop", "Documents"}));
    EXPECT_EQ(panel->statusLabel()->text(), "3 项");
    EXPECT_FALSE(panel->buttons().back->isEnabled());
    EXPECT_FALSE(panel->buttons().forward->isEnabled());
    // The home has a parent, so going up is possible although there is no history yet in either
    // direction.
    EXPECT_TRUE(panel->buttons().up->isEnabled());

    panel->openRow(rowOf(*panel, "A"));
    ASSERT_TRUE(waitForListing(*panel));
    EXPECT_EQ(names(panel->entries()), (std::vector<std::string>{"B", "note.txt"}));
    // Opening a file hands it to the openFile hook and leaves the folder as it is, so "B" can
    // still be looked up in the same list on the next lines.
    panel->openRow(rowOf(*panel, "note.txt"));
    EXPECT_EQ(opened_, (std::vector<fs::path>{home() / "A" / "note.txt"}));
    panel->openRow(rowOf(*panel, "B"));
    ASSERT_TRUE(waitForListing(*panel));
    EXPECT_EQ(panel->statusLabel()->text(), "0 项");

    // The history now holds home, A and B with B current. Two steps back reach home, the oldest
    // visit, which turns the back button off. The current folder changes at once, so these checks
    // need no wait for the listing.
    panel->goBack();
    EXPECT_EQ(panel->currentURL(), home() / "A");
    panel->goBack();
    EXPECT_EQ(panel->currentURL(), home());
    EXPECT_FALSE(panel->buttons().back->isEnabled());
    EXPECT_TRUE(panel->buttons().forward->isEnabled());
    panel->goForward();
    EXPECT_EQ(panel->currentURL(), home() / "A");
    // A new visit drops what lay ahead.
    panel->navigate(home() / "Documents");
    // The visits were home, A, B with A current. Going to Documents from there removes B and
    // appends the new folder, which leaves home, A, Documents and nothing to go forward to.
    EXPECT_FALSE(panel->buttons().forward->isEnabled());
    EXPECT_EQ(panel->history().folders(),
              (std::vector<fs::path>{home(), home() / "A", home() / "Documents"}));

    // A place that does not exist shows an empty list and says so.
    panel->sidebar()->selectRow(3);
    // Selecting a sidebar row navigates by itself; the missing folder is found out by the load, so
    // the error text is there once the load has ended.
    ASSERT_TRUE(waitForListing(*panel));
    EXPECT_EQ(panel->currentURL(), home() / "Downloads");
    EXPECT_TRUE(panel->entries().empty());
    EXPECT_EQ(panel->statusLabel()->text(), "文件夹不存在");
    EXPECT_TRUE(panel->statusIsError());

    panel->navigate("/");
    EXPECT_FALSE(panel->buttons().up->isEnabled());
    // The root has no parent, so going up must do nothing even when it is called directly, past
    // the disabled button.
    panel->goUp();
    EXPECT_EQ(panel->currentURL(), fs::path("/"));
    // Row -1 stands for no row, which gives the menu of the folder itself. Its third item goes up
    // and has to agree with the disabled button.
    std::unique_ptr<QMenu> menu = panel->buildRowMenu(-1);
    const QList<QAction*> items = menu->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[2]->text(), "上一级");
    EXPECT_FALSE(items[2]->isEnabled());
}

TEST_F(LocalFilePanelTest, OnlyTheLastOfQuickNavigationsIsShown) {
    fs::create_directories(home() / "one");
    fs::create_directories(home() / "two");
    // Fifty files give the first listing more to read than the second, which finds a single one.
    for (int index = 0; index < 50; ++index)
        writeFile(home() / "one" / ("f" + std::to_string(index)), "x");
    writeFile(home() / "two" / "only", "x");
    auto panel = makePanel();
    // The first load is not waited for, so the second navigation starts while the first may still
    // be reading.
    panel->navigate(home() / "one");
    panel->navigate(home() / "two");
    ASSERT_TRUE(waitForListing(*panel));
    // Let any late answer for the first folder arrive; it must be dropped.
    QCoreApplication::processEvents();
    EXPECT_EQ(names(panel->entries()), (std::vector<std::string>{"only"}));
    EXPECT_EQ(panel->statusLabel()->text(), "1 项");
}

TEST_F(LocalFilePanelTest, DroppedFilesAreCopiedInAndTheOriginalsStay) {
    const fs::path outside = folder_.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "one.txt", "one");
    writeFile(outside / "two.txt", "two");
    fs::create_directories(home() / "Inbox");
    auto panel = makePanel();
    EXPECT_TRUE(panel->frame().canAcceptDrop());
    // The hint names the last part of the target path, here the folder "home".
    EXPECT_EQ(panel->frame().dropHint(), "释放以保存到「home」");

    QMimeData data;
    // The third URL is not a local file. It is passed over without an error, which is why the
    // status line below counts 2 items and not 3.
    data.setUrls({QUrl::fromLocalFile(pathToQString(outside / "one.txt")),
                  QUrl::fromLocalFile(pathToQString(outside / "two.txt")), QUrl("https://example.com/x")});
    ASSERT_TRUE(panel->frame().performDrop(&data));
    // The copy ends after performDrop() has returned. Waiting for the start of the message alone
    // lets the next check show the full text if the count or the folder is wrong.
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text().startsWith("已保存"); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(panel->statusLabel()->text(), "已保存 2 项到 " + pathToQString(home()));
    EXPECT_FALSE(panel->statusIsError());
    EXPECT_EQ(readFile(home() / "one.txt"), "one");
    // A drop copies and does not move, so the sources must still be there with their contents.
    EXPECT_EQ(readFile(outside / "one.txt"), "one");
    EXPECT_EQ(readFile(outside / "two.txt"), "two");
    ASSERT_TRUE(waitForListing(*panel));
    EXPECT_GE(rowOf(*panel, "two.txt"), 0);

    // The panel's own rows dropped on its list are already there.
    QMimeData own;
    // The source already lies in the shown folder. The panel has to notice this and report it,
    // rather than ask about overwriting the file with itself.
    own.setUrls({QUrl::fromLocalFile(pathToQString(home() / "one.txt"))});
    panel->frame().performDrop(&own);
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text() == "文件已在该目录"; },
                          std::chrono::seconds(20)));
    // A change on disk reloads the list; the line keeps saying what the last drop did, not the
    // save before it.
    writeFile(home() / "three.txt", "three");
    // Nothing here calls refresh(): the new row comes from the panel watching the folder. Waiting
    // for the end of the load as well makes sure the status line is read after the reload had its
    // chance to change it.
    ASSERT_TRUE(waitUntil([&] { return rowOf(*panel, "three.txt") >= 0 && !panel->isLoading(); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(panel->statusLabel()->text(), "文件已在该目录");

    // Over a folder row the hint names that folder, and the drop goes there without re-listing.
    const int inbox = rowOf(*panel, "Inbox");
    // The row is looked up after the reload above, since new files can move the rows.
    ASSERT_GE(inbox, 0);
    QWidget* viewport = panel->fileTable()->viewport();
    // The hint takes a position in window coordinates. This one lies 20 pixels from the left edge
    // of the list and 10 pixels below the top of the Inbox row.
    const QPoint overInbox =
        viewport->mapTo(viewport->window(), QPoint(20, panel->fileTable()->rowViewportPosition(inbox) + 10));
    EXPECT_EQ(panel->frame().dropHint(overInbox), std::optional<QString>("释放以保存到「Inbox」"));
    // Close to the bottom edge there is no folder row under the pointer, so no folder is named.
    EXPECT_EQ(
        panel->frame().dropHint(viewport->mapTo(viewport->window(), QPoint(20, viewport->height() - 2))),
        std::nullopt);
    (void)panel->frame().dropHint(overInbox);  // the last drag position, as a drag over the row leaves it
    // The same data was turned down as already present when its target was the home. Over the
    // Inbox row the target is that folder, so the file is now copied.
    panel->frame().performDrop(&own);
    ASSERT_TRUE(
        waitUntil([&] { return fs::exists(home() / "Inbox" / "one.txt"); }, std::chrono::seconds(20)));
    EXPECT_EQ(readFile(home() / "one.txt"), "one");
}

TEST_F(LocalFilePanelTest, AFolderDroppedOverWhatHoldsItIsRefused) {
    fs::create_directories(home() / "B" / "B");
    writeFile(home() / "B" / "keep.txt", "keep");
    writeFile(home() / "B" / "B" / "inner.txt", "inner");
    auto panel = makePanel();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(pathToQString(home() / "B" / "B"))});
    // The drop goes to the shown home, where the inner B would take the place of the outer B.
    // Replacing the outer one first would delete the very folder being copied, along with
    // keep.txt, so the panel has to refuse before it touches anything.
    panel->frame().performDrop(&data);
    ASSERT_TRUE(waitUntil([&] { return panel->statusIsError(); }, std::chrono::seconds(20)));
    EXPECT_EQ(panel->statusLabel()->text(), "不能用「B」替换包含它的文件夹");
    EXPECT_EQ(readFile(home() / "B" / "keep.txt"), "keep");
    EXPECT_EQ(readFile(home() / "B" / "B" / "inner.txt"), "inner");
    EXPECT_EQ(openAlert(), nullptr) << "a refusal asks nothing";
}

TEST_F(LocalFilePanelTest, OverwriteIsAskedAndCancelChangesNothing) {
    const fs::path outside = folder_.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "same.txt", "new");
    writeFile(home() / "same.txt", "old");
    auto panel = makePanel();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(pathToQString(outside / "same.txt"))});

    panel->frame().performDrop(&data);
    QString question;
    // Button 1 cancels. The question is kept to check that it names the file that would be lost.
    ASSERT_TRUE(answerAlert(1, std::nullopt, &question));
    EXPECT_EQ(question, "继续会覆盖：\nsame.txt");
    EXPECT_EQ(readFile(home() / "same.txt"), "old");

    // The cancelled drop leaves nothing behind that blocks another, so the same data can be
    // dropped again and asks again.
    panel->frame().performDrop(&data);
    ASSERT_TRUE(answerAlert(0));
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text().startsWith("已保存"); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(readFile(home() / "same.txt"), "new");
}

TEST_F(LocalFilePanelTest, NewFolderAndRenameCheckTheirNames) {
    writeFile(home() / "a.txt", "a");
    writeFile(home() / "b.txt", "b");
    auto panel = makePanel();

    panel->frame().perform(FilePanelAction::newFolder);
    // The blanks around the name are cut off: the folder made on disk is "新文件夹" without them.
    ASSERT_TRUE(answerAlert(0, QString("  新文件夹  ")));
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text() == "已创建文件夹「新文件夹」"; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(fs::is_directory(home() / "新文件夹"));

    QString text;
    // One name of each refused kind: a path separator, the parent folder, and blanks that leave an
    // empty name once they are trimmed.
    for (const QString& refused : {QString("a/b"), QString(".."), QString("  ")}) {
        panel->frame().perform(FilePanelAction::newFolder);
        ASSERT_TRUE(answerAlert(0, refused));
        // A refusal brings two alerts in a row. answerAlert() has seen the name prompt close, so
        // the alert found here is the message about the bad name, which has to be answered before
        // the next round.
        ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)));
        EXPECT_EQ(openAlert()->messageText(), "名称无效") << refused.toStdString();
        ASSERT_TRUE(answerAlert(0));
    }
    panel->frame().perform(FilePanelAction::newFolder);
    // The existing entry is a file and not a folder, yet it still blocks the name.
    ASSERT_TRUE(answerAlert(0, QString("a.txt")));
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(openAlert()->messageText(), "已存在");
    EXPECT_EQ(openAlert()->informativeText(), "本地已存在「a.txt」。");
    ASSERT_TRUE(answerAlert(0));

    // The rows are looked up by name in select(), so any reload that the new folder set off should
    // be over first.
    ASSERT_TRUE(waitForListing(*panel));
    select(*panel, {"a.txt"});
    EXPECT_TRUE(panel->buttons().rename->isEnabled());
    panel->frame().perform(FilePanelAction::rename);
    ASSERT_TRUE(answerAlert(0, QString("b.txt")));
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(openAlert()->messageText(), "已存在");
    ASSERT_TRUE(answerAlert(0));
    // Renaming a file on a POSIX system silently replaces an existing target, so the panel must
    // check first. b.txt still holding its own text shows that it did.
    EXPECT_EQ(readFile(home() / "b.txt"), "b");

    select(*panel, {"a.txt"});
    panel->frame().perform(FilePanelAction::rename);
    ASSERT_TRUE(answerAlert(0, QString("c.txt")));
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text() == "已重命名为「c.txt」"; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(readFile(home() / "c.txt"), "a");

    // Two rows: rename and permissions do nothing.
    ASSERT_TRUE(waitForListing(*panel));
    select(*panel, {"b.txt", "c.txt"});
    EXPECT_FALSE(panel->buttons().rename->isEnabled());
    // The button is off, but perform() goes past it, so the action itself must check that exactly
    // one row is selected.
    panel->frame().perform(FilePanelAction::rename);
    panel->frame().perform(FilePanelAction::permissions);
    // Gives an alert that was wrongly queued the chance to open before the check that there is
    // none.
    QCoreApplication::processEvents();
    EXPECT_EQ(openAlert(), nullptr);
}

TEST_F(LocalFilePanelTest, ARenameKeepsTheBytesTheUserDidNotChange) {
    // The field held "name��.txt", and the file became "name\xef\xbf\xbd\xef\xbf\xbd.md".
    writeFile(home() / "name\xff\xfe.txt", "kept");
    auto panel = makePanel();
    select(*panel, {"name\xff\xfe.txt"});
    panel->frame().perform(FilePanelAction::rename);
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)));
    auto* field = openAlert()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The bytes FF and FE cannot occur in UTF-8, so they have no character to show. Each is
    // written as a mark with its value, which keeps the two apart and lets them be turned back
    // into bytes.
    EXPECT_EQ(field->text(), "name<0xFF><0xFE>.txt");
    // Just the ending is edited; the marks stay in the field as plain text. The panel must read
    // them back as the two bytes, so the file on disk becomes name, FF, FE, ".md" and not a name
    // with the marks spelled out.
    ASSERT_TRUE(answerAlert(0, QString(field->text()).replace(".txt", ".md")));
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text() == "已重命名为「name<0xFF><0xFE>.md」"; },
                          std::chrono::seconds(20)))
        << panel->statusLabel()->text().toStdString();
    EXPECT_EQ(readFile(home() / "name\xff\xfe.md"), "kept");
    EXPECT_FALSE(fs::exists(home() / "name\xff\xfe.txt"));
}

TEST_F(LocalFilePanelTest, PermissionsAreReadAndSet) {
    writeFile(home() / "key", "secret");
    // Set explicitly, so the umask of the test run does not decide which mode the panel reads.
    fs::permissions(home() / "key", fs::perms(0644), fs::perm_options::replace);
    std::optional<std::uint16_t> shownMode;
    LocalFilePanelController::Environment environment;
    // Takes the place of the permissions dialog: it notes the mode it is given and answers 0600
    // before it returns. It holds shownMode by reference, which is declared before the panel and
    // so outlives it.
    environment.editPermissions = [&](const QString&, bool, std::uint16_t mode, QWidget*,
                                      std::function<void(std::optional<std::uint16_t>)> done) {
        shownMode = mode;
        done(0600);
    };
    auto panel = makePanel(std::move(environment));
    select(*panel, {"key"});
    panel->frame().perform(FilePanelAction::permissions);
    ASSERT_TRUE(waitUntil([&] { return panel->statusLabel()->text().contains("权限已改为"); },
                          std::chrono::seconds(20)));
    // The variable starts empty, so this also fails if the dialog hook was not called at all.
    EXPECT_EQ(shownMode, 0644);
    EXPECT_EQ(panel->statusLabel()->text(), "「key」权限已改为 600（rw-------）");
    // The mode is read from the disk, not from the panel. 0600 is read and write for the owner and
    // nothing for others, the "rw-------" of the status line.
    EXPECT_EQ(static_cast<int>(fs::status(home() / "key").permissions() & fs::perms::mask), 0600);
}

TEST_F(LocalFilePanelTest, DeletingMovesToTheTrashOfTheHome) {
    // A home without a trash once sent the items into "files" and "info" of the working folder.
    const ScopedVariable homeVariable("HOME", home().string());
    // With this variable unset the trash falls back to .local/share under HOME, which is the path
    // checked below. A value from the outer environment would send the items elsewhere.
    const ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    const TemporaryDirectory working("velmora-local-panel-work");
    const fs::path oldWorking = fs::current_path();
    // Relative paths now lead into an empty temporary folder, so items that end up there by
    // mistake can be seen at the end of the test.
    fs::current_path(working.path());
    const fs::path trash = home() / ".local" / "share" / "Trash";
    std::vector<std::string> created;
    for (int index = 1; index <= 8; ++index) {
        created.push_back("item" + std::to_string(index));
        writeFile(home() / created.back(), "x");
    }
    auto panel = makePanel();
    select(*panel, created);
    // item3 is part of the selection, so the menu keeps all eight rows and its last entry speaks
    // of 8 items.
    std::unique_ptr<QMenu> menu = panel->buildRowMenu(rowOf(*panel, "item3"));
    EXPECT_EQ(menu->actions().last()->text(), "将 8 项移到废纸篓");

    panel->frame().perform(FilePanelAction::delete_);
    QString question;
    ASSERT_TRUE(answerAlert(0, std::nullopt, &question));
    // The question lists the first six names and then a single "…" for the rest, here item7 and
    // item8.
    EXPECT_EQ(question, "item1\nitem2\nitem3\nitem4\nitem5\nitem6\n…\n\n仍可从废纸篓恢复。");
    // An EXPECT and not an ASSERT, so the working folder is restored below even when the wait
    // fails.
    EXPECT_TRUE(waitUntil([&] { return panel->statusLabel()->text() == "已将 8 项移到废纸篓"; },
                          std::chrono::seconds(20)));
    // Done before the temporary working folder goes out of scope, so the process is not left
    // standing in a removed folder.
    fs::current_path(oldWorking);
    for (const std::string& name : created) {
        EXPECT_FALSE(fs::exists(home() / name));
        // The trash keeps each item under "files" and a record of it under "info", with
        // ".trashinfo" added to the full name. Both are needed for a file manager to restore the
        // item.
        EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::is_empty(working.path()));
}

TEST_F(LocalFilePanelTest, ATrashFailureLeavesTheOthersGoing) {
    for (const char* name : {"one", "two", "three"})
        writeFile(home() / name, "x");
    LocalFilePanelController::Environment environment;
    std::vector<fs::path> trashed;
    // Takes the place of the real trash, so nothing leaves the folder. An exception is how the
    // hook reports a failure; the panel must catch it for each item and still handle the others.
    environment.moveToTrash = [&](const fs::path& item) {
        if (item.filename() == "two")
            throw fs::filesystem_error("trash", item, std::make_error_code(std::errc::permission_denied));
        trashed.push_back(item);
    };
    auto panel = makePanel(std::move(environment));
    select(*panel, {"one", "two", "three"});
    panel->frame().perform(FilePanelAction::delete_);
    ASSERT_TRUE(answerAlert(0));
    ASSERT_TRUE(waitUntil([&] { return panel->statusIsError(); }, std::chrono::seconds(20)));
    // The line counts the failures and gives the name and the reason of the failed item; the error
    // code permission_denied becomes "权限不足".
    EXPECT_EQ(panel->statusLabel()->text(), "1 项未能删除 —— two：权限不足");
    // Read after the status line has changed, when the operation is over: "one" and "three"
    // reached the hook although "two" failed.
    EXPECT_EQ(trashed.size(), 2u);
}

TEST_F(LocalFilePanelTest, CopiesPathsAndRevealsInTheFileManager) {
    for (const char* name : {"x", "y", "z"})
        writeFile(home() / name, "x");
    auto panel = makePanel();
    // With nothing selected the path of the shown folder is copied, which counts as one path.
    panel->copyLocalPaths();
    EXPECT_EQ(QApplication::clipboard()->text(), pathToQString(home()));
    EXPECT_EQ(panel->statusLabel()->text(), "已拷贝 1 条路径");
    select(*panel, {"x", "y", "z"});
    panel->copyLocalPaths();
    // The paths are joined by line feeds with none at the end, so splitting the text gives exactly
    // three parts.
    EXPECT_EQ(QApplication::clipboard()->text().split('\n').size(), 3);
    EXPECT_EQ(panel->statusLabel()->text(), "已拷贝 3 条路径");
    panel->revealInFileManager();
    EXPECT_EQ(revealed_, (std::vector<fs::path>{home() / "x", home() / "y", home() / "z"}));

    // A right click on an unselected row selects only it.
    std::unique_ptr<QMenu> menu = panel->buildRowMenu(rowOf(*panel, "Desktop"));
    // x, y and z were selected before. Building the menu for a row outside that selection has to
    // replace it, or the menu's actions would apply to files the user did not click.
    EXPECT_EQ(panel->selectedEntries().size(), 1u);
    EXPECT_EQ(menu->actions().first()->text(), "打开目录");
}

TEST_F(LocalFilePanelTest, ANarrowTableHidesTheTimeColumn) {
    auto panel = makePanel();
    window_.resize(900, 400);
    // The view is in no layout of the window, so both are resized by hand.
    panel->view()->resize(900, 400);
    ASSERT_TRUE(waitUntil([&] { return !panel->fileTable()->isColumnHidden(2); }, std::chrono::seconds(5)));
    // Too narrow for names, sizes and times even beside the places' icons.
    panel->view()->resize(340, 400);
    ASSERT_TRUE(waitUntil([&] { return panel->fileTable()->isColumnHidden(2); }, std::chrono::seconds(5)));
}

TEST_F(LocalFilePanelTest, HeaderTitlesLineUpWithTheirColumnsCells) {
    writeFile(home() / "notes.txt", "x");
    auto panel = makePanel();
    const QAbstractItemModel* model = panel->fileTable()->model();
    // The loop compares against the cells of row 0, so the table needs at least one row.
    ASSERT_GT(model->rowCount(), 0);
    for (int column = 0; column < model->columnCount(); ++column) {
        const QVariant header = model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
        ASSERT_TRUE(header.isValid()) << column;
        EXPECT_EQ(Qt::Alignment(header.toInt()),
                  Qt::Alignment(model->index(0, column).data(Qt::TextAlignmentRole).toInt()))
            << column;
    }
}

TEST_F(LocalFilePanelTest, SortingByAHeaderKeepsFoldersFirstAndTheSelection) {
    writeFile(home() / "small", "1");
    writeFile(home() / "large", std::string(5000, 'x'));
    writeFile(home() / "file10", "22");
    writeFile(home() / "file2", "22");
    auto panel = makePanel();
    // Folders come first, then files by name with numbers compared as numbers: file2 stands before
    // file10, which a plain comparison of characters would turn around.
    EXPECT_EQ(names(panel->entries()),
              (std::vector<std::string>{"Desktop", "Documents", "file2", "file10", "large", "small"}));
    select(*panel, {"small", "file10"});

    // A click on the size header, twice: descending.
    panel->fileTable()->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(panel->sortKey(), FileSortKey::size);
    EXPECT_FALSE(panel->sortAscending());
    // The sizes are 5000, 2, 2 and 1 bytes. The two equal files stay in ascending name order
    // although the sizes descend, and the folders are still on top.
    EXPECT_EQ(names(panel->entries()),
              (std::vector<std::string>{"Desktop", "Documents", "large", "file2", "file10", "small"}));
    // The selection belongs to the entries and not to row numbers: file10 has moved from row 3 to
    // row 4 and is still selected.
    EXPECT_EQ(names(panel->selectedEntries()), (std::vector<std::string>{"file10", "small"}));
    // A refresh keeps the order.
    panel->refresh();
    ASSERT_TRUE(waitForListing(*panel));
    EXPECT_EQ(panel->entries()[2].name(), "large");
}

TEST_F(LocalFilePanelTest, GoToFolderTakesATildePathAndReportsWhatIsNoFolder) {
    fs::create_directories(home() / "Downloads");
    writeFile(home() / "plain.txt", "x");
    auto panel = makePanel();

    panel->frame().perform(FilePanelAction::goToPath);
    // The blanks are trimmed and "~" becomes the home folder the panel was given. HOME is not
    // changed in this test, so the tilde cannot come from there.
    ASSERT_TRUE(answerAlert(0, QString("  ~/Downloads  ")));
    ASSERT_TRUE(
        waitUntil([&] { return panel->currentURL() == home() / "Downloads"; }, std::chrono::seconds(20)));

    panel->frame().perform(FilePanelAction::goToPath);
    ASSERT_TRUE(answerAlert(0, pathToQString(home() / "plain.txt")));
    // The prompt has closed already, so this is the message that reports the path.
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(openAlert()->messageText(), "无法打开");
    EXPECT_EQ(openAlert()->informativeText(), "不是可访问的文件夹：\n" + pathToQString(home() / "plain.txt"));
    ASSERT_TRUE(answerAlert(0));
    // A path that is refused must leave the shown folder alone.
    EXPECT_EQ(panel->currentURL(), home() / "Downloads");

    const std::size_t visits = panel->history().folders().size();
    panel->frame().perform(FilePanelAction::goToPath);
    // Blank input counts as no answer: it adds no visit to the history and brings up no message.
    ASSERT_TRUE(answerAlert(0, QString("   ")));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->history().folders().size(), visits);
    EXPECT_EQ(openAlert(), nullptr);
}

TEST_F(LocalFilePanelTest, ASwitchOfThemeKeepsThePlaceAndDoesNotNavigate) {
    auto panel = makePanel();
    panel->sidebar()->selectRow(1);
    ASSERT_TRUE(waitForListing(*panel));
    ASSERT_EQ(panel->currentURL(), home() / "Desktop");
    const std::size_t visits = panel->history().folders().size();

    themes_.manager.select(ThemeID::morningFog);
    panel->applyTheme();
    // Selecting a sidebar row normally navigates. When the theme is applied the row must stay
    // selected without that effect, which the unchanged number of visits and the idle panel
    // confirm.
    EXPECT_EQ(panel->sidebar()->currentIndex().row(), 1);
    EXPECT_EQ(panel->currentURL(), home() / "Desktop");
    EXPECT_EQ(panel->history().folders().size(), visits);
    EXPECT_FALSE(panel->isLoading());
}

TEST_F(LocalFilePanelTest, AtItsStartingWidthNamesSizesAndDatesShowWhole) {
    // The panel was once so narrow that "big300b.bin" read "big...bin" and sizes "28...MB"; then
    // its dates only showed once it was widened. A time shows as the time of day for today, the
    // day for this year and the year before that; the tooltip has the whole time.
    const std::string name = "big300b-archive-2024.bin";  // 24 characters
    writeFile(home() / name, "");
    // Sets the length without writing the contents: 300 MiB and 512 KiB, which the size column
    // shows as 300.5 MB.
    fs::resize_file(home() / name, 300 * 1024 * 1024 + 512 * 1024);
    const QDate today = QDate::currentDate();
    // A day of this year other than today.
    const QDate thisYear = QDate(today.year(), 12, today.month() == 12 && today.day() == 28 ? 27 : 28);
    // Set after the resize, which would otherwise put the current time on the file.
    setModified(home() / name, localTime(thisYear, QTime(23, 58)));
    writeFile(home() / "older.txt", "o");
    setModified(home() / "older.txt", localTime(QDate(2008, 8, 28), QTime(8, 8)));
    writeFile(home() / "today.txt", "t");
    setModified(home() / "today.txt", localTime(today, QTime(9, 5)));
    auto panel = makePanel();
    QTableView* table = panel->fileTable();
    const int row = rowOf(*panel, name);
    const int olderRow = rowOf(*panel, "older.txt");
    ASSERT_GE(row, 0);
    ASSERT_GE(olderRow, 0);
    const QFontMetrics metrics(table->model()->index(row, 0).data(Qt::FontRole).value<QFont>());
    // Each column's insets, the style's margins and (for the name) the icon come off its width.
    const int margins = LocalCellDelegate::leadingInset + LocalCellDelegate::trailingInset + 12;
    // The time column has the trailing inset on both of its sides, so its margins differ from
    // those of the other two.
    const int timeMargins = 2 * LocalCellDelegate::trailingInset + 12;
    // Checks that the drawn text fits its cell: the column width less the margins, and less 16
    // pixels for the icon in the name column, must be at least the width of the text in the
    // table's own font.
    const auto expectWhole = [&](int row, int column) {
        const QString text = table->model()->index(row, column).data().toString();
        const int room = table->columnWidth(column) - (column == 2 ? timeMargins : margins);
        EXPECT_GE(room - (column == 0 ? 16 : 0), metrics.horizontalAdvance(text)) << text.toStdString();
    };
    // The panel sits inside its card's margins; there the places shrink to icons.
    const int startingWidth =
        static_cast<int>(OuterSplitRules::initialLocalWidth) - 2 * PanelCardView::margin;
    // At the starting width the sidebar shows icons, so its label is empty; at 500 it has room for
    // the name. The table texts must fit in both cases.
    for (const int width : {startingWidth, 500}) {
        SCOPED_TRACE(width);
        window_.resize(width, 500);
        panel->view()->resize(width, 500);
        ASSERT_TRUE(waitUntil([&] { return !table->isColumnHidden(2); }, std::chrono::seconds(5)));
        for (int column = 0; column < 3; ++column) {
            expectWhole(row, column);
            expectWhole(olderRow, column);
        }
        const QModelIndex home = panel->sidebar()->model()->index(0, 0);
        EXPECT_EQ(home.data().toString(), width == startingWidth ? "" : "主目录");
        // The path stays in the tooltip at both widths, since the icon alone does not tell the
        // folder. The local variable hides the fixture's home(), hence the this->.
        EXPECT_TRUE(home.data(Qt::ToolTipRole).toString().contains(pathToQString(this->home())));
    }
    const auto text = [&](int row, int column, int role = Qt::DisplayRole) {
        return table->model()->index(row, column).data(role).toString();
    };
    EXPECT_EQ(text(row, 0, Qt::ToolTipRole), text(row, 0));
    EXPECT_EQ(text(row, 1), "300.5 MB");
    EXPECT_EQ(text(row, 1, Qt::ToolTipRole), "300.5 MB");
    EXPECT_EQ(text(row, 2), thisYear.toString("MM-dd"));
    // The digits and the colon of "23:58" are no date fields, so QDate copies them into the text
    // unchanged.
    EXPECT_EQ(text(row, 2, Qt::ToolTipRole), thisYear.toString("yyyy-MM-dd 23:58"));
    EXPECT_EQ(text(olderRow, 2), "2008");
    EXPECT_EQ(text(olderRow, 2, Qt::ToolTipRole), "2008-08-28 08:08");
    EXPECT_EQ(text(rowOf(*panel, "today.txt"), 2), "09:05");
    EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(), "修改时间");
}

TEST_F(LocalFilePanelTest, ASidebarWidthTheUserDragsToStays) {
    auto panel = makePanel();
    const int startingWidth =
        static_cast<int>(OuterSplitRules::initialLocalWidth) - 2 * PanelCardView::margin;
    panel->view()->resize(startingWidth, 500);
    auto* split = panel->view()->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    const QModelIndex home = panel->sidebar()->model()->index(0, 0);
    // The sidebar must have shrunk to icons before the drag, or the label coming back would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return home.data().toString().isEmpty(); }, std::chrono::seconds(5)));

    // Handle 1 lies between the first and the second part of the splitter; handle 0 is hidden by
    // Qt.
    QSplitterHandle* handle = split->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Pulling the handle 60 pixels to the right makes the sidebar wide enough for its names again.
    QTest::mouseMove(handle, grip + QPoint(60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
    ASSERT_TRUE(waitUntil([&] { return home.data().toString() == "主目录"; }, std::chrono::seconds(5)));
    // Taken after the drag, since the splitter may limit how far the handle moves.
    const int chosen = split->sizes().front();

    // The panel picks a sidebar width of its own from the available space. Once the user has
    // chosen one, a small change of the panel and a large one must both leave it alone.
    for (const int width : {startingWidth + 10, 700}) {
        panel->view()->resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_EQ(split->sizes().front(), chosen) << width;
    }
}

TEST_F(LocalFilePanelTest, TheShownFolderIsWatchedAndKeepsItsSelection) {
    // A download landing in the shown folder once stayed invisible until a manual refresh.
    writeFile(home() / "kept.txt", "k");
    auto panel = makePanel();
    select(*panel, {"kept.txt"});
    writeFile(home() / "landed.bin", "x");
    // Nothing asks for a refresh here, so the row can come just from the watch on the folder.
    ASSERT_TRUE(waitUntil([&] { return rowOf(*panel, "landed.bin") >= 0; }, std::chrono::seconds(10)));
    ASSERT_EQ(panel->selectedEntries().size(), 1u);
    EXPECT_EQ(panel->selectedEntries().front().name(), "kept.txt");
    fs::remove(home() / "landed.bin");
    ASSERT_TRUE(waitUntil([&] { return rowOf(*panel, "landed.bin") < 0; }, std::chrono::seconds(10)));

    // What an operation says while such a reload reads the folder stays once it is read. The
    // reload is caught between its start and its answer (which waits for the window thread); a
    // try whose answer came first is made again.
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        // A new name for each try: its missing row tells that this file's reload has not been
        // answered yet.
        const std::string name = "while-" + std::to_string(attempt) + ".txt";
        writeFile(home() / name, "w");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Events are handled for about a millisecond at a time, so that a load is noticed while it
        // runs. The loop ends when a load is seen, when the row is already there, or after ten
        // seconds.
        while (!panel->isLoading() && rowOf(*panel, name) < 0 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!panel->isLoading())
            continue;
        caught = true;
        panel->setStatus("文件已在该目录", false);
        // Needs both the end of the load and the new row, so the status line is checked after this
        // reload has been applied.
        ASSERT_TRUE(waitUntil([&] { return !panel->isLoading() && rowOf(*panel, name) >= 0; },
                              std::chrono::seconds(10)));
        EXPECT_EQ(panel->statusLabel()->text(), "文件已在该目录");
    }
    EXPECT_TRUE(caught) << "no reload was caught reading";

    // Navigating moves the watch along.
    panel->navigate(home() / "Documents");
    ASSERT_TRUE(waitForListing(*panel));
    writeFile(home() / "Documents" / "new.txt", "n");
    ASSERT_TRUE(waitUntil([&] { return rowOf(*panel, "new.txt") >= 0; }, std::chrono::seconds(10)));
}

TEST_F(LocalFilePanelTest, FilesWrittenInPlaceShowTheirNewSize) {
    // Only entries that came, went or were renamed reloaded the list: a file rewritten in place
    // kept its old size, and one being written stayed at the size it had when it was listed.
    writeFile(home() / "notes.txt", std::string(5000, 'n'));
    auto panel = makePanel();
    // Gives the listed size, or nothing while the name has no row, so it can be polled before the
    // file shows up.
    const auto sizeOf = [&](const std::string& name) -> std::optional<std::uint64_t> {
        const int row = rowOf(*panel, name);
        return row < 0 ? std::nullopt : panel->entries()[static_cast<std::size_t>(row)].size;
    };
    select(*panel, {"notes.txt"});
    ASSERT_EQ(sizeOf("notes.txt"), 5000u);

    // Truncated and written again through the same entry, as an editor saving in place does.
    std::ofstream(home() / "notes.txt", std::ios::binary | std::ios::trunc) << std::string(12345, 'n');
    // The temporary stream closes at the end of its statement, so the file is complete by now. The
    // listed size must go from 5000 to 12345 without a refresh being asked for.
    ASSERT_TRUE(waitUntil([&] { return sizeOf("notes.txt") == 12345u; }, std::chrono::seconds(20)))
        << sizeOf("notes.txt").value_or(0);
    ASSERT_EQ(panel->selectedEntries().size(), 1u);
    EXPECT_EQ(panel->selectedEntries().front().name(), "notes.txt");

    // A file still open for writing shows each size it reaches.
    std::ofstream growing(home() / "download.part", std::ios::binary);
    for (const std::uint64_t size : {64 * 1024u, 192 * 1024u}) {
        // Adds what is missing to reach the size: 65536 bytes at first, then 196608 - 65536 =
        // 131072. The flush hands them to the system while the file stays open, so no close can be
        // what tells the panel.
        growing << std::string(size - static_cast<std::uint64_t>(growing.tellp()), 'd') << std::flush;
        ASSERT_TRUE(waitUntil([&] { return sizeOf("download.part") == size; }, std::chrono::seconds(20)))
            << size;
    }
}

TEST_F(LocalFilePanelTest, NamesShowTheirControlCharactersAsMarks) {
    // A name with U+202E read as another name, and a line feed split a row in two.
    writeFile(home() / "rtl\u202Etxt.exe", "x");
    writeFile(home() / "two\nlines", "x");
    writeFile(home() / "esc\x1b[31mred.txt", "x");
    auto panel = makePanel();
    const auto shown = [&](const std::string& real) {
        return panel->fileTable()->model()->index(rowOf(*panel, real), 0).data().toString().toStdString();
    };
    EXPECT_EQ(shown("rtl\u202Etxt.exe"), "rtl<U+202E>txt.exe");
    EXPECT_EQ(shown("two\nlines"), "two<U+000A>lines");
    // The marks of ESC and a line feed were control pictures the installed fonts lack, so both
    // were drawn as the same empty box: drawn in the table's font they must differ.
    const auto drawn = [&](const std::string& real, std::size_t prefix, std::size_t suffix) {
        // Cuts the given number of bytes off both ends, so that just the mark is drawn. In
        // "two<U+000A>lines" that is 3 for "two" and 5 for "lines".
        const std::string text = shown(real);
        const QString mark = QString::fromStdString(text.substr(prefix, text.size() - prefix - suffix));
        QImage image(200, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(panel->fileTable()->font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 200, 40), Qt::AlignLeft | Qt::AlignVCenter, mark);
        return image;
    };
    // Both images have the same size, font and colours, so they can differ just in the mark. The
    // 11 bytes cut off the first name are "[31mred.txt".
    EXPECT_NE(drawn("esc\x1b[31mred.txt", 3, 11), drawn("two\nlines", 3, 5));
    select(*panel, {"two\nlines"});
    std::unique_ptr<QMenu> menu = panel->buildRowMenu(rowOf(*panel, "two\nlines"));
    EXPECT_EQ(menu->actions().last()->text(), "将「two<U+000A>lines」移到废纸篓");
    panel->navigate(home() / "Desktop");
    ASSERT_TRUE(waitForListing(*panel));
    // The text is passed with a real line feed: setStatus() itself must replace it with a mark,
    // whatever the caller hands over.
    panel->setStatus(QStringLiteral("已将「two\nlines」移到废纸篓"), false);
    EXPECT_EQ(panel->statusLabel()->text(), "已将「two<U+000A>lines」移到废纸篓");
}
