/*
 * Drives the application delegate and its main window in-process, mostly with simulated keys,
 * clicks and direct calls, then checks the tab model, the visible widgets and the files written.
 * Most tests build a DelegateFixture, act on the delegate, and compare what the model says with
 * what the window shows. Questions open without blocking: the call that raises one returns, and
 * the test fetches it from pendingQuestion() to answer it. Layout, painting and folder loading
 * finish later in the event loop, so checks on them wait with waitUntil. The parameterised suite
 * plants a damaged store before launch and follows its copy through disk, alert and log.
 */
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/FakeTerminalChannel.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"
#include "VelmoraApp/Preferences/StepperView.hpp"
#include "VelmoraApp/Sessions/SessionListController.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraApp/Shell/ChromeRootView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/SecretBackend.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

using testing::waitUntil;

// Launches the delegate and gives the window a fixed size, so each test starts with one local
// terminal tab and known geometry. The resize comes after launch because window() is dereferenced
// here, and the split test later counts on the 1200 px width.
struct DelegateFixture : testing::DelegateTestEnvironment {
    DelegateFixture() {
        delegate.applicationDidFinishLaunching();
        delegate.window()->resize(1200, 760);
    }
};

TEST(VelmoraAppDelegate, KeyboardOpensStepsAndClosesLocalTabs) {
    DelegateFixture f;
    MainWindow& window = *f.delegate.window();
    window.activateWindow();
    // Qt matches window shortcuts against the active window, so a key sequence sent before
    // activation could go nowhere. The ASSERT ends the test here instead of letting every later
    // check fail for that reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("本地终端"));
    EXPECT_EQ(window.minimumSize(), QSize(960, 640));
    // The first tab carries no number, so two presses add numbers 2 and 3, and the last one opened
    // becomes active.
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Alt+N")));
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Alt+N")));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"本地终端", "本地终端 2", "本地终端 3"}));
    EXPECT_EQ(f.delegate.tabs().activeWorkspace()->name, QStringLiteral("本地终端 3"));
    // Stepping wraps around; the active tab's pane is the only one shown.
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+PgDown")));
    // The third of three tabs was active, so one step forward lands on the first.
    EXPECT_EQ(f.delegate.tabs().activeWorkspace()->name, QStringLiteral("本地终端"));
    for (const Workspace* workspace : f.delegate.tabs().workspaces())
        EXPECT_EQ(workspace->pane()->isVisible(), workspace == f.delegate.tabs().activeWorkspace());
    // Closing the active first tab activates the tab that moved into its place; a new tab takes
    // the smallest free number.
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"本地终端 2", "本地终端 3"}));
    EXPECT_EQ(f.delegate.tabs().activeWorkspace()->name, QStringLiteral("本地终端 2"));
    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    // The new tab goes right after the active one, not at the end: with "2" active at index 0 it
    // lands at index 1. Number 1 is free again since the first tab closed, and that number is
    // shown as the bare name.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"本地终端 2", "本地终端", "本地终端 3"}));
    // Reordering clamps; the tab strip follows the model.
    f.delegate.tabs().reorderTab(f.delegate.tabs().workspaces()[0]->id(), 99);
    // Index 99 is past the end and becomes the last place: [2, bare, 3] with its first tab moved
    // to the end gives [bare, 3, 2].
    EXPECT_EQ(f.names(), (std::vector<std::string>{"本地终端", "本地终端 3", "本地终端 2"}));
    // Asserted rather than expected because the next check indexes item 2.
    ASSERT_EQ(f.delegate.mainWindow().tabBar()->items().size(), 3u);
    EXPECT_EQ(f.delegate.mainWindow().tabBar()->items()[2]->workspaceID(),
              f.delegate.tabs().workspaces()[2]->id());
}

TEST(VelmoraAppDelegate, SettingsOpenOverTheMainWindowAndResizeEveryTerminal) {
    DelegateFixture f;
    MainWindow& window = *f.delegate.window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A second tab makes the font loop below prove that the change reaches more than the active
    // terminal.
    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+,")));
    PreferencesWindowController* settings = f.delegate.preferencesWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->window()->isVisible());
    EXPECT_EQ(settings->window()->parentWidget(), &window);
    settings->sizeStepper()->step(1);
    settings->sizeStepper()->step(1);
    // Two single steps from the starting size of 13 give 15.
    EXPECT_EQ(f.delegate.terminalPreferences().fontSize, 15);
    for (Workspace* workspace : f.delegate.tabs().workspaces())
        EXPECT_EQ(workspace->terminalView()->font().pixelSize(), 15);
    // A separate store object reads the file again, which shows that the new size was written to
    // disk and not only kept in the delegate.
    EXPECT_EQ(TerminalPreferenceStore(f.folder.path() / "preferences.json").load().fontSize, 15);
    settings->finish();
    EXPECT_FALSE(settings->window()->isVisible());
}

TEST(VelmoraAppDelegate, CtrlLShowsTheSessionListHiddenSinceLaunch) {
    DelegateFixture f;
    MainWindow& window = *f.delegate.window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(f.delegate.sessionList(), nullptr);
    // The list window already exists after launch though it is hidden, so the pointer taken here
    // stays good for the checks before and after the shortcut.
    QWidget* list = f.delegate.sessionList()->listWindow();
    EXPECT_FALSE(list->isVisible());
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->windowTitle(), "Velmora 会话");
    list->close();
    EXPECT_FALSE(list->isVisible());
    EXPECT_NE(f.delegate.sessionList()->listWindow(), nullptr) << "closing only hides it";
}

TEST(VelmoraAppDelegate, ClosingTheSessionListQuitsOnlyWhileTheMainWindowIsMinimised) {
    DelegateFixture f;
    // The bound fake channel makes the tab count as a running terminal, which is what gives
    // quitting something to ask about.
    f.delegate.tabs().activeWorkspace()->bind(std::make_shared<test::FakeTerminalChannel>());
    MainWindow& window = *f.delegate.window();
    QWidget* list = f.delegate.sessionList()->listWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    // Beside the main window on screen, closing the list only hides it.
    f.delegate.sessionList()->showSessionList();
    list->close();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(f.delegate.pendingQuestion(), nullptr);

    // Minimised, the list is the only window left: closing it asks to quit, and "取消" keeps it.
    window.showMinimized();
    // The whole second half depends on the minimised state; without it, closing the list would
    // just hide it as above.
    ASSERT_TRUE(window.isMinimized());
    f.delegate.sessionList()->showSessionList();
    list->close();
    // The close is refused while the question is open, so the list has to stay on screen until
    // there is an answer.
    EXPECT_TRUE(list->isVisible());
    AlertDialog* question = f.delegate.pendingQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), QStringLiteral("退出 Velmora？"));
    question->reject();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(f.delegate.isTerminating());

    list->close();
    // Fetched anew: the second close raises its own question, and the earlier pointer belongs to
    // one already rejected.
    question = f.delegate.pendingQuestion();
    ASSERT_NE(question, nullptr);
    question->buttons().front()->click();  // "退出"
    EXPECT_TRUE(f.delegate.isTerminating());
    EXPECT_TRUE(f.delegate.tabs().workspaces().empty());
    EXPECT_TRUE(list->close()) << "every window may close while quitting";
    // Closing tabs leaves work with the reaper; draining it here finishes that work before the
    // fixture is torn down.
    f.reaper.drain();
}

TEST(VelmoraAppDelegate, ATabClosesFromItsOwnCloseButton) {
    DelegateFixture f;
    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    // Index 1 is the tab just created, which is also the active one.
    WorkspaceTabItem* active = f.delegate.mainWindow().tabBar()->items()[1];
    ASSERT_TRUE(active->isActive());
    active->closeButton()->click();  // the item leaves the strip while its button still signals
    EXPECT_EQ(f.names(), std::vector<std::string>{"本地终端"});
    // Runs pending events, deferred deletions among them, so the strip is counted after the
    // clicked item has been dealt with.
    QTest::qWait(0);
    EXPECT_EQ(f.delegate.mainWindow().tabBar()->items().size(), 1u);
}

TEST(VelmoraAppDelegate, LastLocalTabStaysAndBusyTabsAskFirst) {
    DelegateFixture f;
    Workspace& only = *f.delegate.tabs().activeWorkspace();
    // This tab has no channel, so the refusal comes from its being the last local one, not from a
    // running shell. No question is raised; the reason appears in the tab's own subtitle.
    f.delegate.tabs().closeTab(only.id());
    EXPECT_EQ(f.delegate.tabs().workspaces().size(), 1u);
    EXPECT_EQ(only.container()->subtitle().text(), "至少保留一个本地终端标签。");

    // With two tabs open the last-tab rule no longer applies, so the question below can only come
    // from the bound channel.
    Workspace& busy = *f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    busy.bind(std::make_shared<test::FakeTerminalChannel>());
    f.delegate.tabs().closeTab(busy.id());
    AlertDialog* question = f.delegate.pendingQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), QStringLiteral("关闭本地终端「本地终端 2」？"));
    ASSERT_TRUE(waitUntil([&] { return question->isVisible(); }));
    EXPECT_GE(question->width(), 440);
    testing::shot(*question, "close-question");
    question->reject();  // "取消"
    // Rejecting leaves both tabs, the busy one included.
    EXPECT_EQ(f.delegate.tabs().workspaces().size(), 2u);
}

TEST(VelmoraAppDelegate, QuitAsksWhileAShellRunsThenClosesEveryTab) {
    DelegateFixture f;
    // The test keeps its own shared pointer so that it can still ask the channel whether it was
    // closed once its workspace is gone.
    auto channel = std::make_shared<test::FakeTerminalChannel>();
    f.delegate.tabs().activeWorkspace()->bind(channel);
    f.delegate.requestQuit(true);
    AlertDialog* question = f.delegate.pendingQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), QStringLiteral("退出 Velmora？"));
    EXPECT_TRUE(question->informativeText().startsWith(QStringLiteral("1 个本地终端仍在运行")));
    // The stock box wrapped this at about eight characters: the kit's alert gives it lines.
    ASSERT_TRUE(waitUntil([&] { return question->isVisible(); }));
    EXPECT_GE(question->width(), 440);
    // Finds the label that shows the informative text by comparing strings, then measures how that
    // text was wrapped.
    for (const QLabel* label : question->findChildren<QLabel*>()) {
        if (label->text() != question->informativeText())
            continue;
        // Whole-number division turns the height into a line count: a label 54 px high with a line
        // spacing of 18 px counts as 3 lines, the most allowed.
        const int lines = label->height() / label->fontMetrics().lineSpacing();
        EXPECT_LE(lines, 3) << label->width();
        EXPECT_GE(label->width(), 380);
    }
    testing::shot(*question, "quit-question");
    question->reject();
    EXPECT_FALSE(f.delegate.isTerminating());

    f.delegate.requestQuit(true);
    question = f.delegate.pendingQuestion();
    ASSERT_NE(question, nullptr);
    question->buttons().front()->click();  // "退出"
    EXPECT_TRUE(f.delegate.isTerminating());
    EXPECT_TRUE(f.delegate.tabs().workspaces().empty());
    // The channel is checked only after the drain, because its closing may still be waiting in the
    // reaper when the quit call returns.
    f.reaper.drain();
    EXPECT_TRUE(channel->closed());
    EXPECT_NE(f.logText().find("退出 Velmora | 关闭 1 个标签页"), std::string::npos) << f.logText();
    EXPECT_NE(f.logText().find("启动 Velmora | 版本 "), std::string::npos);
}

TEST(VelmoraAppDelegate, OuterSplitKeepsItsLimitsAndOnlyTheTabsWiden) {
    DelegateFixture f;
    MainWindow& window = *f.delegate.window();
    ASSERT_TRUE(
        waitUntil([&] { return f.delegate.mainWindow().localCard()->width() > 1 && window.isVisible(); }));
    // The first layout places the divider by the remembered width.
    ASSERT_TRUE(waitUntil([&] {
        // Waits for the exact width and not just a visible window, since the divider is placed by
        // a layout pass that runs after the window is shown.
        return f.delegate.mainWindow().localCard()->width() ==
               static_cast<int>(OuterSplitRules::initialLocalWidth);
    })) << f.delegate.mainWindow().localCard()->width();
    EXPECT_EQ(f.delegate.mainWindow().localCard()->minimumWidth(),
              static_cast<int>(OuterSplitRules::localMinimum));
    EXPECT_EQ(f.delegate.mainWindow().paneHost()->minimumWidth(), 360);
    // Taken only once the divider has settled; an earlier reading would make the difference of 200
    // below meaningless.
    const int hostBefore = f.delegate.mainWindow().paneHost()->width();
    window.resize(1400, 760);
    ASSERT_TRUE(waitUntil([&] { return f.delegate.mainWindow().paneHost()->width() != hostBefore; }));
    EXPECT_EQ(f.delegate.mainWindow().localCard()->width(),
              static_cast<int>(OuterSplitRules::initialLocalWidth));
    // The window grew from 1200 to 1400 px, and all 200 px went to the tabs while the local card
    // kept its width.
    EXPECT_EQ(f.delegate.mainWindow().paneHost()->width(), hostBefore + 200);

    // Hidden, the local card remembers its width and gives up its limits.
    f.delegate.mainWindow().setLocalPanelVisible(false, true);
    EXPECT_TRUE(f.delegate.mainWindow().localCard()->isHidden());
    // The remembered width is the one from before hiding, so the panel can come back at the same
    // size.
    EXPECT_EQ(f.delegate.mainWindow().lastLocalWidth(), OuterSplitRules::initialLocalWidth);
    // The 360 px minimum checked earlier is lifted together with the card.
    EXPECT_EQ(f.delegate.mainWindow().paneHost()->minimumWidth(), 0);
    EXPECT_EQ(f.themes.store.localFilePanelVisible(), false);
}

TEST(VelmoraAppDelegate, TabsFindTheFolderTheLocalPanelShows) {
    // The remote panels' choosers start where the main window's local panel is.
    DelegateFixture f;
    LocalFilePanelController& local = *f.delegate.mainWindow().localFilePanel();
    Workspace* tab = f.delegate.tabs().activeWorkspace();
    ASSERT_NE(tab, nullptr);
    // The tab holds a callable, checked for being set before it is called on the next line.
    ASSERT_TRUE(tab->localPanelFolder);
    EXPECT_EQ(tab->localPanelFolder(), local.currentURL());
    test::TemporaryDirectory elsewhere("velmora-local-folder");
    local.navigate(elsewhere.path());
    // The same callable now gives the new folder, so it looks up the panel's folder at each call
    // and does not return one captured when the tab was made.
    EXPECT_EQ(tab->localPanelFolder(), elsewhere.path());
}

TEST(VelmoraAppDelegate, TheLocalPanelShowsEachTabItsOwnUploadMessage) {
    // A tab without a remote folder refuses the upload; the tabs beside it never had that problem.
    DelegateFixture f;
    LocalFilePanelController& local = *f.delegate.mainWindow().localFilePanel();
    test::TemporaryDirectory folder("velmora-tab-message");
    test::writeFile(folder.path() / "a.txt", "a");
    local.navigate(folder.path());
    // The listing loads asynchronously. Waiting for the single entry as well as the end of loading
    // ensures that row 0 exists before it is selected.
    ASSERT_TRUE(waitUntil([&] { return !local.isLoading() && local.entries().size() == 1; }));
    local.fileTable()->selectRow(0);
    Workspace& refused = *f.delegate.tabs().activeWorkspace();
    local.uploadSelection();
    const QString refusal = QStringLiteral("没有可上传到的远程目录");
    EXPECT_EQ(local.statusLabel()->text(), refusal);

    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    // The new tab is active and has no message of its own, so the label falls back to the item
    // count for the one file in the folder.
    EXPECT_EQ(local.statusLabel()->text(), QStringLiteral("1 项"));
    EXPECT_FALSE(local.statusIsError());
    f.delegate.tabs().activate(refused);
    // Going back to the first tab restores its refusal and the error state, so the message is kept
    // per tab and not lost on switching.
    EXPECT_EQ(local.statusLabel()->text(), refusal);
    EXPECT_TRUE(local.statusIsError());
}

TEST(VelmoraAppDelegate, TerminalTextIsSizedInPixelsLikeTheRestOfTheWindow) {
    // The terminal alone took its size in points: 13 became about 17 px, a third larger than
    // every other text, and the default window held far fewer columns than the design meant.
    DelegateFixture f;
    MainWindow& window = *f.delegate.window();
    ASSERT_TRUE(waitUntil([&] {
        return f.delegate.mainWindow().localCard()->width() ==
                   static_cast<int>(OuterSplitRules::initialLocalWidth) &&
               window.isVisible();
    }));
    TerminalView* view = f.delegate.tabs().activeWorkspace()->terminalView();
    // The column counts below come from the view's real width, so the view must have been laid out
    // first.
    ASSERT_TRUE(waitUntil([&] { return view->width() > 600; }));
    EXPECT_EQ(view->font().pixelSize(), 13);
    // The kit's 13-px text and a terminal row are as tall, in whole pixels.
    QFont kitText = view->font();
    kitText.setPixelSize(13);
    // A font's height can be fractional, and the row rounds it up: 15.2 px would give a row of 16.
    EXPECT_EQ(view->cellSize().height(), std::ceil(QFontMetricsF(kitText).height()));
    const qreal advance = QFontMetricsF(kitText).horizontalAdvance(QLatin1Char('M'));
    // The cell width, unlike the height, is not rounded. It equals the fractional advance exactly,
    // so columns do not drift from the text.
    EXPECT_EQ(view->cellSize().width(), advance);
    // About a third more columns than the same number in points gave.
    const int textWidth = view->width() - view->scrollBar()->sizeHint().width();
    // The scroll bar's width has been taken off first. The cast drops a partial column: 700 px at
    // 7.8 px each is 89.7, so at least 89 columns are required.
    EXPECT_GE(view->terminalColumns(), static_cast<int>(textWidth / advance));
    QFont points = kitText;
    // Setting a point size replaces the pixel size in the copied font, which gives the wider
    // advance to compare with. The margin of 10 columns keeps a rounding difference from passing
    // as the improvement.
    points.setPointSize(13);
    EXPECT_GT(view->terminalColumns(),
              textWidth / QFontMetricsF(points).horizontalAdvance(QLatin1Char('M')) + 10);
    // Stores the measured grid in the test report, beside the line printed below.
    RecordProperty("columns", view->terminalColumns());
    RecordProperty("rows", view->terminalRows());
    std::printf("default window: terminal %d x %d cells of %.2f x %.0f px (in points: %d columns)\n",
                view->terminalColumns(), view->terminalRows(), view->cellSize().width(),
                view->cellSize().height(),
                static_cast<int>(textWidth / QFontMetricsF(points).horizontalAdvance(QLatin1Char('M'))));
}

// A store that did not read was set aside without a word: sessions.json renamed with a notice
// nobody saw, transfers.json and forwards.json kept only at the next write, a garbage operation
// log deleted. Each is kept as a copy, said once in an alert and written in the operation log.
enum class StoreFile { sessions, transfers, forwards, operationLog };
// Three ways a read can fail: text cut off in the middle, bytes that are not text, and well-formed
// content whose fields or format are not what the store expects.
enum class Damage { truncated, binary, wrongTypes };

struct CorruptStore {
    StoreFile store;
    Damage damage;
};

// Returns the exact bytes to plant for one store and one kind of damage. The test later compares
// the set-aside copy with this same string.
std::string damaged(StoreFile store, Damage damage) {
    // The same bytes serve every store. The explicit length is needed because the data holds null
    // bytes: built from the pointer alone, the string would stop after 8 bytes. The 21 are the 20
    // written out plus the literal's closing null.
    if (damage == Damage::binary)
        return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\xff\xfe\x00\x01", 21);
    switch (store) {
        case StoreFile::sessions:
            return damage == Damage::truncated ? R"({"version":1,"bookmarks":[{"name":"db","host":"10.)"
                                               : R"({"bookmarks":"x","recents":5,"version":"1"})";
        case StoreFile::transfers:
            return damage == Damage::truncated ? R"({"version":1,"endpoints":{"u@h":[{"direction":"up)"
                                               : R"({"version":"1","endpoints":["u@h"]})";
        case StoreFile::forwards:
            return damage == Damage::truncated ? R"({"version":1,"endpoints":{"u@h":["127.0.0.1:80)"
                                               : R"({"version":1,"endpoints":{"u@h":5}})";
        case StoreFile::operationLog:
            // The log is lines of text, not JSON, so its counterpart to wrong types is a JSON
            // document where log lines belong.
            return damage == Damage::truncated ? "2026-1" : R"({"version":1,"lines":[]})";
    }
    // Reached only by a value outside the enumerators; each of the four returns above.
    return {};
}

class StoreSetAside : public ::testing::TestWithParam<CorruptStore> {
protected:
    // Only sessions and the operation log live in the folder passed in. Transfers and forwards use
    // their default locations and ignore the argument, which is why the destructor has to clean up
    // after them.
    static std::filesystem::path fileOf(StoreFile store, const std::filesystem::path& folder) {
        switch (store) {
            case StoreFile::sessions:
                return folder / "sessions.json";
            case StoreFile::operationLog:
                return folder / "operations.log";
            case StoreFile::transfers:
                return TransferQueueStore::defaultFileURL();
            case StoreFile::forwards:
                return PortForwardRuleStore::defaultFileURL();
        }
        return {};
    }

    // The other files of the store's folder whose names begin with the store's.
    static std::vector<std::filesystem::path> copiesOf(const std::filesystem::path& file) {
        std::vector<std::filesystem::path> copies;
        // With an error code the iterator does not throw when the folder is missing; the loop then
        // finds nothing and the result is empty.
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), missing)) {
            const std::string name = entry.path().filename().string();
            // The added dot keeps out unrelated names: "sessions.json.x" counts as a copy, while
            // "sessions.json" itself and "sessions.json5" do not.
            if (name != file.filename().string() && name.starts_with(file.filename().string() + "."))
                copies.push_back(entry.path());
        }
        return copies;
    }

    // Runs after every case. The transfers and forwards files are at shared default paths, so a
    // copy left by one case would make the next find two and fail its count of one. The empty
    // folder is fine for these two stores, and errors are ignored because the files may not exist.
    ~StoreSetAside() override {
        std::error_code ignored;
        for (const StoreFile store : {StoreFile::transfers, StoreFile::forwards}) {
            const auto file = fileOf(store, {});
            for (const auto& copy : copiesOf(file))
                std::filesystem::remove(copy, ignored);
            std::filesystem::remove(file, ignored);
        }
    }
};

TEST_P(StoreSetAside, AStoreThatDoesNotReadIsKeptToldOnceAndLogged) {
    // One case runs from planted damage to quit: the bytes are written through the environment's
    // hook, launch reads them, and then the copy, the alert and the log are checked in turn.
    const CorruptStore corrupt = GetParam();
    const std::string bytes = damaged(corrupt.store, corrupt.damage);
    std::filesystem::path file;
    testing::DelegateTestEnvironment f([&](const std::filesystem::path& folder) {
        // Captured by reference because the path depends on the environment's folder and is needed
        // again after launch to look for copies.
        file = fileOf(corrupt.store, folder);
        // A default location may not have its folder yet, and writing the file needs one.
        std::filesystem::create_directories(file.parent_path());
        test::writeFile(file, bytes);
        // A file others may read: its copy must not keep that mode.
        std::filesystem::permissions(file, std::filesystem::perms(0644));
    });
    f.delegate.applicationDidFinishLaunching();

    const auto copies = copiesOf(file);
    // Exactly one copy: none would mean that the data was lost, two that it was set aside twice.
    // Asserted because front() is used from here on.
    ASSERT_EQ(copies.size(), 1u) << file;
    EXPECT_EQ(test::readFile(copies.front()), bytes) << "the copy keeps every byte";
    // The planted file had mode 0644, so 0600 shows that the copy's mode was set and not
    // inherited.
    EXPECT_EQ(std::filesystem::status(copies.front()).permissions(), std::filesystem::perms(0600))
        << "the copy holds hosts, users and paths: private, as the stores are";
    const std::string copyName = copies.front().filename().string();

    std::vector<AlertDialog*> alerts;
    // The alert is found by scanning all top-level windows, which also reveals a second one if the
    // notice was given twice. The cast yields null for other widgets, and hidden alerts are
    // skipped.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            alerts.push_back(alert);
    }
    ASSERT_EQ(alerts.size(), 1u) << "told once, where it cannot be missed";
    // Heading and body are joined so that the names may stand in either.
    const std::string told =
        (alerts.front()->messageText() + "\n" + alerts.front()->informativeText()).toStdString();
    EXPECT_NE(told.find(file.filename().string()), std::string::npos) << told;
    EXPECT_NE(told.find(copyName), std::string::npos) << told;
    EXPECT_NE(told.find(file.parent_path().string()), std::string::npos) << told;

    const std::string log = f.logText();
    // The log must give the copy's full path, while the alert may name file and folder separately.
    EXPECT_NE(log.find(copies.front().string()), std::string::npos) << log;
    // The alert is dismissed first so that it is not still open while the delegate quits.
    alerts.front()->reject();
    f.quitAndDrain();
}

// Four stores with three kinds of damage each make twelve cases, and each runs with a fresh
// environment.
INSTANTIATE_TEST_SUITE_P(EveryStoreAndDamage, StoreSetAside,
                         ::testing::Values(CorruptStore{StoreFile::sessions, Damage::truncated},
                                           CorruptStore{StoreFile::sessions, Damage::binary},
                                           CorruptStore{StoreFile::sessions, Damage::wrongTypes},
                                           CorruptStore{StoreFile::transfers, Damage::truncated},
                                           CorruptStore{StoreFile::transfers, Damage::binary},
                                           CorruptStore{StoreFile::transfers, Damage::wrongTypes},
                                           CorruptStore{StoreFile::forwards, Damage::truncated},
                                           CorruptStore{StoreFile::forwards, Damage::binary},
                                           CorruptStore{StoreFile::forwards, Damage::wrongTypes},
                                           CorruptStore{StoreFile::operationLog, Damage::truncated},
                                           CorruptStore{StoreFile::operationLog, Damage::binary},
                                           CorruptStore{StoreFile::operationLog, Damage::wrongTypes}));

// A garbage settings file (theme, panels, window place) was renamed ".unreadable-…" without a word,
// and the theme and the layout were lost silently. It is kept aside like every other store, and
// the start-up notice names it and its copy.
TEST(VelmoraAppDelegate, AnUnreadableSettingsFileIsKeptAsideAndTold) {
    // Builds the delegate by hand, because the settings file must already be garbage when the
    // preference store opens it. The order of declarations matters: the folder, settings, themes
    // and reaper are destroyed after the delegate that points to them.
    test::TemporaryDirectory folder;
    const std::filesystem::path file = folder.path() / "preferences.conf";
    const std::string garbage = "[General\nthemeID=nord\n\x01\x02";
    test::writeFile(file, garbage);
    PreferenceStore settings(pathToQString(file));
    ThemeManager themes(settings);
    BackgroundReaper reaper;
    const auto log =
        std::make_shared<OperationLog>(folder.path() / "operations.log", OperationLogConfiguration{}, true);
    // Every file lies in the temporary folder, credentials stay in memory and no shell is started,
    // so the launch depends on nothing outside the test.
    VelmoraAppDelegate delegate({.preferences = &settings,
                                 .themeProvider = &themes,
                                 .operationLog = log,
                                 .terminalPreferencesFile = folder.path() / "preferences.json",
                                 .reaper = &reaper,
                                 .startsShells = false,
                                 .sessionLibraryFile = folder.path() / "sessions.json",
                                 .credentialBackend = std::make_shared<InMemorySecretBackend>()});
    delegate.applicationDidFinishLaunching();

    // Checked before it is dereferenced on the next line; it is set only if the store really put a
    // file aside.
    ASSERT_TRUE(settings.setAsideFile());
    const std::filesystem::path copy = settings.setAsideFile()->copy;
    EXPECT_EQ(test::readFile(copy), garbage);
    // Launch must raise one alert in total, so the settings notice cannot come with a second
    // window.
    std::vector<AlertDialog*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            alerts.push_back(alert);
    }
    ASSERT_EQ(alerts.size(), 1u);
    const std::string told = alerts.front()->informativeText().toStdString();
    EXPECT_NE(told.find("界面设置文件无法读取，已备份为 " + copy.filename().string()), std::string::npos)
        << told;
    EXPECT_NE(told.find("主题、面板布局和窗口位置恢复为默认"), std::string::npos) << told;
    EXPECT_NE(told.find(folder.path().string()), std::string::npos) << told;
    // There is no environment here to supply the log text, so the file is read directly.
    std::ifstream logFile(folder.path() / "operations.log");
    std::stringstream logText;
    logText << logFile.rdbuf();
    EXPECT_NE(logText.str().find(copy.string()), std::string::npos) << logText.str();
    alerts.front()->reject();
    // Quits and then waits for the reaper, for up to 20 seconds, while the objects the delegate
    // uses still exist.
    delegate.requestQuit(false);
    reaper.drain(std::chrono::seconds(20));
}

TEST(ChromeRootView, StripOnTopContentBelow) {
    testing::TestThemes themes;
    auto* bar = new WorkspaceTabBar(nullptr, &themes.manager);
    auto* content = new QWidget;
    ChromeRootView root(bar, content, nullptr, &themes.manager);
    root.resize(800, 600);
    root.show();
    ASSERT_TRUE(waitUntil([&] { return root.isVisible(); }));
    // The strip takes 38 px at the top and the content the rest: 600 - 38 = 562.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 800, 38));
    EXPECT_EQ(content->geometry(), QRect(0, 38, 800, 562));
    // A window lower than the strip: the strip shrinks to the 30 px there are, and the content
    // gets 0 rather than 30 - 38 = -8.
    root.resize(800, 30);
    ASSERT_TRUE(waitUntil([&] { return bar->height() == 30; }));
    EXPECT_EQ(content->height(), 0);
}

}  // namespace
}  // namespace velmora
