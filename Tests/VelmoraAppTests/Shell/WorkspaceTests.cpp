#include "VelmoraApp/Shell/Workspace.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/FakeTerminalChannel.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/TypedInputGate.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using test::FakeTerminalChannel;
using testing::waitUntil;
using namespace std::chrono_literals;

struct WorkspaceFixture {
    testing::TestThemes themes;
    BackgroundReaper reaper;
    Workspace workspace;
    std::vector<std::string> log;  // what the owner saw, in order

    explicit WorkspaceFixture(Workspace::Kind kind = Workspace::Kind::local)
        : workspace(kind, QStringLiteral("标签"),
                    std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::makeVolatile()),
                    testing::terminalFont(), &themes.manager, &reaper) {
        workspace.onChange = [this] {
            log.push_back("change channel=" + std::string(workspace.channel() ? "set" : "none") +
                          " phase=" + std::string(toString(workspace.phase())));
        };
        workspace.onChannelEnded = [this](Workspace& w, const ChannelEndReason& reason) {
            EXPECT_EQ(&w, &workspace);
            log.push_back("ended " + toString(reason));
        };
    }
    QString subtitle() const { return workspace.container()->header()->subtitleLabel()->text(); }
    std::string screen() const { return workspace.terminalView()->emulator().screenText(); }
};

TEST(Workspace, NewTabsStartInTheirPhaseWithTheirHeaderText) {
    WorkspaceFixture local;
    EXPECT_EQ(local.workspace.phase(), Workspace::Phase::connected);
    EXPECT_EQ(local.subtitle(), QStringLiteral("正在启动…"));
    EXPECT_TRUE(local.workspace.container()->endpointIsLocal());
    EXPECT_EQ(local.workspace.container()->header()->titleLabel()->text(), QStringLiteral("命令行"));
    WorkspaceFixture remote(Workspace::Kind::remote);
    EXPECT_EQ(remote.workspace.phase(), Workspace::Phase::connecting);
    EXPECT_EQ(remote.subtitle(), QStringLiteral("正在连接…"));
    EXPECT_NE(local.workspace.id(), remote.workspace.id());
    // setPhase with the current phase tells nobody.
    remote.workspace.setPhase(Workspace::Phase::connecting);
    EXPECT_TRUE(remote.log.empty());
    remote.workspace.setPhase(Workspace::Phase::failed);
    EXPECT_EQ(remote.log, std::vector<std::string>{"change channel=none phase=failed"});
}

TEST(Workspace, OutputIsShownAndAnEndWithoutReasonIsReportedAfterTheStateChanged) {
    WorkspaceFixture f(Workspace::Kind::remote);
    auto channel = std::make_shared<FakeTerminalChannel>();
    f.workspace.isUserInitiatedDisconnect = true;
    f.workspace.bind(channel);
    EXPECT_FALSE(f.workspace.isUserInitiatedDisconnect);
    channel->send("hello ");
    channel->send("");
    channel->send("world");
    channel->end(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !f.log.empty(); }));
    EXPECT_EQ(f.screen(), "hello world");
    EXPECT_NE(f.workspace.lastOutputAt, Workspace::Clock::time_point::min());
    EXPECT_EQ(f.log, (std::vector<std::string>{"change channel=none phase=disconnected",
                                               "ended failed(\"通道结束但未记录原因\")"}));
    // The ended channel is closed in the background.
    f.reaper.drain();
    EXPECT_TRUE(channel->closed());
}

TEST(Workspace, ARebindNeverReportsTheOldChannelOrShowsItsOutput) {
    WorkspaceFixture f(Workspace::Kind::remote);
    auto first = std::make_shared<FakeTerminalChannel>();
    auto second = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(first);
    first->send("old ");
    ASSERT_TRUE(waitUntil([&] { return f.screen() == "old"; }));
    first->send("stale");  // may already be on its way to the GUI thread
    f.workspace.bind(second);
    first->end(ChannelEndReason::failed("旧通道"));
    second->send("new");
    second->end(ChannelEndReason::remoteExit());
    ASSERT_TRUE(waitUntil([&] { return !f.log.empty(); }));
    EXPECT_EQ(f.screen(), "old new");
    EXPECT_EQ(f.log,
              (std::vector<std::string>{"change channel=none phase=disconnected", "ended remoteExit"}));
    // The old channel was let go of, not closed: the connect flow decides about it.
    f.reaper.drain();
    EXPECT_FALSE(first->closed());
}

TEST(Workspace, TypedBytesAnswersAndSizesReachTheChannelInOrder) {
    WorkspaceFixture f;
    // Without a channel typing sends nothing and stamps nothing.
    f.workspace.terminalView()->emulator().typeText("lost");
    EXPECT_EQ(f.workspace.lastUserInputAt, Workspace::Clock::time_point::min());

    auto channel = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(channel);
    TerminalView& view = *f.workspace.terminalView();
    view.emulator().typeText("ls");
    view.feed(QByteArray("\x1b[6n"));  // the program asks where the cursor is: an answer follows
    view.emulator().typeText("\r");
    QFont larger = testing::terminalFont();
    larger.setPointSize(16);
    f.workspace.applyTerminalFont(larger);  // the view reports its new size; the font change sends it too
    const int columns = view.terminalColumns();
    const int rows = view.terminalRows();
    ASSERT_TRUE(channel->waitForEvents(5));
    const auto events = channel->events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], events[4]);
    EXPECT_EQ(std::get<std::string>(events[0]), "ls");
    EXPECT_EQ(std::get<std::string>(events[1]), "\x1b[1;1R");
    EXPECT_EQ(std::get<std::string>(events[2]), "\r");
    EXPECT_EQ(std::get<FakeTerminalChannel::Resize>(events[3]), (FakeTerminalChannel::Resize{columns, rows}));
    EXPECT_NE(f.workspace.lastUserInputAt, Workspace::Clock::time_point::min());
}

TEST(Workspace, KeysTypedWhileARemoteTabConnectsFollowTheHookLineButNeverReachALaterShell) {
    WorkspaceFixture f(Workspace::Kind::remote);
    f.workspace.loginShell = "bash";
    TerminalEmulator& emulator = f.workspace.terminalView()->emulator();
    emulator.typeText("echo early\r");
    auto first = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(first);
    // A prompt without bracketed paste: the hook's line goes once it is quiet, the keys once the
    // shell is back at its prompt after it.
    first->send("$ ");
    ASSERT_TRUE(waitUntil([&] { return first->written().ends_with("echo early\r"); }, 10s))
        << first->written();
    const auto events = first->events();
    ASSERT_EQ(events.size(), 2u);
    const std::string& line = std::get<std::string>(events.front());
    EXPECT_EQ(line.rfind(" _vc_a1(){", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("\r")) << line;
    EXPECT_EQ(line.find("echo early"), std::string::npos) << line;
    EXPECT_EQ(std::get<std::string>(events.back()), "echo early\r");

    // The connection drops: what is typed now is not saved up for the next shell.
    first->end(ChannelEndReason::remoteExit());
    ASSERT_TRUE(waitUntil([&] { return f.workspace.phase() == Workspace::Phase::disconnected; }));
    emulator.typeText("echo dropped\r");
    f.workspace.loginShell = "fish";  // no hook: nothing is held
    auto second = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(second);
    emulator.typeText("echo after\r");
    ASSERT_TRUE(second->waitForWritten(std::string("echo after\r").size()));
    EXPECT_EQ(second->written(), "echo after\r");
}

// Keys typed while the hook's line ran went to the shell at once: the remote terminal echoed them
// between the line and the next prompt, and a stray copy stayed in front of the prompt. They wait
// for the prompt now, and go right after it.
TEST(Workspace, KeysTypedWhileTheHookLineRunsWaitForThePrompt) {
    WorkspaceFixture f(Workspace::Kind::remote);
    f.workspace.loginShell = "bash";
    // Time stands still once the line is out, so the keys never wait out the receipt wait here.
    std::optional<Workspace::Clock::time_point> stoppedAt;
    f.workspace.reporterClock = [&] { return stoppedAt.value_or(Workspace::Clock::now()); };
    TerminalEmulator& emulator = f.workspace.terminalView()->emulator();
    auto channel = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(channel);
    channel->send("\x1b[?2004hready> ");
    ASSERT_TRUE(waitUntil([&] { return channel->written().ends_with("\r"); }, 10s)) << channel->written();
    stoppedAt = Workspace::Clock::now();
    const std::string line = channel->written();
    ASSERT_EQ(line.rfind(" _vc_a1(){", 0), 0u) << line;
    // The shell takes the line and runs it; the user types meanwhile.
    channel->send("\r\n\x1b[?2004l\r");
    emulator.typeText("echo typed\r");
    // A question of the shell's: its answer comes after anything typed before it.
    channel->send("\x1b[6n");
    ASSERT_TRUE(waitUntil([&] { return channel->written().ends_with("R"); }, 10s)) << channel->written();
    EXPECT_EQ(channel->written().find("echo typed"), std::string::npos) << channel->written();
    // The line reports and erases its echo, and the prompt comes back.
    channel->send("\r\x1b[2K\x1b]7;/home/u\x1b\\\x1b[?2004hready> ");
    ASSERT_TRUE(waitUntil([&] { return channel->written().ends_with("echo typed\r"); }, 10s))
        << channel->written();
    EXPECT_EQ(f.workspace.directoryReportCount, 1);
}

// Keys held while the tab connected went out in one burst behind the hook's line: the shell's line
// editor read a command and the paste meant for the program that command starts together, with
// the terminal still in its raw mode, and the paste's line ends stayed carriage returns in what
// `cat` wrote. They go a line at a time now, each once the shell took the one before, and a
// paste goes as the program reading it then asks: bracketed at the prompt, plain to `cat`.
TEST(Workspace, HeldKeysGoOutALineAtATimeAndAPasteAsTheProgramReadingItAsks) {
    WorkspaceFixture f(Workspace::Kind::remote);
    f.workspace.loginShell = "bash";
    // Time moves only when the test says: the shell's quiet is the test's to give.
    Workspace::Clock::time_point now = Workspace::Clock::now();
    f.workspace.reporterClock = [&] { return now; };
    TerminalView& view = *f.workspace.terminalView();
    view.emulator().typeText("cat > f\r");
    QApplication::clipboard()->setText("one\ntwo\n");
    view.paste();
    view.emulator().typeText("\x04");
    QApplication::clipboard()->setText("ls -l\n");
    view.paste();
    auto channel = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(channel);
    const auto writtenAtOnce = [&](std::size_t writes, std::chrono::milliseconds within) {
        return waitUntil([&] { return channel->events().size() >= writes; }, within);
    };
    // Once the output sent so far is shown, the shell stays quiet: the next write follows.
    const auto writtenAfterQuiet = [&](std::size_t writes) {
        if (!waitUntil([&] { return f.workspace.lastOutputAt == now; }, 10s))
            return false;
        now += 300ms;
        return writtenAtOnce(writes, 10s);
    };
    channel->send("\x1b[?2004h$ ");
    ASSERT_TRUE(writtenAfterQuiet(1)) << channel->written();
    ASSERT_EQ(channel->written().rfind(" _vc_a1(){", 0), 0u) << channel->written();
    // The hook's line runs, reports and the prompt comes back: the first line goes, alone.
    channel->send("\r\n\x1b[?2004l\r\x1b]7;/home/u\x1b\\\x1b[?2004h$ ");
    ASSERT_TRUE(writtenAtOnce(2, 10s)) << channel->written();
    EXPECT_EQ(std::get<std::string>(channel->events().back()), "cat > f\r");
    // Its echo comes, and cat reads: the paste waits until the echo is through.
    channel->send("cat > f\r\n\x1b[?2004l\r");
    EXPECT_FALSE(writtenAtOnce(3, 300ms)) << channel->written();
    ASSERT_TRUE(writtenAfterQuiet(3)) << channel->written();
    EXPECT_EQ(std::get<std::string>(channel->events().back()), "one\rtwo\r");
    channel->send("one\r\ntwo\r\n");
    ASSERT_TRUE(writtenAfterQuiet(4)) << channel->written();
    EXPECT_EQ(std::get<std::string>(channel->events().back()), "\x04");
    // cat ends and the prompt is back: the last paste goes in bracketed-paste marks.
    channel->send("\x1b]7;/home/u\x1b\\\x1b[?2004h$ ");
    ASSERT_TRUE(writtenAtOnce(5, 10s)) << channel->written();
    EXPECT_EQ(std::get<std::string>(channel->events().back()), "\x1b[200~ls -l\r\x1b[201~");
    // Nothing waits any more: a key goes at once.
    view.emulator().typeText("x");
    ASSERT_TRUE(writtenAtOnce(6, 10s)) << channel->written();
    EXPECT_EQ(std::get<std::string>(channel->events().back()), "x");
}

// A paste too large to hold while the tab connects was dropped with only a diagnostic line.
TEST(Workspace, TypingPastTheHoldWhileConnectingIsToldNotDroppedSilently) {
    WorkspaceFixture f(Workspace::Kind::remote);
    f.workspace.loginShell = "bash";
    TerminalEmulator& emulator = f.workspace.terminalView()->emulator();
    emulator.typeText(std::string(TypedInputGate::heldByteCap + 1, 'x'));
    const QString notice = f.workspace.container()->header()->subtitleLabel()->toolTip();
    EXPECT_TRUE(notice.contains(QStringLiteral("这部分输入没有发送给远端终端"))) << notice.toStdString();
}

TEST(Workspace, ClearingEmptiesScreenAndScrollbackAndTellsTheShellNothing) {
    WorkspaceFixture f;
    auto channel = std::make_shared<FakeTerminalChannel>();
    f.workspace.bind(channel);
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    f.workspace.terminalView()->feed(lines);
    ASSERT_GT(f.workspace.terminalView()->emulator().scrollbackCount(), 0u);
    // Through the context menu, as the user does.
    const auto actions = f.workspace.contextMenu()->actions();
    QStringList titles;
    for (QAction* action : actions)
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"复制", "粘贴", "全选", "-", "查找…", "清屏"}));
    actions.back()->trigger();
    const TerminalEmulator& emulator = f.workspace.terminalView()->emulator();
    EXPECT_EQ(emulator.scrollbackCount(), 0u);
    EXPECT_EQ(emulator.screenText(), "");
    EXPECT_EQ(emulator.cursorPosition(), (TerminalPosition{0, 0}));
    // The shell's next output is drawn at the top of the empty screen.
    channel->send("$ ");
    ASSERT_TRUE(waitUntil([&] { return f.screen() == "$"; }));
    f.reaper.drain();
    EXPECT_TRUE(channel->events().empty());
}

TEST(Workspace, NoticesStayOutOfTheTerminal) {
    WorkspaceFixture f;
    f.workspace.setEndpoint("本地 · bash", true);
    f.workspace.feedSystem("第一行\r\n发生错误");
    EXPECT_EQ(f.subtitle(), QStringLiteral("第一行 发生错误"));
    EXPECT_EQ(f.workspace.container()->header()->subtitleLabel()->palette().color(QPalette::WindowText),
              toQColor(f.themes.manager.theme().danger));
    EXPECT_EQ(f.screen(), "");
    // A failure outlasts its timer until the user dismisses it.
    testing::fire(f.workspace.container()->systemNoticeTimer());
    EXPECT_EQ(f.subtitle(), QStringLiteral("第一行 发生错误"));
    f.workspace.container()->clearSystemNotice();
    EXPECT_EQ(f.subtitle(), QStringLiteral("本地 · bash"));
}

TEST(Workspace, BellClipboardAndDirectoryReports) {
    WorkspaceFixture f(Workspace::Kind::remote);
    std::vector<std::string> reported;
    f.workspace.onTerminalDirectory = [&](const std::string& path) { reported.push_back(path); };
    TerminalView& view = *f.workspace.terminalView();
    view.feed(QByteArray("\a"));
    EXPECT_FALSE(f.workspace.container()->bellIndicator()->isHidden());

    // OSC 52 sets the clipboard ("Y29waWVk" is "copied").
    QApplication::clipboard()->setText("before");
    view.feed(QByteArray("\x1b]52;c;Y29waWVk\x07"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied"));

    // The same folder as a file URL with a host and as a plain path; a control character is refused.
    view.feed(QByteArray("\x1b]7;file://host/srv/www\x07"));
    view.feed(QByteArray("\x1b]7;/srv/www\x07"));
    view.feed(QByteArray("\x1b]7;/srv/a%0Ab\x07"));
    EXPECT_EQ(f.workspace.directoryReportCount, 2);
    EXPECT_EQ(reported, (std::vector<std::string>{"/srv/www", "/srv/www"}));
    EXPECT_EQ(f.workspace.lastReportedDirectory, "/srv/www");
}

TEST(Workspace, RemoteCardWidthsFollowTheRules) {
    WorkspaceFixture f(Workspace::Kind::remote);
    QWidget window;
    f.workspace.pane()->setParent(&window);
    f.workspace.prepareRemoteCard(new QLabel("remote"));
    f.workspace.pane()->resize(1000 + f.workspace.split()->handleWidth(), 600);
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return f.workspace.split()->width() > 1; }));
    const int width = f.workspace.split()->width();

    f.workspace.lastRemoteWidth = 500;
    f.workspace.setRemotePanelVisible(true);
    EXPECT_EQ(f.workspace.split()->sizes().at(0), width - 420);
    f.workspace.lastRemoteWidth = 200;
    f.workspace.reflow();
    EXPECT_EQ(f.workspace.split()->sizes().at(0), width - 280);

    // Hiding a wide card remembers its width; the terminal card comes back by its own rule.
    const int remoteWidth = f.workspace.remoteCard()->width();
    f.workspace.setRemotePanelVisible(false);
    EXPECT_EQ(f.workspace.lastRemoteWidth, remoteWidth);
    f.workspace.setRemotePanelVisible(true);
    f.workspace.setTerminalVisible(false);
    EXPECT_TRUE(f.workspace.card()->isHidden());
    f.workspace.lastTerminalWidth = 400;
    f.workspace.setTerminalVisible(true);
    EXPECT_EQ(f.workspace.split()->sizes().at(0), std::min(std::max(width - 280, 200), 400));

    // A window narrowed to the tabs' least width: the remote card gives way, the terminal keeps 200.
    f.workspace.lastRemoteWidth = 340;
    f.workspace.pane()->resize(360 + f.workspace.split()->handleWidth(), 600);
    ASSERT_TRUE(waitUntil([&] { return f.workspace.split()->width() <= 362; }));
    f.workspace.reflow();
    EXPECT_EQ(f.workspace.split()->sizes().at(0), 200);
    EXPECT_LE(f.workspace.split()->sizes().at(1), 162);
}

TEST(Workspace, FindBarIsMadeOnceAndGivesTheKeyboardBack) {
    WorkspaceFixture f;
    QWidget window;
    f.workspace.pane()->setParent(&window);
    window.resize(900, 500);
    f.workspace.pane()->resize(900, 500);
    window.show();
    f.workspace.findFromMenu();
    TerminalFindBar* bar = f.workspace.findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), f.workspace.container());
    EXPECT_EQ(bar->width(), 430);
    f.workspace.showFind();
    EXPECT_EQ(f.workspace.findBar(), bar);
    EXPECT_FALSE(bar->isHidden());
    bar->dismiss();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(f.workspace.terminalView()->hasFocus() || !window.isActiveWindow());
    f.workspace.showFind();
    EXPECT_EQ(f.workspace.findBar(), bar);
    EXPECT_FALSE(bar->isHidden());
}

// While a new tab connected with the remote panel shown, its "尚未连接服务器…" placeholder was a
// 60-pixel column drawn over the panel's header: it was placed before the table had a size.
TEST(Workspace, TheRemotePanelPlaceholderSitsCentredOverTheTableOnceItHasItsSize) {
    QWidget window;  // outlives the tab, as a window does
    WorkspaceFixture f(Workspace::Kind::remote);
    f.workspace.pane()->setParent(&window);
    FilePanelController& panel = f.workspace.prepareRemotePanel();
    f.workspace.pane()->resize(1000, 600);
    window.resize(1000, 600);
    window.show();
    f.workspace.setRemotePanelVisible(true);
    const QWidget* table = panel.tableView();
    ASSERT_TRUE(waitUntil([&] { return table->width() > 300; }));
    QTest::qWait(0);
    const QLabel* label = panel.emptyLabel();
    ASSERT_TRUE(label->isVisible());
    // A new remote tab is connecting: its panel says so rather than "not connected".
    EXPECT_EQ(label->text(), FilePanelController::connectingText());
    EXPECT_EQ(label->width(), table->width() - 48);
    EXPECT_TRUE(table->geometry().contains(label->geometry())) << label->y() << " " << table->y();
    EXPECT_LE(std::abs(label->geometry().center().y() - table->geometry().center().y()), 1);
    testing::shot(window, "remote-panel-placeholder");
    f.workspace.setPhase(Workspace::Phase::failed);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("尚未连接服务器")));
    f.workspace.setPhase(Workspace::Phase::connecting);
    EXPECT_EQ(label->text(), FilePanelController::connectingText());
}

// Reopened, the bar kept its term unselected: typing "needle" after "zz" searched "zzneedle".
TEST(Workspace, AReopenedFindBarSelectsItsTermSoTypingReplacesIt) {
    WorkspaceFixture f;
    QWidget window;
    f.workspace.pane()->setParent(&window);
    window.resize(900, 500);
    f.workspace.pane()->resize(900, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.workspace.showFind();
    QLineEdit* field = f.workspace.findBar()->field();
    QTest::keyClicks(field, QStringLiteral("zz"));
    f.workspace.findBar()->dismiss();
    f.workspace.findFromMenu();
    EXPECT_EQ(field->selectedText(), QStringLiteral("zz"));
    QTest::keyClicks(field, QStringLiteral("needle"));
    EXPECT_EQ(field->text(), QStringLiteral("needle"));
    // Given a term (the selection, from the menu), the bar shows it selected too.
    f.workspace.showFind(QStringLiteral("other"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("other"));
}

}  // namespace
}  // namespace velmora
